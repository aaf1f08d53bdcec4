// SPDX-License-Identifier: MIT
// Data sources and data links: a data set tells its data source, the source tells every link,
// and a field link narrows that to one field. Links hear a change before the source's own
// OnDataChange handler.
#include "db/DataLinks.h"

#include <algorithm>

namespace fonora {

namespace {
// Carries events from a data set down to the objects bound to it, with a cached view of its state
// at each level. TDataSource keeps the state as seen through its Enabled flag, TDataLink derives
// Active and Editing from the source, and TFieldDataLink narrows both to one field. On
// deUpdateState each level reads the state anew from the one above; other events are passed down,
// and dropped where the source or link is inactive.
bool IsEditState(TDataSetState S) { return S == dsEdit || S == dsInsert; }
}  // namespace

// ---- TDataSource -------------------------------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

TDataSource::~TDataSource() {
  // Detaching below changes the state, and the handler would otherwise be called with a source
  // that is being destroyed.
  OnStateChange = nullptr;
  // The links hear that the source went inactive while they are still attached. Each TDataLink
  // then removes itself from the list in SenderFreed, which is what ends the loop.
  SetDataSet(nullptr);
  while (!fDataLinks.empty()) fDataLinks.back()->SenderFreed();
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (fDataSet == Value) return;
  if (fDataSet) fDataSet->RemoveListener(this);
  fDataSet = Value;
  if (fDataSet) fDataSet->AddListener(this);
  UpdateState();
}

void TDataSource::SetEnabled(bool Value) {
  if (fEnabled == Value) return;
  fEnabled = Value;
  UpdateState();
}

void TDataSource::Edit() {
  // The state can be dsBrowse only while a data set is attached, so fDataSet needs no null test.
  if (fAutoEdit && fState == dsBrowse) fDataSet->Edit();
}

void TDataSource::AddListener(TDataEventListener* Listener) {
  if (std::find(fDataLinks.begin(), fDataLinks.end(), Listener) == fDataLinks.end())
    fDataLinks.push_back(Listener);
}

void TDataSource::RemoveListener(TDataEventListener* Listener) {
  fDataLinks.erase(std::remove(fDataLinks.begin(), fDataLinks.end(), Listener), fDataLinks.end());
}

void TDataSource::UpdateState() {
  const TDataSetState state = fEnabled && fDataSet ? fDataSet->State() : dsInactive;
  if (state == fState) return;
  const TDataSetState prior = fState;
  // Stored before anyone is told, because the links read State back when they hear deUpdateState.
  fState = state;
  NotifyLinks(deUpdateState, nullptr);
  if (OnStateChange) OnStateChange(this);
  // TDataSet::Open sends no record event of its own, so a source that leaves dsInactive reports
  // its first record here.
  if (prior == dsInactive && OnDataChange) OnDataChange(this, nullptr);
}

void TDataSource::NotifyLinks(TDataEvent Event, TField* Info) {
  // A handler may remove links (or add them): visit those that are still linked.
  const std::vector<TDataEventListener*> links = fDataLinks;
  for (TDataEventListener* l : links)
    if (std::find(fDataLinks.begin(), fDataLinks.end(), l) != fDataLinks.end())
      l->DataEvent(Event, Info);
}

// Links hear of a change first, then the data source's own OnDataChange: a bound component
// has settled (stored, discarded) before the form refreshes what it shows.
void TDataSource::DataEvent(TDataEvent Event, TField* Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (fState == dsInactive) return;
  NotifyLinks(Event, Info);
  switch (Event) {
    case deFieldChange:
      if (OnDataChange) OnDataChange(this, Info);
      break;
    case deRecordChange:
    case deDataSetChange:
    case deDataSetScroll:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    default:
      break;
  }
}

// ---- TDataLink ---------------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (fDataSource) fDataSource->RemoveListener(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (fDataSource == Value) return;
  if (fDataSource) fDataSource->RemoveListener(this);
  fDataSource = Value;
  if (fDataSource) fDataSource->AddListener(this);
  UpdateState();
}

TDataSet* TDataLink::DataSet() const { return fDataSource ? fDataSource->DataSet() : nullptr; }

void TDataLink::SetReadOnly(bool Value) {
  if (fReadOnly == Value) return;
  fReadOnly = Value;
  UpdateState();
}

bool TDataLink::Edit() {
  if (!fReadOnly && fDataSource) fDataSource->Edit();
  // The answer is current: a change of the data set's state has come back through UpdateState and
  // set fEditing before the source's Edit returns.
  return fEditing;
}

void TDataLink::UpdateRecord() { UpdateData(); }

void TDataLink::UpdateState() {
  const bool active = fDataSource && fDataSource->State() != dsInactive;
  // Active is settled before Editing, since a field link looks up its field in ActiveChanged and
  // needs it to decide whether it may edit.
  if (active != fActive) {
    fActive = active;
    ActiveChanged();
  }
  const bool editing = fDataSource && !fReadOnly && IsEditState(fDataSource->State());
  if (editing != fEditing) {
    fEditing = editing;
    EditingChanged();
  }
}

void TDataLink::DataEvent(TDataEvent Event, TField* Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (!fActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(Info);
      break;
    case deDataSetChange:
    case deDataSetScroll:
      RecordChanged(nullptr);
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

// ---- TFieldDataLink ----------------------------------------------------------------------------

void TFieldDataLink::SetFieldName(const std::string& Value) {
  if (fFieldName == Value) return;
  fFieldName = Value;
  UpdateField();
}

bool TFieldDataLink::CanModify() const {
  return !ReadOnly() && fField && fField->DataSet()->CanModify();
}

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return fFieldEditing;
}

void TFieldDataLink::UpdateField() {
  if (Active() && !fFieldName.empty()) {
    // Cleared first so that SetField sees a change even when the new field has the old one's
    // address, and so that a failed lookup leaves no stale pointer.
    fField = nullptr;
    SetField(DataSet()->FieldByName(fFieldName));
  } else {
    SetField(nullptr);
  }
}

void TFieldDataLink::SetField(TField* Value) {
  if (fField == Value) return;
  fField = Value;
  // Whether the link may edit depends on the field, so this is worked out again for each new one.
  EditingChanged();
  RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::EditingChanged() { SetFieldEditing(TDataLink::Editing() && CanModify()); }

void TFieldDataLink::SetFieldEditing(bool Value) {
  if (fFieldEditing == Value) return;
  fFieldEditing = Value;
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::RecordChanged(TField* Value) {
  // Null stands for the whole record; a change of some other field is ignored.
  if (Value && Value != fField) return;
  if (OnDataChange) OnDataChange(this);
  // Cleared after the handler, so a handler that marks the link Modified while it fills its
  // control leaves no pending edit behind.
  fModified = false;
}

void TFieldDataLink::UpdateData() {
  if (!fModified) return;
  // If the handler throws before it has written the field, the flag stays set and the next post
  // asks again.
  if (fField && OnUpdateData) OnUpdateData(this);
  fModified = false;
}

}  // namespace fonora
