// SPDX-License-Identifier: MIT
// The data set: cursor, record buffer, states and posting over one table of an engine.
#include "db/DataSet.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "db/BlobBuffer.h"
#include "db/RecordBuffer.h"

namespace fonora {

namespace {
// Keeps a sliding window of records in key order, a cursor into it, and a separate buffer with the
// current record's values, which the fields read and edit. A move shifts the cursor, reads more
// records where the window ends, reloads the buffer and tells the listeners. Edit and Insert
// prepare the buffer and change the state; Post writes the changed fields through the engine and
// Cancel drops them, and both return to dsBrowse and read the record again. Navigation and
// inserting first call CheckBrowseMode, which settles an edit in progress by posting or cancelling
// it.
bool IsEditState(TDataSetState S) { return S == dsEdit || S == dsInsert; }

template <class F>
void Fire(const F& Event, TDataSet* Sender) {
  if (Event) Event(Sender);
}

// A stored value that came whole with its record: read from memory, shared with the record
// buffer (the value is never changed in place, so another thread may read it).
class TSmallBlobReader : public TBlobReader {
 public:
  explicit TSmallBlobReader(THeldBytes Bytes) : fBytes(std::move(Bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(fBytes.Size); }
  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    if (Pos < 0 || Count < 0) throw Exception("Cannot read blob data at a negative position");
    if (Pos >= Size()) return 0;
    // Near the end the read is short: with 10 bytes stored, Pos 8 and Count 5, n is 2.
    const auto n = static_cast<int32_t>(std::min<int64_t>(Count, Size() - Pos));
    std::memcpy(Buffer, fBytes.Data + Pos, static_cast<size_t>(n));
    return n;
  }

 private:
  THeldBytes fBytes;
};
}  // namespace

// ---- data set: opening and state ---------------------------------------------------------------

// The record buffer's interface over the data set's own calls, handed only to the fields and
// blob streams the data set makes.
class TDataSetRecordBuffer final : public TRecordBuffer {
 public:
  explicit TDataSetRecordBuffer(TDataSet& DataSet) : fDataSet(DataSet) {}

  const TFieldValue* FieldValue(int32_t Index) const override { return fDataSet.FieldValue(Index); }
  void SetFieldValue(TField* Field, TDBValue Value) override {
    fDataSet.SetFieldValue(Field, std::move(Value));
  }
  void SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial) override {
    fDataSet.SetBlobValue(Field, std::move(Blob), Serial);
  }
  uint64_t RecordSerial() const override { return fDataSet.RecordSerial(); }
  void CheckEditing(const TField* Field) const override { fDataSet.CheckEditing(Field); }
  void CheckCanModify() const override { fDataSet.CheckCanModify(); }
  std::unique_ptr<TBlobReader> OpenStoredBlob(const TField* Field) override {
    return fDataSet.OpenStoredBlob(Field);
  }
  int32_t SpillThreshold() const override { return fDataSet.SpillThreshold(); }
  void AddWriter(TRecordBufferWriter* Writer) override { fDataSet.AddWriter(Writer); }
  void RemoveWriter(TRecordBufferWriter* Writer) override { fDataSet.RemoveWriter(Writer); }

 private:
  TDataSet& fDataSet;
};

// The record buffer only keeps the reference during construction, so it can be given the data set
// before that is complete.
TDataSet::TDataSet(TComponent* AOwner)
    : TComponent(AOwner), fRecordBuffer(std::make_unique<TDataSetRecordBuffer>(*this)) {}

// The final loop ends because SenderFreed makes a listener remove itself; a TDataSource does so
// through SetDataSet(nullptr).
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
  // While the data set is closed there is no engine, and the answer is false.
  return fEngine && !fEngine->ReadOnly() && fWriteRefusal.empty();
}

