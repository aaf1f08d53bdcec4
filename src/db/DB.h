// The data-set layer: data sets with a record buffer, fields, blob streams, data sources and
// data links. Engines (SQLite, ...) sit behind TDBEngine; TTable (DBTables.h) names one.
//
// Threads: everything here is used from the main thread, except that a blob stream opened
// for reading may be read from one other thread (the playing thread) while it lives.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/DBEngine.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TDataSet;
class TField;
class TDataSource;
class TDataLink;
class TBlobBuffer;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a data set tells its data sources (and they their links).
enum TDataEvent {
  deFieldChange,     // a field's value changed (Info: the field)
  deRecordChange,    // the current record's values changed as a whole
  deDataSetChange,   // the records changed (post, cancel, refresh, delete, insert)
  deDataSetScroll,   // another record became current
  deUpdateRecord,    // the record is about to be posted: links write their pending edits
  deUpdateState,     // the data set's state changed
  deCheckBrowseMode  // the data set is about to leave edit or insert state
};

enum TBlobStreamMode { bmRead, bmWrite, bmReadWrite };

// ---------------------------------------------------------------------------------------------
// Fields

// One column of the current record. A field belongs to its data set and lives while the data
// set is open; its value is the data set's record buffer.
class TField : public TComponent {
 public:
  TField(TDataSet* DataSet, const TColumnDef& Def, int32_t Index);

  const std::string& FieldName() const { return fDef.Name; }
  TDataSet* DataSet() const { return fDataSet; }
  TFieldType DataType() const { return fDef.DataType; }
  int32_t Size() const { return fDef.Size; }
  bool Required() const { return fDef.Required; }
  int32_t Index() const { return fIndex; }
  const TColumnDef& Def() const { return fDef; }
  // The blob-field type test.
  virtual bool IsBlob() const { return false; }

  bool IsNull() const;
  std::string AsString() const;
  int64_t AsInteger() const;
  double AsFloat() const;
  // Setters work in edit or insert state only; they raise otherwise, and for a value the
  // field cannot hold.
  virtual void SetAsString(const std::string& Value);
  void SetAsInteger(int64_t Value);
  void SetAsFloat(double Value);
  void Clear();

 protected:
  virtual void Validate(const std::string& Value) const {}

 private:
  TDataSet* fDataSet;
  TColumnDef fDef;
  int32_t fIndex;
};

// A string of at most Size characters (0: any length); a longer value is refused.
class TStringField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

class TIntegerField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

class TFloatField : public TField {
 public:
  using TField::TField;

 protected:
  void Validate(const std::string& Value) const override;
};

// Bytes of any length. AsString is the bytes; large values are best moved through
// TDataSet::CreateBlobStream.
class TBlobField : public TField {
 public:
  using TField::TField;
  bool IsBlob() const override { return true; }
  int64_t BlobSize() const;
  void LoadFromStream(TStream* Stream);
  void SaveToStream(TStream* Stream);
  void SetAsString(const std::string& Value) override;
};

// A field definition for TTable::CreateTable.
class TFieldDefs {
 public:
  void Add(const std::string& Name, TFieldType DataType, int32_t Size = 0, bool Required = false);
  void Clear() { fDefs.clear(); }
  int32_t Count() const { return static_cast<int32_t>(fDefs.size()); }
  const std::vector<TColumnDef>& Items() const { return fDefs; }

 private:
  std::vector<TColumnDef> fDefs;
};

// ---------------------------------------------------------------------------------------------
// Blob streams

// Reads or replaces the value of a blob field of the current record.
// Reading is served from the stored value (in pieces, straight from the database) unless the
// record buffer holds a newer value. Writing needs edit or insert state; the stream collects
// a new value (in memory, spilling to a private temporary file once it grows beyond a few
// megabytes) that replaces the field's value in the record buffer when the stream is
// destroyed; the data set then reports the field changed.
class TBlobStream : public TStream {
 public:
  TBlobStream(TBlobField* Field, TBlobStreamMode Mode);
  ~TBlobStream() override;

  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  int32_t Size() override;
  void SetSize(int32_t NewSize) override;
  // Whether a written value has moved to its temporary file.
  bool Spilled() const;

