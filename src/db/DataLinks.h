// SPDX-License-Identifier: MIT
// Data sources and data links: a data set tells its data sources, a source tells every link
// attached to it, and a field link narrows that to one field. Links hear a change before the
// source's own OnDataChange handler. Each side listens to the one above it through
// TDataEventListener and lets go when that one is destroyed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "db/DataSet.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

using TDataChangeEvent = std::function<void(TObject* Sender, TField* Field)>;

class FONORA_API TDataSource : public TComponent, private TDataEventListener {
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

  // Data links attach here (TDataLink::SetDataSource does it).
  void AddListener(TDataEventListener* Listener);
  void RemoveListener(TDataEventListener* Listener);

  TDataChangeEvent OnDataChange;
  TNotifyEvent OnStateChange;

 private:
  void DataEvent(TDataEvent Event, TField* Info) override;
  void SenderFreed() override { SetDataSet(nullptr); }
  void UpdateState();
  void NotifyLinks(TDataEvent Event, TField* Info);

  TDataSet* fDataSet = nullptr;
  bool fEnabled = true;
  bool fAutoEdit = true;
  TDataSetState fState = dsInactive;
  std::vector<TDataEventListener*> fDataLinks;
};

// The connection of a data-aware object to a data source.
class FONORA_API TDataLink : public TPersistent, private TDataEventListener {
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
  virtual void RecordChanged(TField* /*Field*/) {}
  virtual void UpdateData() {}
  virtual void CheckBrowseMode() {}

 private:
  void DataEvent(TDataEvent Event, TField* Info) override;
  void SenderFreed() override { SetDataSource(nullptr); }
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
class FONORA_API TFieldDataLink : public TDataLink {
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