std::string TDataSet::ModifyRefusal() const {
  if (CanModify()) return "";
  return fWriteRefusal.empty() ? "the data set is read-only" : fWriteRefusal;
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
  // The engine, columns and fields are gathered in locals first, so a failure up to the moves
  // below leaves the closed data set as it was.
  std::unique_ptr<TDBEngine> engine = OpenEngine();
  const std::string table = TableName();
  if (!engine->TableExists(table))
    throw Exception(
        Format("Table %s does not exist in database %s", table, engine->DatabaseName()));
  std::vector<TColumnDef> columns = engine->Columns(table);
  std::string refusal = engine->WriteRefusal(table);
  std::vector<std::unique_ptr<TField>> fields;
  TRecordBuffer* buffer = fRecordBuffer.get();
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
        // Any type without a case of its own is handled as text.
        fields.push_back(std::make_unique<TStringField>(this, buffer, columns[i], idx));
        break;
    }
  }
  // The engine, table name and column definitions must be in place before WindowAtStart, whose
  // Fetch uses all three.
  fEngine = std::move(engine);
  fTable = table;
  fWriteRefusal = std::move(refusal);
  fFields = std::move(fields);
  fDefs = std::move(columns);
  fCount.reset();
  fModified = false;
  try {
    WindowAtStart();
    fBof = true;
    fEof = fWindow.empty();
    LoadCurrent();
  } catch (...) {
    // The state is still dsInactive and no listener has heard of the opening, so clearing these
    // members is enough to be closed again.
    fFields.clear();
    fWindow.clear();
    fBuffer.clear();
    fEngine.reset();
    throw;
  }
  // Comes after the buffer is loaded, because links look up their field and report its value as
  // soon as they hear of the new state.
  SetState(dsBrowse);
  Fire(AfterOpen, this);
  Fire(AfterScroll, this);
}

void TDataSet::Close() {
  if (!Active()) return;
  // Closing discards an edit that was not posted.
  if (IsEditState(fState)) Cancel();
  // Listeners are told while the fields still exist, so field links let go of their field pointers
  // before the fields are destroyed below.
  SetState(dsInactive);
  ClearBuffer();
  fFields.clear();
  fWindow.clear();
  fWindowNo.reset();
  fCount.reset();
  fEngine.reset();
  fCurrent = -1;
  fBof = fEof = true;
  fModified = false;
  ++fRecordSerial;
}

void TDataSet::SetState(TDataSetState Value) {
  if (fState == Value) return;
  // Set before the event goes out, because a data source answers it by reading State.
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
  if (fCurrent < 0 || fCurrent >= static_cast<int32_t>(fWindow.size())) return std::nullopt;
  return fWindow[static_cast<size_t>(fCurrent)].Key;
}

void TDataSet::ClearBuffer() {
  std::vector<TRecordBufferWriter*> writers;
  // The list is swapped out first, so a writer that calls RemoveWriter from RecordReleased does
  // not alter the list being walked.
  writers.swap(fWriters);
  for (TRecordBufferWriter* w : writers) w->RecordReleased();
  fBuffer.clear();
  fVersion.clear();
  // The new serial outdates blob values begun for the former record; SetBlobValue compares it and
  // drops them.
  ++fRecordSerial;
}

const TFieldValue* TDataSet::FieldValue(int32_t Index) const {
  // Null means that no record is loaded, as in an empty table.
  if (fBuffer.empty()) return nullptr;
  return &fBuffer.at(static_cast<size_t>(Index));
}

std::unique_ptr<TBlobReader> TDataSet::OpenStoredBlob(const TField* Field) {
  const TFieldValue* v = FieldValue(Field->Index());
  const auto key = CurrentKey();
  // A negative size gives no reader, except kBlobUnreadable, which goes on to the reads below.
  if (!v || (v->StoredBlobSize < 0 && v->StoredBlobSize != kBlobUnreadable) || !key) return nullptr;
  if (v->StoredBlob) return std::make_unique<TSmallBlobReader>(v->StoredBlob);
  return fEngine->OpenBlob(fTable, Field->FieldName(), *key);
}

void TDataSet::AddWriter(TRecordBufferWriter* Writer) { fWriters.push_back(Writer); }

void TDataSet::RemoveWriter(TRecordBufferWriter* Writer) {
  fWriters.erase(std::remove(fWriters.begin(), fWriters.end(), Writer), fWriters.end());
}

// The current record's values as the window holds them.
void TDataSet::LoadCurrent() {
  // Runs even when there is no current record, so that writers are released and the buffer ends up
  // empty.
  ClearBuffer();
  if (!CurrentKey()) return;
  const TRecordValues& values = fWindow[static_cast<size_t>(fCurrent)];
  fBuffer.resize(fFields.size());
  for (size_t i = 0; i < fFields.size(); ++i) {
    // A window record needs one value per field, in field order. One that holds only a key must go
    // through ReloadCurrent first.
    const TColumnValue& v = values.Values[i];
    fBuffer[i].Value = v.Value;
    fBuffer[i].StoredBlobSize = v.BlobSize;
    fBuffer[i].StoredBlob = v.SmallBlob;
  }
}

