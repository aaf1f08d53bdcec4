// The data set: cursor, record buffer, states and posting over one table of an engine.
#include "db/DataSet.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "db/BlobBuffer.h"

namespace fonora {

namespace {
bool IsEditState(TDataSetState s) { return s == dsEdit || s == dsInsert; }

template <class F>
void Fire(const F& Event, TDataSet* Sender) {
  if (Event) Event(Sender);
}
}  // namespace

// ---- data set: opening and state ---------------------------------------------------------------

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

TDataSet::~TDataSet() {
  try {
    Close();
  } catch (...) {
  }
  while (!fListeners.empty()) fListeners.back()->SenderFreed();
}

std::string TDataSet::DisplayName() const { return Name().empty() ? TableName() : Name(); }

void TDataSet::CheckActive() const {
  if (fState == dsInactive)
    throw Exception(Format("%s: Cannot perform this operation on a closed dataset", DisplayName()));
}

// Blob streams address their values with 32-bit positions: that bounds every engine's limit.
int64_t TDataSet::MaxBlobSize() const {
  CheckActive();
  return std::min<int64_t>(fEngine->MaxBlobSize(), INT32_MAX);
}

bool TDataSet::CanModify() const {
  return fEngine && !fEngine->ReadOnly() && fWriteRefusal.empty();
}

void TDataSet::CheckCanModify() const {
  if (CanModify()) return;
  if (fWriteRefusal.empty())
    throw Exception(Format("%s: Cannot modify a read-only dataset", DisplayName()));
  throw Exception(
      Format("%s: Cannot modify a read-only dataset: %s", DisplayName(), fWriteRefusal));
}

void TDataSet::Open() {
  if (Active()) return;
  std::unique_ptr<TDBEngine> engine = OpenEngine();
  const std::string table = TableName();
  if (!engine->TableExists(table))
    throw Exception(
        Format("Table %s does not exist in database %s", table, engine->DatabaseName()));
  std::vector<TColumnDef> columns = engine->Columns(table);
  std::vector<int64_t> keys = engine->RecordKeys(table);
  std::string refusal = engine->WriteRefusal(table);
  std::vector<std::unique_ptr<TField>> fields;
  TRecordBuffer* buffer = this;
  for (size_t i = 0; i < columns.size(); ++i) {
    const auto idx = static_cast<int32_t>(i);
    switch (columns[i].DataType) {
      case ftBlob:
        fields.push_back(std::make_unique<TBlobField>(this, buffer, columns[i], idx));
        break;
      case ftInteger:
        fields.push_back(std::make_unique<TIntegerField>(this, buffer, columns[i], idx));
        break;
      case ftFloat:
        fields.push_back(std::make_unique<TFloatField>(this, buffer, columns[i], idx));
        break;
      default:
        fields.push_back(std::make_unique<TStringField>(this, buffer, columns[i], idx));
        break;
    }
  }
  fEngine = std::move(engine);
  fTable = table;
  fWriteRefusal = std::move(refusal);
  fFields = std::move(fields);
  fKeys = std::move(keys);
  fCurrent = fKeys.empty() ? -1 : 0;
  fBof = true;
  fEof = fKeys.empty();
  fModified = false;
  try {
    LoadCurrent();
  } catch (...) {
    fFields.clear();
    fKeys.clear();
    fBuffer.clear();
    fEngine.reset();
    throw;
  }
  SetState(dsBrowse);
  Fire(AfterOpen, this);
  Fire(AfterScroll, this);
}

void TDataSet::Close() {
  if (!Active()) return;
  if (IsEditState(fState)) Cancel();
  SetState(dsInactive);
  ClearBuffer();
  fFields.clear();
  fKeys.clear();
  fEngine.reset();
  fCurrent = -1;
  fBof = fEof = true;
  fModified = false;
  ++fRecordSerial;
}

void TDataSet::SetState(TDataSetState Value) {
  if (fState == Value) return;
  fState = Value;
  DataEvent(deUpdateState);
}

void TDataSet::DataEvent(TDataEvent Event, TField* Info) {
  // A handler may detach sources (or attach them): tell those that are still attached.
  const std::vector<TDataEventListener*> listeners = fListeners;
  for (TDataEventListener* l : listeners)
    if (std::find(fListeners.begin(), fListeners.end(), l) != fListeners.end())
      l->DataEvent(Event, Info);
}

void TDataSet::AddListener(TDataEventListener* Listener) {
  if (std::find(fListeners.begin(), fListeners.end(), Listener) == fListeners.end())
    fListeners.push_back(Listener);
}

void TDataSet::RemoveListener(TDataEventListener* Listener) {
  fListeners.erase(std::remove(fListeners.begin(), fListeners.end(), Listener), fListeners.end());
}

// ---- record buffer ---------------------------------------------------------------------------

std::optional<int64_t> TDataSet::CurrentKey() const {
  if (fCurrent < 0 || fCurrent >= static_cast<int32_t>(fKeys.size())) return std::nullopt;
  return fKeys[static_cast<size_t>(fCurrent)];
}

void TDataSet::ClearBuffer() {
  std::vector<TRecordBufferWriter*> writers;
  writers.swap(fWriters);
  for (TRecordBufferWriter* w : writers) w->RecordReleased();
  fBuffer.clear();
  fVersion.clear();
  ++fRecordSerial;
}

const TFieldValue* TDataSet::FieldValue(int32_t Index) const {
  if (fBuffer.empty()) return nullptr;
  return &fBuffer.at(static_cast<size_t>(Index));
}

std::unique_ptr<TBlobReader> TDataSet::OpenStoredBlob(const TField* Field) {
  const TFieldValue* v = FieldValue(Field->Index());
  const auto key = CurrentKey();
  if (!v || v->StoredBlobSize < 0 || !key) return nullptr;
  return fEngine->OpenBlob(fTable, Field->FieldName(), *key);
}

void TDataSet::AddWriter(TRecordBufferWriter* Writer) { fWriters.push_back(Writer); }

void TDataSet::RemoveWriter(TRecordBufferWriter* Writer) {
  fWriters.erase(std::remove(fWriters.begin(), fWriters.end(), Writer), fWriters.end());
}

void TDataSet::LoadCurrent() {
  ClearBuffer();
  const auto key = CurrentKey();
  if (!key) return;
  std::vector<TColumnDef> defs;
  for (const auto& f : fFields) defs.push_back(f->Def());
  TRecordValues values;
  fBuffer.resize(fFields.size());
  if (!fEngine->ReadRecord(fTable, defs, *key, values)) return;  // deleted meanwhile: all NULL
  fVersion = values.Version;
  for (size_t i = 0; i < fFields.size(); ++i) {
    fBuffer[i].Value = values.Values[i];
    fBuffer[i].StoredBlobSize = values.BlobSizes[i];
  }
}

void TDataSet::BeginNew() {
  ClearBuffer();
  fBuffer.resize(fFields.size());
  fModified = false;
}

void TDataSet::Resync() {
  LoadCurrent();
  DataEvent(deDataSetChange);
}

void TDataSet::CheckEditing(const TField* Field) const {
  CheckActive();
  // A data set that cannot be changed says so, rather than that it is not being edited.
  if (!IsEditState(fState)) CheckCanModify();
  if (!IsEditState(fState))
    throw Exception(Format("%s: Dataset not in edit or insert mode (field '%s')", DisplayName(),
                           Field->FieldName()));
}

void TDataSet::SetFieldValue(TField* Field, TDBValue Value) {
  CheckEditing(Field);
  auto& v = fBuffer.at(static_cast<size_t>(Field->Index()));
  v.Value = std::move(Value);
  v.Changed = true;
  fModified = true;
  DataEvent(deFieldChange, Field);
}

void TDataSet::SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial) {
  CheckEditing(Field);
  if (Serial != fRecordSerial) return;
  auto& v = fBuffer.at(static_cast<size_t>(Field->Index()));
  v.Blob = std::move(Blob);
  v.Replaced = true;
  v.Changed = true;
  fModified = true;
  DataEvent(deFieldChange, Field);
}