 private:
  friend class TDataSet;
  TBlobField* fField;  // nil once the record buffer it writes into is gone
  TBlobStreamMode fMode;
  int64_t fPosition = 0;
  std::unique_ptr<TBlobReader> fReader;  // stored value
  std::shared_ptr<TBlobBuffer> fBuffer;  // value in the record buffer, or the one being written
  uint64_t fRecordSerial = 0;            // which record buffer a written value belongs to
  bool fFailed = false;                  // a write failed: the field keeps its value
};

// ---------------------------------------------------------------------------------------------
// Data sets

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* AOwner = nullptr);
  ~TDataSet() override;

  // Opening and state
  void Open();
  void Close();
  bool Active() const { return fState != dsInactive; }
  void SetActive(bool Value) { Value ? Open() : Close(); }
  TDataSetState State() const { return fState; }
  bool CanModify() const;
  // Whether the record buffer holds edits not yet posted.
  bool Modified() const { return fModified; }

  // Navigation. Moving while a record is edited first completes it: a modified record is
  // posted (a failure leaves the record in edit state and does not move), an unmodified one
  // is cancelled.
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t Distance);
  bool Bof() const { return fBof; }
  bool Eof() const { return fEof; }
  int32_t RecordCount() const;
  // 1-based number of the current record; -1 without one (closed, empty, or a new record).
  int32_t RecNo() const;
  void SetRecNo(int32_t Value);
  // The engine's key of the current record: stable while the record exists, whatever other
  // users insert or delete; nullopt without a current stored record.
  std::optional<int64_t> RecordKey() const { return CurrentKey(); }
  // Makes the record with Key current (completing an edited record first, as moving does);
  // false, and nothing moved, when no such record exists.
  bool Locate(int64_t Key);
  bool IsEmpty() const { return RecordCount() == 0; }

  // Editing
  void Insert();
  void Append();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  // Completes an edited record as moving would (post when modified, else cancel).
  void CheckBrowseMode();
  // Asks the data links to write their pending edits into the record buffer.
  void UpdateRecord();

  // Fields
  int32_t FieldCount() const { return static_cast<int32_t>(fFields.size()); }
  TField* Fields(int32_t Index) const;
  TField* FindField(const std::string& Name) const;
  TField* FieldByName(const std::string& Name) const;

  std::unique_ptr<TStream> CreateBlobStream(TField* Field, TBlobStreamMode Mode);

  // Blob values written through a stream stay in memory up to this many bytes.
  int32_t BlobSpillThreshold() const { return fBlobSpillThreshold; }
  void SetBlobSpillThreshold(int32_t Value) { fBlobSpillThreshold = Value; }

  // Events
  TDataSetNotifyEvent BeforePost, AfterPost, AfterCancel, AfterOpen, AfterScroll, BeforeDelete,
      AfterDelete;

  // Raised by Open, Close and every other operation of an inactive data set.
  void CheckActive() const;
  // The name used in messages.
  std::string DisplayName() const;
  // The largest blob value the open database stores (raises when the data set is closed).
  int64_t MaxBlobSize() const;

 protected:
  // The engine and table this data set works on, supplied by the concrete data set when
  // it opens.
  virtual std::unique_ptr<TDBEngine> OpenEngine() = 0;
  virtual std::string TableName() const = 0;
  TDBEngine* Engine() const { return fEngine.get(); }

 private:
  friend class TField;
  friend class TBlobField;
  friend class TBlobStream;
  friend class TDataSource;

  // One field's value in the record buffer.
  struct TFieldValue {
    TDBValue Value;                     // scalar fields
    int64_t StoredBlobSize = -1;        // blob fields: the stored value (-1: NULL)
    std::shared_ptr<TBlobBuffer> Blob;  // blob fields: a newer value, when Replaced
    bool Replaced = false;              // blob fields: the buffer holds a newer value
    bool Changed = false;               // to be written by Post
  };

  void SetState(TDataSetState Value);
  void DataEvent(TDataEvent Event, TField* Info = nullptr);
  void LoadCurrent();
  void ClearBuffer();
  void CheckEditing(const TField* Field) const;
  void CheckCanModify() const;
  void SetFieldValue(TField* Field, TDBValue Value);
  void SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial);
  void BeginNew();
  void Resync();
  std::optional<int64_t> CurrentKey() const;
  void AddDataSource(TDataSource* Source);
  void RemoveDataSource(TDataSource* Source);

  std::unique_ptr<TDBEngine> fEngine;
  std::string fTable;  // as opened
  TDataSetState fState = dsInactive;
  std::vector<std::unique_ptr<TField>> fFields;
  std::vector<int64_t> fKeys;  // every record, in order
  int32_t fCurrent = -1;       // index into fKeys; -1 when empty
  int32_t fBeforeInsert = -1;  // where Cancel of a new record returns to
  bool fBof = true, fEof = true;
  bool fModified = false;
  std::vector<TFieldValue> fBuffer;
  uint64_t fRecordSerial = 1;  // changes whenever the record buffer is reloaded or cleared
  std::vector<TDataSource*> fDataSources;
  std::vector<TBlobStream*> fWriteStreams;  // open streams whose value is still to come
  int32_t fBlobSpillThreshold = 4 * 1024 * 1024;
};