// The current record as it is stored now (ForEdit: with the version an edit posts against).
void TDataSet::ReloadCurrent(bool ForEdit) {
  const auto key = CurrentKey();
  if (!key) return LoadCurrent();
  TRecordValues& values = fWindow[static_cast<size_t>(fCurrent)];
  // Read into a local, so the window's copy stays intact if the read throws.
  TRecordValues now;
  if (fEngine->ReadRecord(fTable, fDefs, *key, now, ForEdit)) {
    values = std::move(now);
  } else {  // deleted meanwhile: all NULL
    values.Values.assign(fDefs.size(), TColumnValue{});
    values.Version.clear();
  }
  LoadCurrent();
  // Set after LoadCurrent, which clears fVersion through ClearBuffer. The window's copy is then
  // emptied, so that the version is held in one place only.
  fVersion = values.Version;
  values.Version.clear();
}

// The window and cursor are left alone, so during an insert CurrentKey still gives the former
// record, not the new one.
void TDataSet::BeginNew() {
  ClearBuffer();
  fBuffer.resize(fFields.size());
  fModified = false;
}

void TDataSet::Resync() {
  // Shows what the engine stored, including values the database filled in itself.
  ReloadCurrent();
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
  // Changed makes Post write this column, while fModified makes CheckBrowseMode post the record
  // instead of cancelling it.
  v.Changed = true;
  fModified = true;
  DataEvent(deFieldChange, Field);
}

void TDataSet::SetBlobBuffer(TField* Field, std::shared_ptr<TBlobBuffer> Blob) {
  SetBlobValue(Field, std::move(Blob), fRecordSerial);
}

void TDataSet::SetBlobValue(TField* Field, std::shared_ptr<TBlobBuffer> Blob, uint64_t Serial) {
  CheckEditing(Field);
  // A value begun on another record arrives too late and is dropped without an error, so it cannot
  // land in the record that is current now.
  if (Serial != fRecordSerial) return;
  auto& v = fBuffer.at(static_cast<size_t>(Field->Index()));
  v.Blob = std::move(Blob);
  v.Replaced = true;
  v.Changed = true;
  fModified = true;
  DataEvent(deFieldChange, Field);
}

// ---- navigation ------------------------------------------------------------------------------

namespace {
// Records read when the window is placed (open, First, Last, Locate), read when a move runs
// past its end (a walk through the table reads ahead: fewer, larger reads), and the most it
// holds.
constexpr int32_t kWindowStep = 64;
constexpr int32_t kReadAhead = 4 * kWindowStep;
// With a step of 64, a read ahead is 256 records and the window may hold 1024 before Trim cuts it.
constexpr size_t kWindowMax = size_t{4} * kReadAhead;
// The largest piece of a long move read at once.
constexpr int64_t kLongStep = 4096;
}  // namespace

// Callers rely on From itself being left out and on a backward read giving the nearest record
// first, which is why they reverse such a result.
std::vector<TRecordValues> TDataSet::Fetch(std::optional<int64_t> From, bool Forward,
                                           int32_t Limit) {
  return fEngine->ReadRecords(fTable, fDefs, From, Forward, Limit);
}

void TDataSet::WindowAtStart() {
  fWindow = Fetch(std::nullopt, true, kWindowStep);
  fWindowFirst = true;
  // A read that returns fewer than asked has met the end of the table: 63 of 64 proves it, while a
  // full 64 leaves it open.
  fWindowLast = fWindow.size() < static_cast<size_t>(kWindowStep);
  // fWindowNo is the record number, counted from 1, of the window's first record; it is empty
  // while unknown.
  fWindowNo = 1;
  fCurrent = fWindow.empty() ? -1 : 0;
}