// ---- navigation ------------------------------------------------------------------------------

int32_t TDataSet::RecordCount() const {
  CheckActive();
  return static_cast<int32_t>(fKeys.size());
}

int32_t TDataSet::RecNo() const {
  if (fState == dsInactive || fState == dsInsert || fCurrent < 0) return -1;
  return fCurrent + 1;
}

void TDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (fKeys.empty()) return;
  Value = std::clamp<int32_t>(Value, 1, static_cast<int32_t>(fKeys.size()));
  MoveBy(Value - RecNo());
}

bool TDataSet::Locate(int64_t Key) {
  CheckBrowseMode();
  auto it = std::find(fKeys.begin(), fKeys.end(), Key);
  if (it == fKeys.end()) {
    // Another user may have added it since the list was read.
    std::vector<int64_t> keys = fEngine->RecordKeys(fTable);
    if (std::find(keys.begin(), keys.end(), Key) == keys.end()) return false;
    fKeys = std::move(keys);
    it = std::find(fKeys.begin(), fKeys.end(), Key);
  }
  fCurrent = static_cast<int32_t>(it - fKeys.begin());
  LoadCurrent();
  fBof = fEof = false;
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
  return true;
}

void TDataSet::First() {
  CheckBrowseMode();
  fCurrent = fKeys.empty() ? -1 : 0;
  LoadCurrent();
  fBof = true;
  fEof = fKeys.empty();
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  fCurrent = static_cast<int32_t>(fKeys.size()) - 1;
  LoadCurrent();
  fEof = true;
  fBof = fKeys.empty();
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
}

