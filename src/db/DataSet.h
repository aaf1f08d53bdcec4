// SPDX-License-Identifier: MIT
// Data sets: a cursor over the records of one table of an engine, with a record buffer for
// the current record, the states of a desktop data set (browse, edit, insert) and the events
// around posting, cancelling and moving. Fields and blob streams reach the record buffer
// through TRecordBuffer (RecordBuffer.h, the library's own); data sources hear the data set's
// changes as TDataEventListeners. The concrete data set (TTable, DBTables.h) names the engine and
// the table.
//
// A data set never reads its table whole: it holds a window of a few dozen to a few hundred
// records around the current one, read by key as the cursor moves, and shows them as they were
// read; editing starts from the record as it is stored then, and Refresh reads the window
// again. Records are counted only when RecordCount or RecNo needs it.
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

#include "db/BlobStream.h"
#include "db/DBEngine.h"
#include "db/Fields.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TDataSet;
class TDataSetRecordBuffer;
class TRecordBufferWriter;
struct TFieldValue;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;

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

// Receives the notifications of a data set (data sources) or of a data source (data links).
class FONORA_API TDataEventListener {
 public:
  virtual void DataEvent(TDataEvent Event, TField* Info) = 0;
  // The sender is being destroyed: the listener must let go of it now.
  virtual void SenderFreed() = 0;

 protected:
  ~TDataEventListener() = default;
};

class FONORA_API TDataSet : public TComponent {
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
  // Why the data set cannot be changed, in words for the user ("" when it can).
  std::string ModifyRefusal() const;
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
  // The records of the table. Counted when first asked (which reads the whole table once),
  // then kept up to date with this data set's own inserts and deletes until Refresh.
  int32_t RecordCount() const;
  // 1-based number of the current record; -1 without one (closed, empty, or a new record).
  // Known without asking the database after First and moves from there; otherwise the records
  // before the current one are counted once.
  int32_t RecNo() const;
  void SetRecNo(int32_t Value);
  // The engine's key of the current record: stable while the record exists, whatever other
  // users insert or delete; nullopt without a current stored record.
  std::optional<int64_t> RecordKey() const { return CurrentKey(); }
  // Makes the record with Key current (completing an edited record first, as moving does);
  // false, and nothing moved, when no such record exists.
  bool Locate(int64_t Key);
  bool IsEmpty() const {
    CheckActive();
    return fWindow.empty();
  }
  // The version of the current stored record that an edit posts against, in a form that a
  // write from another connection or process can still be checked against later ("" without
  // a current stored record). Outside edit state it reads the record's version as an edit
  // starting now would.
  std::string RecordVersion();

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
  // Puts Blob into the record buffer as the field's new value (raises unless editing): for a
  // value made elsewhere, such as a take that lies on the server already.
  void SetBlobBuffer(TField* Field, std::shared_ptr<TBlobBuffer> Blob);

  // Blob values written through a stream stay in memory up to this many bytes.
  int32_t BlobSpillThreshold() const { return fBlobSpillThreshold; }
  void SetBlobSpillThreshold(int32_t Value) { fBlobSpillThreshold = Value; }

  // Called before each piece of a blob value travels into the database while Post writes the
  // record; what it raises cancels the post (nothing is stored, the record stays in edit state
  // with its edits). A command uses it to stop a long post at a signal.
  std::function<void()> PostPieceCheck;

  // Events
  TDataSetNotifyEvent BeforePost, AfterPost, AfterCancel, AfterOpen, AfterScroll, BeforeDelete,
      AfterDelete;

  // Raised by Open, Close and every other operation of an inactive data set.
  void CheckActive() const;
  // The name used in messages.
  std::string DisplayName() const;
  // The largest blob value the open database stores (raises when the data set is closed).
  int64_t MaxBlobSize() const;

  // Data sources attach here to hear of changes (TDataSource::SetDataSet does it).
  void AddListener(TDataEventListener* Listener);
  void RemoveListener(TDataEventListener* Listener);

 protected:
  // The engine and table this data set works on, supplied by the concrete data set when
  // it opens.
  virtual std::unique_ptr<TDBEngine> OpenEngine() = 0;
  virtual std::string TableName() const = 0;
  TDBEngine* Engine() const { return fEngine.get(); }

 private:
  // The record buffer as the fields and blob streams of this data set reach it: a
  // TRecordBuffer (TDataSetRecordBuffer, DataSet.cpp) that calls these.
  friend class TDataSetRecordBuffer;
  const TFieldValue* FieldValue(int32_t Index) const;
  void SetFieldValue(TField* Field, TDBValue Value);
  void SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial);
  uint64_t RecordSerial() const { return fRecordSerial; }
  void CheckEditing(const TField* Field) const;
  void CheckCanModify() const;
  std::unique_ptr<TBlobReader> OpenStoredBlob(const TField* Field);
  int32_t SpillThreshold() const { return fBlobSpillThreshold; }
  void AddWriter(TRecordBufferWriter* Writer);
  void RemoveWriter(TRecordBufferWriter* Writer);

  void SetState(TDataSetState Value);
  void DataEvent(TDataEvent Event, TField* Info = nullptr);
  void LoadCurrent();
  void ReloadCurrent(bool ForEdit = false);
  void ClearBuffer();
  void BeginNew();
  void Resync();
  std::optional<int64_t> CurrentKey() const;

  // The window: records next to each other in key order, the current one among them, read a
  // few dozen at a time as the cursor moves; the table is never read whole.
  std::vector<TRecordValues> Fetch(std::optional<int64_t> From, bool Forward, int32_t Limit);
  void WindowAtStart();
  void WindowAtEnd();
  // The window around the record Key; when not Exact and there is none, around the first
  // record after it, else the last. False (nothing changed) when Exact finds no record.
  bool WindowAround(int64_t Key, bool Exact);
  // Moves the current record by up to Distance records; answers how far it moved.
  int64_t Step(int64_t Distance);
  // Drops records far from the current one, so that the window stays small.
  void Trim();
  std::optional<int64_t> LastKey();

  std::unique_ptr<TDBEngine> fEngine;
  std::string fTable;  // as opened
  TDataSetState fState = dsInactive;
  std::vector<std::unique_ptr<TField>> fFields;
  std::vector<TColumnDef> fDefs;             // the fields' columns, as the engine reads them
  std::vector<TRecordValues> fWindow;        // consecutive records in key order, as read
  int32_t fCurrent = -1;                     // index into fWindow; -1 when the table is empty
  bool fWindowFirst = false;                 // the window starts at the table's first record
  bool fWindowLast = false;                  // the window ends at the table's last record
  mutable std::optional<int64_t> fWindowNo;  // 1-based number of fWindow[0], once known
  mutable std::optional<int64_t> fCount;     // the table's records, once counted
  std::optional<int64_t> fBeforeInsert;      // the record Cancel of a new record returns to
  bool fBof = true, fEof = true;
  bool fModified = false;
  std::vector<TFieldValue> fBuffer;
  std::string fVersion;        // the stored record's version, as read into the buffer
  std::string fWriteRefusal;   // why the table cannot be changed ("" when it can)
  uint64_t fRecordSerial = 1;  // changes whenever the record buffer is reloaded or cleared
  std::vector<TDataEventListener*> fListeners;
  std::vector<TRecordBufferWriter*> fWriters;  // open streams whose value is still to come
  int32_t fBlobSpillThreshold = 4 * 1024 * 1024;
  std::unique_ptr<TDataSetRecordBuffer> fRecordBuffer;
};

}  // namespace fonora