void TDataSet::WindowAtEnd() {
  fWindow = Fetch(std::nullopt, false, kWindowStep);
  // The window must be in ascending key order, since Locate searches it by halves.
  std::reverse(fWindow.begin(), fWindow.end());
  fWindowLast = true;
  fWindowFirst = fWindow.size() < static_cast<size_t>(kWindowStep);
  // The number is filled in only where it costs no query. With a known count of 1000 and 64
  // records held, the window starts at 1000 - 64 + 1 = 937; otherwise RecNo finds it when asked.
  fWindowNo.reset();
  if (fWindowFirst)
    fWindowNo = 1;
  else if (fCount)
    fWindowNo = *fCount - static_cast<int64_t>(fWindow.size()) + 1;
  fCurrent = static_cast<int32_t>(fWindow.size()) - 1;
}

// Puts the cursor on the first record at or after Key, or on the last one when none follows. With
// Exact, a missing key answers false and leaves the window and cursor untouched.
bool TDataSet::WindowAround(int64_t Key, bool Exact) {
  // Reading starts after From, so Key - 1 includes Key itself. The smallest possible key cannot be
  // lowered without overflow and reads from the start instead.
  std::vector<TRecordValues> after =
      Fetch(Key == INT64_MIN ? std::nullopt : std::optional<int64_t>(Key - 1), true, kWindowStep);
  if (Exact && (after.empty() || after.front().Key != Key)) return false;
  if (after.empty()) {
    WindowAtEnd();
    return true;
  }
  std::vector<TRecordValues> before = Fetch(after.front().Key, false, kWindowStep / 2);
  fWindowFirst = before.size() < static_cast<size_t>(kWindowStep / 2);
  fWindowLast = after.size() < static_cast<size_t>(kWindowStep);
  // The records before come first in the window, so with 32 of them the record sought has index
  // 32.
  fCurrent = static_cast<int32_t>(before.size());
  std::reverse(before.begin(), before.end());
  fWindow = std::move(before);
  std::move(after.begin(), after.end(), std::back_inserter(fWindow));
  fWindowNo.reset();
  if (fWindowFirst) fWindowNo = 1;
  return true;
}

// Answers how far the cursor really moved, negative for backward, which is less than asked when
// the table ends first. Each round uses up the window on that side, then reads more beyond its
// edge.
int64_t TDataSet::Step(int64_t Distance) {
  int64_t moved = 0;
  while (moved != Distance && !fWindow.empty()) {
    const int64_t left = Distance - moved;
    if (left > 0) {
      // With 64 records, the cursor at 60 and 10 to go, room is 3. The cursor moves to 63, 7 are
      // left, 256 records are read, and the next round finishes the move.
      const int64_t room = static_cast<int64_t>(fWindow.size()) - 1 - fCurrent;
      const int64_t n = std::min(room, left);
      fCurrent += static_cast<int32_t>(n), moved += n;
      if (n == left || fWindowLast) break;
      const auto want = static_cast<int32_t>(std::clamp<int64_t>(left - n, kReadAhead, kLongStep));
      std::vector<TRecordValues> more = Fetch(fWindow.back().Key, true, want);
      fWindowLast = more.size() < static_cast<size_t>(want);
      std::move(more.begin(), more.end(), std::back_inserter(fWindow));
    } else {
      const int64_t n = std::min<int64_t>(fCurrent, -left);
      fCurrent -= static_cast<int32_t>(n), moved -= n;
      if (n == -left || fWindowFirst) break;
      const auto want = static_cast<int32_t>(std::clamp<int64_t>(-left - n, kReadAhead, kLongStep));
      std::vector<TRecordValues> more = Fetch(fWindow.front().Key, false, want);
      fWindowFirst = more.size() < static_cast<size_t>(want);
      // Records put in front lower the first number: a window that began at 300 begins at 44 after
      // 256 more.
      if (fWindowNo) fWindowNo = *fWindowNo - static_cast<int64_t>(more.size());
      if (fWindowFirst) fWindowNo = 1;
      // Keeps the cursor on the same record, whose index grows by the number inserted before it.
      fCurrent += static_cast<int32_t>(more.size());
      std::reverse(more.begin(), more.end());
      fWindow.insert(fWindow.begin(), std::make_move_iterator(more.begin()),
                     std::make_move_iterator(more.end()));
    }
    // Trimming in each round keeps a long move from holding all the records it passes.
    Trim();
  }
  Trim();
  return moved;
}