int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  if (Distance == 0) return 0;
  if (fKeys.empty()) {
    fBof = fEof = true;
    return 0;
  }
  const int64_t last = static_cast<int64_t>(fKeys.size()) - 1;
  const int64_t wanted = int64_t(fCurrent) + Distance;
  const auto target = static_cast<int32_t>(std::clamp<int64_t>(wanted, 0, last));
  const int32_t moved = target - fCurrent;
  if (Distance > 0) {
    fBof = false;
    fEof = wanted > last;
  } else {
    fEof = false;
    fBof = wanted < 0;
  }
  if (moved != 0) {
    fCurrent = target;
    LoadCurrent();
    DataEvent(deDataSetScroll);
    Fire(AfterScroll, this);
  }
  return moved;
}

// ---- editing ---------------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(deCheckBrowseMode);
  if (IsEditState(fState)) {
    UpdateRecord();
    if (fModified)
      Post();
    else
      Cancel();
  }
}

void TDataSet::UpdateRecord() {
  CheckActive();
  if (!IsEditState(fState))
    throw Exception(Format("%s: Dataset not in edit or insert mode", DisplayName()));
  DataEvent(deUpdateRecord);
}

void TDataSet::Edit() {
  CheckActive();
  if (IsEditState(fState)) return;
  if (fKeys.empty()) {
    Insert();
    return;
  }
  CheckCanModify();
  // Edits start from what is stored now, not from what was read when the record was reached.
  LoadCurrent();
  if (const auto key = CurrentKey(); key && !fVersion.empty())
    fVersion = fEngine->EditVersion(fTable, *key, fVersion);
  fModified = false;
  SetState(dsEdit);
  DataEvent(deRecordChange);
}

std::string TDataSet::RecordVersion() {
  CheckActive();
  const auto key = CurrentKey();
  if (!key || fState == dsInsert || fVersion.empty()) return "";
  const std::string v = fState == dsEdit ? fVersion : fEngine->EditVersion(fTable, *key, fVersion);
  return fEngine->LastingVersion(v);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  fBeforeInsert = fCurrent;
  BeginNew();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
}

// A new record is stored at the end of the table's order; Insert and Append differ only in
// the record a cancelled Append returns to, which is the last one.
void TDataSet::Append() {
  CheckBrowseMode();
  CheckCanModify();
  fBeforeInsert = static_cast<int32_t>(fKeys.size()) - 1;
  BeginNew();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
}

namespace {
// A blob value as a post reads it, with a check before each piece.
class TCheckedBlobSource : public TBlobSource {
 public:
  TCheckedBlobSource(const TBlobSource& Inner, const std::function<void()>& Check)
      : fInner(Inner), fCheck(Check) {}
  int64_t Size() const override { return fInner.Size(); }
  void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const override {
    fCheck();
    fInner.ReadAt(Pos, Buffer, Count);
  }

 private:
  const TBlobSource& fInner;
  const std::function<void()>& fCheck;
};
}  // namespace

