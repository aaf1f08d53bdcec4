// SPDX-License-Identifier: MIT
// Storing and saving found takes (see TakeStore.h). The take is read through the stream that
// presents its finished file, and it is removed only once the copy is known to be safe. Stores
// go straight to the engine: its write of a record against a version is the one check of
// another user's change, and it is made under the database's write lock.
#include "recovery/TakeStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// The piece size of comparisons with what a record holds.
constexpr int32_t kComparePiece = 256 * 1024;

// Flushes the folder entry of a newly saved file; SaveTakeAs needs this done before it removes the
// take.
void FlushFolderOf(const std::string& File) {
  const size_t slash = File.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : File.substr(0, slash));
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

// A field whose name says it holds a secret is never written beside a take.
bool NamesASecret(std::string Name) {
  // The cast to unsigned char matters: tolower is undefined for negative values, which bytes of
  // UTF-8 can be. The words are then looked for anywhere in the name, so "DbPassword" matches as
  // well.
  std::transform(Name.begin(), Name.end(), Name.begin(),
                 [](unsigned char C) { return static_cast<char>(std::tolower(C)); });
  for (const char* word : {"password", "passwd", "pwd", "secret"})
    if (Name.find(word) != std::string::npos) return true;
  return false;
}

// The finished file of a take as the new value of a blob column, read as it is written.
class TakeSource : public TBlobSource {
 public:
  explicit TakeSource(const HeldTake& Take) : fWave(Take.TakePath(), Take.Plan()) {}
  // The length of the finished file as planned, which may differ from that of the take's file on
  // disk.
  int64_t Size() const override { return fWave.Plan().TotalBytes(); }
  void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const override {
    // The stream seeks by 32-bit offsets, so a position above 2147483647 raises instead of
    // wrapping in the cast.
    if (Pos < 0 || Pos > INT32_MAX || fWave.Seek(static_cast<int32_t>(Pos), soFromBeginning) < 0)
      throw Exception("Stream read error");
    fWave.ReadBuffer(Buffer, Count);
  }

 private:
  // Mutable because ReadAt is const yet moves the stream. Two readers must therefore not share one
  // source at the same time.
  mutable RebuiltWaveStream fWave;
};

using ReadFn = std::function<int32_t(int64_t Pos, uint8_t* Buffer, int32_t Count)>;

// Whether Stored holds exactly the Size bytes Read gives.
bool SameBytes(TBlobReader& Stored, int64_t Size, const ReadFn& Read) {
  // Differing lengths settle it without reading a byte.
  if (Stored.Size() != Size) return false;
  std::vector<uint8_t> a(kComparePiece), b(kComparePiece);
  for (int64_t pos = 0; pos < Size;) {
    // The last piece is what remains: 600000 bytes are compared as 262144, 262144 and 75712.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(kComparePiece, Size - pos));
    int32_t got = 0;
    // The stored blob may answer with less than was asked, so a piece is gathered in steps, and an
    // early end counts as a difference. Read has to give its whole piece in one call.
    while (got < want) {
      const int32_t n = Stored.ReadAt(pos + got, a.data() + got, want - got);
      if (n <= 0) return false;
      got += n;
    }
    if (Read(pos, b.data(), want) != want || std::memcmp(a.data(), b.data(), want) != 0)
      return false;
    pos += want;
  }
  return true;
}