void TDataSet::Trim() {
  if (fWindow.size() <= kWindowMax) return;
  // Up to 512 records stay on each side of the cursor. With 1280 records and the cursor at 1000,
  // 488 are dropped in front, the cursor becomes 512, and the 792 left need no cut at the end.
  const auto keep = static_cast<int32_t>(kWindowMax / 2);
  if (const int32_t drop = fCurrent - keep; drop > 0) {
    fWindow.erase(fWindow.begin(), fWindow.begin() + drop);
    fCurrent -= drop;
    // Records now exist before the window; with the flag left true, Step would take the window's
    // edge for the start of the table.
    fWindowFirst = false;
    if (fWindowNo) fWindowNo = *fWindowNo + drop;
  }
  if (fWindow.size() > static_cast<size_t>(fCurrent) + keep + 1) {
    fWindow.resize(static_cast<size_t>(fCurrent) + keep + 1);
    fWindowLast = false;
  }
}

std::optional<int64_t> TDataSet::LastKey() {
  if (fWindowLast) {
    if (fWindow.empty()) return std::nullopt;
    return fWindow.back().Key;
  }
  // One record is read from the end, so the window and cursor stay where they are.
  std::vector<TRecordValues> last = Fetch(std::nullopt, false, 1);
  if (last.empty()) return std::nullopt;
  return last.front().Key;
}

int32_t TDataSet::RecordCount() const {
  CheckActive();
  // A window that reaches both ends holds the whole table, so its size is the count and no query
  // is needed.
  if (fWindowFirst && fWindowLast) fCount = static_cast<int64_t>(fWindow.size());
  if (!fCount) fCount = fEngine->CountRecords(fTable, std::nullopt);
  return static_cast<int32_t>(std::min<int64_t>(*fCount, INT32_MAX));
}

int32_t TDataSet::RecNo() const {
  if (fState == dsInactive || fState == dsInsert || fCurrent < 0) return -1;
  // Worked out on the first request and kept, because it may take a counting query.
  if (!fWindowNo) {
    if (fWindowLast)
      fWindowNo = RecordCount() - static_cast<int64_t>(fWindow.size()) + 1;
    else
      fWindowNo = fEngine->CountRecords(fTable, fWindow.front().Key) + 1;
  }
  return static_cast<int32_t>(std::min<int64_t>(*fWindowNo + fCurrent, INT32_MAX));
}

void TDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (fWindow.empty()) return;
  // Numbers outside the table go to its ends: with 10 records, 0 becomes 1 and 99 becomes 10.
  Value = std::clamp<int32_t>(Value, 1, RecordCount());
  MoveBy(Value - RecNo());
}

bool TDataSet::Locate(int64_t Key) {
  // Must come before the search, because posting or cancelling may rebuild the window and move the
  // cursor.
  CheckBrowseMode();
  // A key already in the window is reached without reading the table; for any other key the window
  // is read again around it.
  auto it = std::lower_bound(fWindow.begin(), fWindow.end(), Key,
                             [](const TRecordValues& R, int64_t K) { return R.Key < K; });
  if (it != fWindow.end() && it->Key == Key)
    fCurrent = static_cast<int32_t>(it - fWindow.begin());
  else if (!WindowAround(Key, true))
    return false;
  LoadCurrent();
  fBof = fEof = false;
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
  return true;
}

void TDataSet::First() {
  CheckBrowseMode();
  WindowAtStart();
  LoadCurrent();
  fBof = true;
  // In an empty table both the beginning and the end flag are set.
  fEof = fWindow.empty();
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
}

void TDataSet::Last() {
  CheckBrowseMode();
  WindowAtEnd();
  LoadCurrent();
  fEof = true;
  fBof = fWindow.empty();
  DataEvent(deDataSetScroll);
  Fire(AfterScroll, this);
}