// ---------------------------------------------------------------------------------------------
// Data sources and data links

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* AOwner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return fDataSet; }
  void SetDataSet(TDataSet* Value);
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool Value);
  // Whether a data-aware control may put the data set into edit state.
  bool AutoEdit() const { return fAutoEdit; }
  void SetAutoEdit(bool Value) { fAutoEdit = Value; }
  // The data set's state as seen through this source (dsInactive while disabled).
  TDataSetState State() const { return fState; }
  // Puts the data set into edit state when AutoEdit allows it and it is browsing.
  void Edit();

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent Event, TField* Info);
  void UpdateState();
  void NotifyLinks(TDataEvent Event, TField* Info);

  TDataSet* fDataSet = nullptr;
  bool fEnabled = true;
  bool fAutoEdit = true;
  TDataSetState fState = dsInactive;
  std::vector<TDataLink*> fDataLinks;
};

// The connection of a data-aware object to a data source.
class TDataLink : public TPersistent {
 public:
  TDataLink() = default;
  ~TDataLink() override;

  TDataSource* DataSource() const { return fDataSource; }
  void SetDataSource(TDataSource* Value);
  TDataSet* DataSet() const;
  bool Active() const { return fActive; }
  bool Editing() const { return fEditing; }
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);
  // Puts the data set into edit state through the data source; answers Editing.
  virtual bool Edit();
  // Writes this link's pending edits into the record buffer.
  void UpdateRecord();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  virtual void RecordChanged(TField* Field) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  friend class TDataSource;
  void DataEvent(TDataEvent Event, TField* Info);
  void UpdateState();

  TDataSource* fDataSource = nullptr;
  bool fActive = false;
  bool fEditing = false;
  bool fReadOnly = false;
};

// A link to one field of the data set. OnDataChange: the record or the field's value changed
// (another record, a cancel, a refresh, a post, the field written). OnEditingChange: Editing
// changed. OnUpdateData: the record is about to be posted and the link was marked Modified.
// OnActiveChange: the data set opened or closed.
class TFieldDataLink : public TDataLink {
 public:
  TFieldDataLink() = default;

  const std::string& FieldName() const { return fFieldName; }
  void SetFieldName(const std::string& Value);
  TField* Field() const { return fField; }
  // The object the link serves (a control); it plays no part in the link's work.
  void* Control() const { return fControl; }
  void SetControl(void* Value) { fControl = Value; }
  bool CanModify() const;
  // Whether the data set is in edit or insert state and the field can be modified.
  bool Editing() const { return fFieldEditing; }
  bool Edit() override;
  // Marks that the linked object holds an edit the record must receive before posting.
  void Modified() { fModified = true; }
  bool IsModified() const { return fModified; }
  // Drops pending edits and reports the record anew.
  void Reset() { RecordChanged(nullptr); }

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

 protected:
  void ActiveChanged() override;
  void EditingChanged() override;
  void RecordChanged(TField* Field) override;
  void UpdateData() override;

 private:
  void UpdateField();
  void SetField(TField* Value);
  void SetFieldEditing(bool Value);

  std::string fFieldName;
  TField* fField = nullptr;
  void* fControl = nullptr;
  bool fFieldEditing = false;
  bool fModified = false;
};

}  // namespace fonora