void TDataSet::Post() {
  UpdateRecord();
  if (!IsEditState(fState)) return;  // a link's update completed the record itself
  DataEvent(deCheckBrowseMode);
  Fire(BeforePost, this);
  for (const auto& f : fFields)
    if (f->Required() && f->IsNull())
      throw Exception(Format("%s: Field '%s' must have a value", DisplayName(), f->FieldName()));
  std::vector<TColumnWrite> changes;
  std::vector<std::unique_ptr<TCheckedBlobSource>> checked;
  for (size_t i = 0; i < fFields.size(); ++i) {
    const TFieldValue& v = fBuffer[i];
    if (!v.Changed) continue;
    if (v.Blob) v.Blob->CheckUsable();
    TColumnWrite w;
    w.Column = &fFields[i]->Def();
    if (fFields[i]->IsBlob()) {
      w.Blob = v.Blob.get();
      if (w.Blob && PostPieceCheck) {
        checked.push_back(std::make_unique<TCheckedBlobSource>(*v.Blob, PostPieceCheck));
        w.Blob = checked.back().get();
      }
    } else {
      w.Value = v.Value;
    }
    changes.push_back(std::move(w));
  }
  const bool inserting = fState == dsInsert;
  // A failure raises here: nothing is stored, the state and the record buffer stay as they
  // are, so the user can correct the cause and post again.
  const int64_t key =
      fEngine->WriteRecord(fTable, inserting ? std::nullopt : CurrentKey(), changes, fVersion);
  if (inserting) {
    try {
      fKeys = fEngine->RecordKeys(fTable);
    } catch (...) {
      fKeys.push_back(key);  // stored; the list of others is refreshed by the next Refresh
    }
    auto it = std::find(fKeys.begin(), fKeys.end(), key);
    if (it == fKeys.end()) it = fKeys.insert(fKeys.end(), key);
    fCurrent = static_cast<int32_t>(it - fKeys.begin());
    fBof = fEof = false;
  }
  fModified = false;
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost, this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (!IsEditState(fState)) return;
  DataEvent(deCheckBrowseMode);
  const bool inserting = fState == dsInsert;
  ClearBuffer();
  fModified = false;
  if (inserting) {
    fCurrent = std::min<int32_t>(fBeforeInsert, static_cast<int32_t>(fKeys.size()) - 1);
    if (fCurrent < 0 && !fKeys.empty()) fCurrent = 0;
  }
  SetState(dsBrowse);
  Resync();
  Fire(AfterCancel, this);
}

void TDataSet::Delete() {
  CheckActive();
  if (fState == dsInsert) {
    Cancel();
    return;
  }
  if (fKeys.empty())
    throw Exception(Format("%s: Cannot perform this operation on an empty dataset", DisplayName()));
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete, this);
  CheckCanModify();
  fEngine->DeleteRecord(fTable, *CurrentKey());
  fKeys.erase(fKeys.begin() + fCurrent);
  if (fCurrent >= static_cast<int32_t>(fKeys.size()))
    fCurrent = static_cast<int32_t>(fKeys.size()) - 1;
  fBof = fKeys.empty();
  fEof = fKeys.empty();
  fModified = false;
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete, this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  const auto key = CurrentKey();
  fKeys = fEngine->RecordKeys(fTable);
  if (fKeys.empty()) {
    fCurrent = -1;
  } else if (key) {
    auto it = std::lower_bound(fKeys.begin(), fKeys.end(), *key);
    fCurrent = static_cast<int32_t>(
        std::min<ptrdiff_t>(it - fKeys.begin(), static_cast<ptrdiff_t>(fKeys.size()) - 1));
  } else {
    fCurrent = 0;
  }
  fBof = fEof = fKeys.empty();
  Resync();
}

// ---- fields and blob streams -------------------------------------------------------------------

TField* TDataSet::Fields(int32_t Index) const {
  if (Index < 0 || Index >= FieldCount())
    throw Exception(Format("%s: Field index out of range (%d)", DisplayName(), Index));
  return fFields[static_cast<size_t>(Index)].get();
}

TField* TDataSet::FindField(const std::string& Name) const {
  auto same = [&](const std::string& a) {
    if (a.size() != Name.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) !=
          std::tolower(static_cast<unsigned char>(Name[i])))
        return false;
    return true;
  };
  for (const auto& f : fFields)
    if (same(f->FieldName())) return f.get();
  return nullptr;
}

TField* TDataSet::FieldByName(const std::string& Name) const {
  TField* f = FindField(Name);
  if (!f) throw Exception(Format("%s: Field '%s' not found", DisplayName(), Name));
  return f;
}

std::unique_ptr<TStream> TDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  if (!Field || Field->DataSet() != this || !Field->IsBlob())
    throw Exception(
        Format("%s: Blob streams are opened on blob fields of this dataset only", DisplayName()));
  TRecordBuffer* buffer = this;
  return std::make_unique<TBlobStream>(static_cast<TBlobField*>(Field), buffer, Mode);
}

}  // namespace fonora