int32_t TDataSet::MoveBy(int32_t Distance) {
  CheckBrowseMode();
  if (Distance == 0) return 0;
  if (fWindow.empty()) {
    fBof = fEof = true;
    return 0;
  }
  const auto moved = static_cast<int32_t>(Step(Distance));
  if (Distance > 0) {
    fBof = false;
    // Falling short means the end was met: asked for 5 and moved 3, the cursor is on the last
    // record and fEof is set.
    fEof = moved < Distance;
  } else {
    fEof = false;
    // Both numbers are negative here: -3 is greater than -5, so the move stopped early at the
    // first record.
    fBof = moved > Distance;
  }
  // A move that could not leave its record changes only the flags and sends no event.
  if (moved != 0) {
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
    // Links hand over their pending edits before fModified is tested; otherwise an edit still held
    // in a control would be cancelled as if nothing had changed.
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
  // An empty table has no record to edit, so a new one is begun.
  if (fWindow.empty()) {
    Insert();
    return;
  }
  CheckCanModify();
  // Edits start from what is stored now, not from what was read when the record was reached.
  ReloadCurrent(true);
  fModified = false;
  SetState(dsEdit);
  // The reload may have brought newer values than those on show, so links are told to fetch them
  // again.
  DataEvent(deRecordChange);
}

std::string TDataSet::RecordVersion() {
  CheckActive();
  const auto key = CurrentKey();
  if (!key || fState == dsInsert) return "";
  std::string v = fVersion;
  // During an edit the answer is the version taken when the edit began; while browsing it is read
  // from the table now.
  if (fState != dsEdit) {
    TRecordValues now;
    if (!fEngine->ReadRecord(fTable, fDefs, *key, now, true)) return "";
    v = now.Version;
  }
  return v.empty() ? "" : fEngine->LastingVersion(v);
}

void TDataSet::Insert() {
  CheckBrowseMode();
  CheckCanModify();
  // Taken after CheckBrowseMode, which may itself change the current record. Cancel returns to
  // this key.
  fBeforeInsert = CurrentKey();
  BeginNew();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
}

// A new record is stored at the end of the table's order; Insert and Append differ only in
// the record a cancelled Append returns to, which is the last one.
void TDataSet::Append() {
  CheckBrowseMode();
  CheckCanModify();
  fBeforeInsert = LastKey();
  BeginNew();
  SetState(dsInsert);
  DataEvent(deDataSetChange);
}

namespace {
// A blob value as a post reads it, with a check before each piece.
class TCheckedBlobSource : public TBlobSource {
 public:
  // Both arguments are held by reference and must outlive this object; in Post they are the record
  // buffer's blob and the PostPieceCheck member.
  TCheckedBlobSource(const TBlobSource& Inner, const std::function<void()>& Check)
      : fInner(Inner), fCheck(Check) {}
  int64_t Size() const override { return fInner.Size(); }
  void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const override {
    // An exception thrown by the check passes to the engine in place of the data, before the piece
    // is read.
    fCheck();
    fInner.ReadAt(Pos, Buffer, Count);
  }
  std::string ServerObject() const override { return fInner.ServerObject(); }

 private:
  const TBlobSource& fInner;
  const std::function<void()>& fCheck;
};
}  // namespace

void TDataSet::Post() {
  UpdateRecord();
  if (!IsEditState(fState)) return;  // a link's update completed the record itself
  DataEvent(deCheckBrowseMode);
  // Runs before the required fields are checked, so the handler can still fill them in.
  Fire(BeforePost, this);
  // A new record may leave a required column that has a default unset: the database fills it.
  for (size_t i = 0; i < fFields.size(); ++i) {
    const TField* f = fFields[i].get();
    // Applies only to a column nobody has set: one that was explicitly set to NULL is still
    // refused, even with a default.
    const bool filledByDatabase = fState == dsInsert && f->Def().HasDefault && !fBuffer[i].Changed;
    if (f->Required() && f->IsNull() && !filledByDatabase)
      throw Exception(Format("%s: Field '%s' must have a value", DisplayName(), f->FieldName()));
  }
  std::vector<TColumnWrite> changes;
  // Keeps the wrappers alive until WriteRecord has returned, because the changes hold only plain
  // pointers to them.
  std::vector<std::unique_ptr<TCheckedBlobSource>> checked;
  for (size_t i = 0; i < fFields.size(); ++i) {
    const TFieldValue& v = fBuffer[i];
    // Columns that were not set are left out of the write, so an edit does not send back old
    // values for them.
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
    // An unknown count stays unknown and is queried when someone asks for it.
    if (fCount) ++*fCount;
    try {
      WindowAround(key, false);
    } catch (...) {
      // Stored; the records around it are read again by the next move or Refresh.
      fWindow.assign(1, TRecordValues{});
      fWindow[0].Key = key;
      fCurrent = 0;
      // Neither end is known, so a later move in either direction reads from the table. The Resync
      // below supplies the values for this key.
      fWindowFirst = fWindowLast = false;
      fWindowNo.reset();
    }
    fBof = fEof = false;
  }
  fModified = false;
  // The state leaves edit mode before Resync, so links receive the stored values with editing
  // already over.
  SetState(dsBrowse);
  Resync();
  Fire(AfterPost, this);
}

void TDataSet::Cancel() {
  CheckActive();
  if (!IsEditState(fState)) return;
  DataEvent(deCheckBrowseMode);
  const bool inserting = fState == dsInsert;
  // Drops the unposted values and releases the blob writers before the window moves to another
  // record.
  ClearBuffer();
  fModified = false;
  if (inserting) {
    // Back to the record current before (or the one after it, should it be gone).
    if (fBeforeInsert)
      WindowAround(*fBeforeInsert, false);
    else if (fWindow.empty())
      WindowAtStart();
  }
  SetState(dsBrowse);
  Resync();
  Fire(AfterCancel, this);
}

void TDataSet::Delete() {
  CheckActive();
  // A record being inserted is not stored yet, so deleting it means cancelling it.
  if (fState == dsInsert) {
    Cancel();
    return;
  }
  if (fWindow.empty())
    throw Exception(Format("%s: Cannot perform this operation on an empty dataset", DisplayName()));
  DataEvent(deCheckBrowseMode);
  Fire(BeforeDelete, this);
  CheckCanModify();
  // Copied out, because the window entry is erased below and the key is still needed to read on.
  const int64_t deleted = *CurrentKey();
  fEngine->DeleteRecord(fTable, deleted);
  if (fCount && *fCount > 0) --*fCount;
  // The next record takes the deleted one's place; after the last, the one before it does.
  fWindow.erase(fWindow.begin() + fCurrent);
  // The deleted record was the last in the window but perhaps not in the table. Reading on from
  // its key works although the record itself is gone.
  if (fCurrent >= static_cast<int32_t>(fWindow.size()) && !fWindowLast) {
    std::vector<TRecordValues> more = Fetch(deleted, true, kWindowStep);
    fWindowLast = more.size() < static_cast<size_t>(kWindowStep);
    std::move(more.begin(), more.end(), std::back_inserter(fWindow));
  }
  // Records may remain before an emptied window; WindowAtEnd finds them, or sets the cursor to -1
  // if there are none.
  if (fWindow.empty())
    WindowAtEnd();
  else if (fCurrent >= static_cast<int32_t>(fWindow.size()))
    fCurrent = static_cast<int32_t>(fWindow.size()) - 1;
  fBof = fWindow.empty();
  fEof = fWindow.empty();
  fModified = false;
  SetState(dsBrowse);
  Resync();
  Fire(AfterDelete, this);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  const auto key = CurrentKey();
  // Other writers may have added or removed records, so the count is taken anew when next needed.
  fCount.reset();
  if (key)
    WindowAround(*key, false);
  else
    WindowAtStart();
  // Both flags are cleared unless the table is empty, even when the cursor is on the first or last
  // record.
  fBof = fEof = fWindow.empty();
  Resync();
}

// ---- fields and blob streams -------------------------------------------------------------------

TField* TDataSet::Fields(int32_t Index) const {
  if (Index < 0 || Index >= FieldCount())
    throw Exception(Format("%s: Field index out of range (%d)", DisplayName(), Index));
  return fFields[static_cast<size_t>(Index)].get();
}

// Ignores the case of letters, so 'Name' finds a field 'NAME'. The first match in column order
// wins, and null means none.
TField* TDataSet::FindField(const std::string& Name) const {
  auto same = [&](const std::string& A) {
    if (A.size() != Name.size()) return false;
    for (size_t i = 0; i < A.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(A[i])) !=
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
  // The field must belong here because the stream works on this data set's buffer, and must be a
  // blob because the cast below is not checked.
  if (!Field || Field->DataSet() != this || !Field->IsBlob())
    throw Exception(
        Format("%s: Blob streams are opened on blob fields of this dataset only", DisplayName()));
  TRecordBuffer* buffer = fRecordBuffer.get();
  return std::make_unique<TBlobStream>(static_cast<TBlobField*>(Field), buffer, Mode);
}

}  // namespace fonora