// Whether the record of Take (in Engine) holds the take's recording already: the bytes of the
// take's file as its writer finished them, or the finished file rebuilt from it.
bool HoldsTake(TDBEngine& Engine, const HeldTake& Take) {
  const TakeRecord& r = Take.Record();
  // A take with no key, no sound or no table left cannot be shown to be stored, so the answer is
  // no and the take is kept.
  if (!r.key || Take.Plan().dataBytes == 0 || !Engine.TableExists(r.table)) return false;
  std::vector<TColumnDef> columns;
  for (const TColumnDef& c : Engine.Columns(r.table))
    if (c.Name == r.field && c.DataType == ftBlob) columns.push_back(c);
  TRecordValues values;
  if (columns.empty() || !Engine.ReadRecord(r.table, columns, *r.key, values, false)) return false;
  // Index 0 is the take's field, the only column asked for.
  const int64_t stored = values.Values[0].BlobSize;
  const int fd = ::open(Take.TakePath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const off_t fileBytes = ::lseek(fd, 0, SEEK_END);
  bool same = false;
  // The descriptor has no owner object, so whatever the engine or a reader throws must pass the
  // catch below to get it closed.
  try {
    if (stored == fileBytes) {
      auto blob = Engine.OpenBlob(r.table, r.field, *r.key);
      // The function gathers partial reads and answers short at the end of the file, which
      // SameBytes takes for a difference.
      same = SameBytes(*blob, stored, [fd](int64_t Pos, uint8_t* Buffer, int32_t Count) {
        int32_t got = 0;
        while (got < Count) {
          const ssize_t n = ::pread(fd, Buffer + got, static_cast<size_t>(Count - got), Pos + got);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          got += static_cast<int32_t>(n);
        }
        return got;
      });
    }
    // Tried also when the file had the right length but other bytes, since the rebuilt file can
    // differ from it at equal size.
    if (!same && stored == Take.Plan().TotalBytes()) {
      auto blob = Engine.OpenBlob(r.table, r.field, *r.key);
      TakeSource source(Take);
      same = SameBytes(*blob, stored, [&source](int64_t Pos, uint8_t* Buffer, int32_t Count) {
        source.ReadAt(Pos, Buffer, Count);
        return Count;
      });
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return same;
}

std::unique_ptr<TDBEngine> OpenTakeDatabase(const std::string& Database, bool ReadOnly) {
  TEngineOptions options;
  options.ReadOnly = ReadOnly;
  return OpenDatabase(Database, options);
}

// The two refusals StoreTake handles are told apart from other failures by their message text
// alone.
bool Mentions(const Exception& E, const char* Text) {
  return E.Message().find(Text) != std::string::npos;
}

std::string WhyChanged(int64_t Key, bool Changed) {
  return Format(Changed ? "record %lld was changed by another user since the take began"
                        : "record %lld was deleted since the take began",
                static_cast<long long>(Key));
}

// Why Take's record r may not receive it: "" when it may. The record must exist and the take
// must know the version it began with; Look also compares that version with the record's now
// (a store leaves that to the write, which checks it under the database's lock).
std::string WhyNotIntoRecord(TDBEngine& Engine, const TakeRecord& R, bool Look) {
  if (!R.key) return "its record was new and never stored";
  const long long key = *R.key;
  TRecordValues values;
  // An unknown version refuses the record either way; the read only chooses which reason is given.
  if (R.version.empty())
    return Engine.ReadRecord(R.table, {}, key, values, false)
               ? Format("the take does not say which version of record %lld it began with", key)
               : Format("record %lld no longer exists", key);
  // Nothing has been read at this point, not even whether the record exists; WriteRecord finds
  // that out.
  if (!Look) return "";
  if (!Engine.ReadRecord(R.table, {}, key, values, true)) return WhyChanged(key, false);
  return Engine.LastingVersion(values.Version) == R.version ? "" : WhyChanged(key, true);
}

}  // namespace

// A missing table or blob field raises, while a record that may not receive the take is a normal
// answer with its reason in why.
TakeDestination WhereTakeGoes(const HeldTake& Take, const std::string& Database,
                              const std::function<void(TBlobReader&)>& ReadHeld) {
  const TakeRecord& r = Take.Record();
  std::unique_ptr<TDBEngine> engine = OpenTakeDatabase(Database, true);
  if (!engine->TableExists(r.table))
    throw Exception(Format("%s: no table %s", DisplayDatabaseName(Database), r.table));
  std::vector<TColumnDef> columns;
  for (const TColumnDef& c : engine->Columns(r.table))
    if (c.Name == r.field || (c.Name == "Name" && c.DataType != ftBlob)) columns.push_back(c);
  auto field = std::find_if(columns.begin(), columns.end(),
                            [&](const TColumnDef& C) { return C.Name == r.field; });
  if (field == columns.end() || field->DataType != ftBlob)
    throw Exception(Format("%s: field '%s' is not a blob field", r.table, r.field));
  TakeDestination out;
  out.why = WhyNotIntoRecord(*engine, r, true);
  // Without a record to go into, key stays empty, heldBytes stays 0 and ReadHeld is not called.
  // The name can then come only from the values the take kept.
  if (!out.why.empty()) {
    for (const auto& [name, value] : r.values)
      if (name == "Name") out.name = value;
    return out;
  }
  out.key = r.key;
  TRecordValues values;
  if (engine->ReadRecord(r.table, columns, *r.key, values, false)) {
    for (size_t i = 0; i < columns.size(); ++i) {
      // Values stand in the order of the columns asked for, so one index serves both.
      const TColumnValue& v = values.Values[i];
      if (columns[i].Name == "Name" && v.Value) out.name = *v.Value;
      if (columns[i].Name == r.field) out.heldBytes = std::max<int64_t>(0, v.BlobSize);
    }
  }
  // The reader is a temporary that ends with this statement, so ReadHeld must not keep a reference
  // to it.
  if (out.heldBytes > 0 && ReadHeld) ReadHeld(*engine->OpenBlob(r.table, r.field, *r.key));
  return out;
}

// StoreTake builds the name of a recovered record from this text too, so a change of format shows
// there as well.
std::string TakeTimeText(std::time_t T) {
  std::tm tm{};
  localtime_r(&T, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The take's own name, its kind and its format are left at their defaults here, for the caller to
// fill in.
TakeRecord DescribeTake(TTable& Table, const std::string& Field) {
  TakeRecord r;
  r.database = DatabaseIdentity(Table.DatabaseName());
  r.databaseId = TakeDatabaseOf(Table).id;
  r.table = Table.TableName();
  r.field = Field;
  // A record being inserted gets neither key nor version, which later sends its take into a new
  // record.
  if (Table.State() != dsInsert) {
    r.key = Table.RecordKey();
    if (r.key) r.version = Table.RecordVersion();
    // A shortened version could never match the record's, so one that is too long is dropped whole
    // and counts as unknown.
    if (r.version.size() > kMaxVersionBytes) r.version.clear();
  }
  size_t kept = 0;
  for (int32_t i = 0; i < Table.FieldCount(); ++i) {
    const TField* f = Table.Fields(i);
    if (f->IsBlob() || f->FieldName() == Field || f->IsNull() || NamesASecret(f->FieldName()))
      continue;
    const std::string value = f->AsString();
    // A value that does not fit is skipped and later ones are still tried. With 8000 bytes kept,
    // one of 300 would pass 8192 and is left out, while one of 150 still goes in. Names are not
    // counted.
    if (value.size() > kMaxKeptValueBytes || kept + value.size() > kMaxKeptValuesBytes) continue;
    kept += value.size();
    r.values.emplace_back(f->FieldName(), value);
  }
  r.started = std::time(nullptr);
  r.pid = ::getpid();
  r.host = HostName();
  return r;
}

// The checks that raise come before any write, and each path calls Remove only after the recording
// is known to be in the database.
StoredTake StoreTake(HeldTake& Take, const std::string& Database, bool AsNewRecord) {
  const TakeRecord& r = Take.Record();
  if (!TakeBelongsTo(r, TakeDatabaseOf(Database)))
    throw Exception(Format("take \"%s\" belongs to \"%s\", not to \"%s\"", Take.Id(), r.database,
                           DisplayDatabaseName(Database)));
  if (Take.Plan().dataBytes == 0) throw Exception(Format("take %s holds no sound", Take.Id()));
  std::unique_ptr<TDBEngine> engine = OpenTakeDatabase(Database, false);
  if (!engine->TableExists(r.table))
    throw Exception(Format("%s: no table %s", DisplayDatabaseName(Database), r.table));
  // The column writes below point into this vector, so it must stay unchanged until the last
  // WriteRecord.
  const std::vector<TColumnDef> columns = engine->Columns(r.table);
  auto field = std::find_if(columns.begin(), columns.end(),
                            [&](const TColumnDef& C) { return C.Name == r.field; });
  if (field == columns.end() || field->DataType != ftBlob)
    throw Exception(Format("%s: field '%s' is not a blob field", r.table, r.field));

  StoredTake out;
  out.table = r.table;
  // Asked before AsNewRecord is looked at, so even a wish for a new record makes no second copy of
  // a recording its record already holds.
  if (HoldsTake(*engine, Take)) {
    out.key = *r.key;
    out.alreadyStored = true;
    Take.Remove();
    return out;
  }
  // The blob write keeps a pointer to this source, so it has to outlive both attempts to write.
  TakeSource source(Take);
  TColumnWrite blob;
  blob.Column = &*field;
  blob.Blob = &source;
  if (AsNewRecord) {
    out.why = "stored as a new record, as asked";
  } else {
    out.why = WhyNotIntoRecord(*engine, r, false);
    if (out.why.empty()) {
      try {
        // The version the take began with goes along, so the engine refuses the write if the
        // record has moved on.
        out.key = engine->WriteRecord(r.table, r.key, {blob}, r.version);
        Take.Remove();
        return out;
      } catch (const Exception& e) {
        // Only a deleted or changed record leads on to a new one. Other errors, such as a failed
        // connection, go to the caller.
        if (Mentions(e, kRecordDeleted))
          out.why = WhyChanged(*r.key, false);
        else if (Mentions(e, kRecordChanged))
          out.why = WhyChanged(*r.key, true);
        else
          throw;
      }
    }
  }

  // The same blob write serves again after a refused attempt, because the source seeks to the
  // position of each read.
  std::vector<TColumnWrite> changes{blob};
  bool named = false;
  for (const auto& [name, value] : r.values) {
    // Captured by name: clang 14 (the fuzz build) cannot capture a structured binding.
    auto c = std::find_if(columns.begin(), columns.end(),
                          [&name = name](const TColumnDef& D) { return D.Name == name; });
    // A kept value whose column no longer exists or is now a blob is left out, so it does not stop
    // the take from being stored.
    if (c == columns.end() || c->DataType == ftBlob) continue;
    TColumnWrite w;
    w.Column = &*c;
    w.Value = value;
    changes.push_back(w);
    named = named || name == "Name";
  }
  const std::string recovered = "Recovered " + TakeTimeText(r.started);
  auto name = std::find_if(columns.begin(), columns.end(),
                           [](const TColumnDef& D) { return D.Name == "Name"; });
  // The made-up name needs a text column and gives way to a Name the take kept, even an empty one.
  if (!named && name != columns.end() && name->DataType == ftString) {
    TColumnWrite w;
    w.Column = &*name;
    w.Value = recovered;
    changes.push_back(w);
  }
  // No key asks for a new record, and there is no earlier version to check against.
  out.key = engine->WriteRecord(r.table, std::nullopt, changes, "");
  out.newRecord = true;
  Take.Remove();
  return out;
}

std::vector<std::string> RemoveStoredTakes(TakeSearch& Found, const std::string& Database) {
  std::vector<std::string> removed;
  const TakeDatabase database = TakeDatabaseOf(Database);
  // Opened at the first take that needs it and then shared by the rest. If opening fails it stays
  // null, and the next matching take tries again.
  std::unique_ptr<TDBEngine> engine;
  auto& takes = Found.takes;
  for (auto it = takes.begin(); it != takes.end();) {
    HeldTake& t = **it;
    bool stored = false;
    if (TakeBelongsTo(t.Record(), database) && t.Record().key) {
      try {
        if (!engine) engine = OpenTakeDatabase(Database, true);
        stored = HoldsTake(*engine, t);
      } catch (const Exception&) {
        // Unreadable now: the take stays and is offered; storing it checks again.
      }
    }
    if (!stored) {
      ++it;
      continue;
    }
    // The id is copied first, as t must not be used once its entry is erased.
    removed.push_back(t.Id());
    t.Remove();
    // erase answers the next entry, which is why the loop itself does not advance.
    it = takes.erase(it);
  }
  return removed;
}

// The take is only read until the new file is complete, so a failed write discards that file and
// leaves the take to try again.
void SaveTakeAs(HeldTake& Take, const std::string& File) {
  std::unique_ptr<TExclusiveFile> file = CreateExclusiveFile(File, 1);
  try {
    WriteRebuiltWave(Take.TakePath(), Take.Plan(), file->Handle());
  } catch (...) {
    file->Discard();
    throw;
  }
  // The order matters: the file object is released, the folder is flushed, and only then does the
  // take go. Removing it earlier could leave neither copy after a power cut.
  file.reset();
  FlushFolderOf(File);
  Take.Remove();
}

}  // namespace fonora
