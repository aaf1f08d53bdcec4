// SPDX-License-Identifier: MIT
// The SQLite engine behind TDBEngine. Identifiers are always quoted and every value is bound,
// so nothing from outside becomes SQL text. Records are keyed by SQLite's rowid.
//
// Another user's change is recognised under the write lock of the posting transaction. The
// cheap part of a record's version is every scalar value and the NULL state and size of every
// blob; a value is never loaded for it. What that cannot see (a blob replaced by one of the
// same size) is seen in one of two ways:
// - tables this engine creates carry a hidden column (fonora_version, 8 random bytes) that
//   every write of ours renews, and a trigger renews it for any other tool's UPDATE;
// - other tables are never altered: PRAGMA data_version tells whether any other connection
//   committed since the edit began, and only then the blobs of the record are hashed again
//   (in pieces) and compared with the hash taken when the edit began.
//
// Only databases this engine creates are switched to write-ahead logging; a database made by
// another tool keeps its journal mode. A read-only open of a write-ahead-log database whose
// side files cannot be made (a read-only mount) opens it immutable, unless its log holds changes
// that only its missing shared-memory file would let it read.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "db/DBEngine.h"
#include "db/engines/EngineKit.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// Pieces in which large blob values travel into the database.
constexpr int32_t kWritePiece = 256 * 1024;
// Blob values up to this size are bound in one piece; larger ones are streamed.
constexpr int64_t kBindWhole = int64_t{64} * 1024;
// The hidden version column of the tables this engine creates, and its trigger's prefix.
constexpr const char* kVersionColumn = "fonora_version";
constexpr const char* kVersionTrigger = "fonora_version ";
// A write-ahead log of no more than its header holds no changes.
constexpr off_t kWalHeaderBytes = 32;
// Pieces in which blobs are read to hash them.
constexpr int32_t kHashPiece = 1 << 20;
// Blob values up to this size come whole with their record.
constexpr int64_t kSmallBlob = 4096;
// How much of the database file a count maps into memory.
constexpr int64_t kCountMap = int64_t(1) << 31;

std::string Upper(std::string S) {
  for (char& c : S) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return S;
}

// The connection, shared with blob readers so that they can outlive the data set's handle.
struct TConnection {
  sqlite3* Db = nullptr;
  std::string Name;
  int32_t BusyTimeoutMS = 0;
  // Raised whenever this connection rewrites a blob column or deletes a record: an open blob
  // handle that SQLite expired because its row was updated may be reopened only when no such
  // write happened since it was opened.
  std::atomic<uint64_t> BlobWrites{0};
  // Records with an open blob reader: a post rewrites a value in place only where no reader
  // could see it half old, half new (a rewrite through UPDATE expires the readers instead).
  std::mutex ReadersLock;
  std::map<std::pair<std::string, int64_t>, int> Readers;
  bool Reading(const std::string& Table, int64_t Key) {
    std::lock_guard<std::mutex> l(ReadersLock);
    return Readers.count({Table, Key}) != 0;
  }
  // Prepared statements not in use, by their SQL text: each is prepared once and reset after
  // every use. A statement in use is taken out, so that a nested use of the same text prepares
  // its own.
  std::mutex StatementsLock;
  std::map<std::string, sqlite3_stmt*> Statements;
  static constexpr size_t kMaxStatements = 64;
  ~TConnection() {
    for (auto& [sql, stmt] : Statements) sqlite3_finalize(stmt);
    if (Db) sqlite3_close_v2(Db);
  }
};

// Message for a failed call: what we tried, the database, SQLite's words and, where the cause
// is a known condition, what it means for the user.
[[noreturn]] void Fail(sqlite3* Db, int Rc, const std::string& What, const TConnection* C) {
  std::string msg = Format("%s: %s", What, Db ? sqlite3_errmsg(Db) : sqlite3_errstr(Rc));
  switch (Rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      msg += Format(" (the database is in use by another writer; gave up after %d ms)",
                    C ? C->BusyTimeoutMS : 0);
      break;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      msg += " (the file is not an SQLite database or is damaged)";
      break;
    default:
      break;
  }
  throw Exception(msg);
}

class TStatement {
 public:
  TStatement(TConnection& C, const std::string& Sql, const std::string& What = std::string())
      : fC(C), fSql(Sql) {
    {
      std::lock_guard<std::mutex> l(C.StatementsLock);
      if (auto it = C.Statements.find(Sql); it != C.Statements.end()) {
        fStmt = it->second;
        C.Statements.erase(it);
        return;
      }
    }
    int rc = sqlite3_prepare_v2(C.Db, Sql.c_str(), -1, &fStmt, nullptr);
    if (rc != SQLITE_OK)
      Fail(C.Db, rc, What.empty() ? Format("Cannot access database %s", C.Name) : What, &C);
  }
  ~TStatement() {
    if (!fStmt) return;
    sqlite3_reset(fStmt);
    sqlite3_clear_bindings(fStmt);
    std::lock_guard<std::mutex> l(fC.StatementsLock);
    if (fC.Statements.size() < TConnection::kMaxStatements &&
        fC.Statements.emplace(std::move(fSql), fStmt).second)
      return;
    sqlite3_finalize(fStmt);
  }
  // Ends the statement's read now, before it goes back to the cache.
  void Reset() { sqlite3_reset(fStmt); }
  TStatement(const TStatement&) = delete;
  TStatement& operator=(const TStatement&) = delete;
  sqlite3_stmt* operator*() const { return fStmt; }

  void Bind(int I, const TDBValue& V) {
    int rc =
        V ? sqlite3_bind_text(fStmt, I, V->data(), static_cast<int>(V->size()), SQLITE_TRANSIENT)
          : sqlite3_bind_null(fStmt, I);
    Check(rc, "bind a value");
  }
  void BindInt(int I, int64_t V) { Check(sqlite3_bind_int64(fStmt, I, V), "bind a value"); }
  void BindBlob(int I, const void* P, int64_t N) {
    Check(
        sqlite3_bind_blob64(fStmt, I, N ? P : "", static_cast<sqlite3_uint64>(N), SQLITE_TRANSIENT),
        "bind a value");
  }
  void BindZeroBlob(int I, int64_t N) {
    Check(sqlite3_bind_zeroblob64(fStmt, I, static_cast<sqlite3_uint64>(N)), "bind a value");
  }
  // True while rows come; raises on failure.
  bool Step(const std::string& What) {
    int rc = sqlite3_step(fStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    Fail(fC.Db, rc, What, &fC);
  }
  std::string Text(int Col) {
    const auto* p = sqlite3_column_text(fStmt, Col);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(fStmt, Col)))
             : std::string();
  }

 private:
  void Check(int Rc, const char* What) {
    if (Rc == SQLITE_TOOBIG)
      throw Exception(
          Format("Cannot store the value in database %s: it is larger than the "
                 "database accepts (%d bytes at most)",
                 fC.Name, sqlite3_limit(fC.Db, SQLITE_LIMIT_LENGTH, -1)));
    if (Rc != SQLITE_OK) Fail(fC.Db, Rc, Format("Cannot %s in database %s", What, fC.Name), &fC);
  }
  TConnection& fC;
  std::string fSql;
  sqlite3_stmt* fStmt = nullptr;
};

void Exec(TConnection& C, const std::string& Sql, const std::string& What) {
  TStatement s(C, Sql, What);
  while (s.Step(What)) {
  }
}

TFieldType TypeOfDeclared(const std::string& Declared, int32_t& Size) {
  const std::string t = Upper(Declared);
  Size = 0;
  if (t.find("INT") != std::string::npos) return ftInteger;
  // Binary by the name other engines give it too: BLOB, BYTEA, BINARY, VARBINARY, LONGBLOB.
  if (t.empty() || t.find("BLOB") != std::string::npos || t.find("BYTEA") != std::string::npos ||
      t.find("BINARY") != std::string::npos)
    return ftBlob;
  if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos ||
      t.find("TEXT") != std::string::npos) {
    if (auto open = t.find('('); open != std::string::npos)
      Size = static_cast<int32_t>(std::strtol(t.c_str() + open + 1, nullptr, 10));
    if (Size < 0) Size = 0;
    return ftString;
  }
  if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos ||
      t.find("DOUB") != std::string::npos)
    return ftFloat;
  return ftString;
}

const TDeclaredTypes kTypes = {"TEXT", "VARCHAR(%d)", "INTEGER", "REAL", "BLOB"};

uint32_t BigEndian(const unsigned char* P, int N) {
  uint32_t v = 0;
  for (int i = 0; i < N; ++i) v = (v << 8) | P[i];
  return v;
}

// SQLite reads the pages missing from a truncated file as zeros and may not notice for a long
// time. Its header records the database's size: a file shorter than that is damaged. (With a
// write-ahead log beside it, the header in the file may be older than the log: no check.)
void CheckNotTruncated(const std::string& FileName, const struct stat& St) {
  if (St.st_size < 100 || ::access((FileName + "-wal").c_str(), F_OK) == 0) return;
  unsigned char h[100];
  FILE* f = std::fopen(FileName.c_str(), "rb");
  if (!f) return;  // SQLite's own open reports why
  const size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (got != sizeof h || std::memcmp(h, "SQLite format 3", 16) != 0) return;
  uint32_t pageSize = BigEndian(h + 16, 2);
  if (pageSize == 1) pageSize = 65536;
  const uint32_t pages = BigEndian(h + 28, 4);
  const bool sizeValid = BigEndian(h + 24, 4) == BigEndian(h + 92, 4);
  if (sizeValid && pages > 0 && static_cast<int64_t>(pages) * pageSize > St.st_size)
    throw Exception(
        Format("Cannot open database %s: the file is shorter than its header says "
               "(the file is not an SQLite database or is damaged)",
               FileName));
}

// Holds a connection's own (recursive) lock for a scope.
class TConnectionLock {
 public:
  explicit TConnectionLock(sqlite3* Db) : fMutex(sqlite3_db_mutex(Db)) {
    sqlite3_mutex_enter(fMutex);
  }
  ~TConnectionLock() { sqlite3_mutex_leave(fMutex); }
  TConnectionLock(const TConnectionLock&) = delete;
  TConnectionLock& operator=(const TConnectionLock&) = delete;

 private:
  sqlite3_mutex* fMutex;
};

class TSQLiteBlobReader : public TBlobReader {
 public:
  TSQLiteBlobReader(std::shared_ptr<TConnection> C, std::string Table, std::string Column,
                    int64_t Key)
      : fC(std::move(C)), fTable(std::move(Table)), fColumn(std::move(Column)), fKey(Key) {
    fGeneration = fC->BlobWrites.load();
    Open();
    fSize = sqlite3_blob_bytes(fBlob);
    std::lock_guard<std::mutex> l(fC->ReadersLock);
    ++fC->Readers[{fTable, fKey}];
  }
  ~TSQLiteBlobReader() override {
    if (fBlob) sqlite3_blob_close(fBlob);
    std::lock_guard<std::mutex> l(fC->ReadersLock);
    if (auto it = fC->Readers.find({fTable, fKey}); it != fC->Readers.end() && --it->second == 0)
      fC->Readers.erase(it);
  }
  int64_t Size() const override { return fSize; }

  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    if (Pos < 0 || Count < 0) throw Exception("Cannot read blob data at a negative position");
    if (Pos >= fSize || Count == 0) return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, fSize - Pos));
    // Another thread may post through the same connection meanwhile (playback while the
    // record is edited). Holding the connection's lock over the read, the reopen and the
    // error message keeps a post from expiring the handle again between reopen and read.
    TConnectionLock lock(fC->Db);
    int rc = sqlite3_blob_read(fBlob, Buffer, n, static_cast<int>(Pos));
    if (rc == SQLITE_ABORT) {
      // SQLite expires the handle when any column of the row is updated through this
      // connection. If no blob was rewritten since, the value is still ours: reopen.
      if (fC->BlobWrites.load() != fGeneration)
        throw Exception(Format("The value of field %s changed while it was being read", fColumn));
      sqlite3_blob_close(fBlob);
      fBlob = nullptr;
      Open();
      if (sqlite3_blob_bytes(fBlob) != fSize)
        throw Exception(Format("The value of field %s changed while it was being read", fColumn));
      rc = sqlite3_blob_read(fBlob, Buffer, n, static_cast<int>(Pos));
    }
    if (rc != SQLITE_OK)
      Fail(fC->Db, rc, Format("Cannot read field %s in database %s", fColumn, fC->Name), fC.get());
    return n;
  }

 private:
  void Open() {
    int rc = sqlite3_blob_open(fC->Db, "main", fTable.c_str(), fColumn.c_str(), fKey, 0, &fBlob);
    if (rc != SQLITE_OK) {
      sqlite3_blob_close(fBlob);
      fBlob = nullptr;
      Fail(fC->Db, rc, Format("Cannot read field %s in database %s", fColumn, fC->Name), fC.get());
    }
  }

  std::shared_ptr<TConnection> fC;
  std::string fTable, fColumn;
  int64_t fKey;
  uint64_t fGeneration = 0;
  sqlite3_blob* fBlob = nullptr;
  int64_t fSize = 0;
};

// Whether the file's header says it is in write-ahead-log mode (read and write versions 2).
bool IsWalFile(const std::string& FileName) {
  unsigned char h[20];
  FILE* f = std::fopen(FileName.c_str(), "rb");
  if (!f) return false;
  const size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  return got == sizeof h && std::memcmp(h, "SQLite format 3", 16) == 0 && h[18] == 2 && h[19] == 2;
}

// A file name as the path of an SQLite URI: the characters a URI gives a meaning escaped.
std::string UriPath(const std::string& FileName) {
  std::string out;
  for (char c : FileName) {
    if (c == '%' || c == '?' || c == '#' || static_cast<unsigned char>(c) < 0x21)
      out += Format("%%%02X", static_cast<unsigned>(static_cast<unsigned char>(c)));
    else
      out += c;
  }
  return out;
}

// A 64-bit hash of a byte sequence fed in pieces (not for secrets: it tells a changed value
// from the one seen before).
class THash {
 public:
  void Add(const uint8_t* P, size_t N) {
    for (; N && fFill; --N) Byte(*P++);
    for (; N >= 8; N -= 8, P += 8) {
      std::memcpy(&fWord, P, 8);
      Mix();
    }
    for (; N; --N) Byte(*P++);
  }
  std::string Text() {
    fWord |= uint64_t(fFill) << 56;
    Mix();
    return Format("%016llx", static_cast<unsigned long long>(fH));
  }

 private:
  void Byte(uint8_t B) {
    fWord |= uint64_t(B) << (8 * fFill);
    if (++fFill == 8) Mix();
  }
  void Mix() {
    fH = (fH ^ fWord) * 0x9E3779B97F4A7C15ull;
    fH ^= fH >> 29;
    fWord = 0;
    fFill = 0;
  }
  uint64_t fH = 0xcbf29ce484222325ull, fWord = 0;
  int fFill = 0;
};

class TEmptyBlobReader : public TBlobReader {
 public:
  int64_t Size() const override { return 0; }
  int32_t ReadAt(int64_t, void*, int32_t) override { return 0; }
};

class TSQLiteEngine : public TDBEngine {
 public:
  TSQLiteEngine(const std::string& FileName, const TEngineOptions& O)
      : fC(std::make_shared<TConnection>()) {
    fC->Name = FileName;
    fC->BusyTimeoutMS = O.BusyTimeoutMS;
    struct stat st;
    const bool creating = ::stat(FileName.c_str(), &st) != 0;
    if (creating) {
      if (!O.Create || O.ReadOnly)
        throw Exception(Format("Cannot open database %s: the file does not exist", FileName));
    } else if (!S_ISREG(st.st_mode)) {
      throw Exception(Format("Cannot open database %s: not a regular file", FileName));
    } else {
      CheckNotTruncated(FileName, st);
    }
    const std::string what = Format("Cannot open database %s", FileName);
    int flags = SQLITE_OPEN_FULLMUTEX |
                (O.ReadOnly ? SQLITE_OPEN_READONLY
                            : SQLITE_OPEN_READWRITE | (O.Create ? SQLITE_OPEN_CREATE : 0));
    Connect(FileName, flags, O);
    try {
      // The schema read is the first access of the file: a file that is no SQLite database or
      // whose header is damaged fails here rather than at the first use of a record.
      Exec(*fC, "SELECT count(*) FROM sqlite_schema", what);
    } catch (const Exception&) {
      // A write-ahead-log database needs its -shm and -wal files, which a read-only mount
      // cannot hold: read it as it is, immutable, when only reading was asked for.
      if (!(O.ReadOnly || sqlite3_db_readonly(fC->Db, "main") == 1) || !IsWalFile(FileName)) throw;
      // An immutable open reads the database file alone: changes still in the log (a copy that
      // left the shared-memory file behind) would be silently missing, so it is refused.
      struct stat wal {
      }, shm{};
      if (::stat((FileName + "-wal").c_str(), &wal) == 0 && wal.st_size > kWalHeaderBytes &&
          ::stat((FileName + "-shm").c_str(), &shm) != 0)
        throw Exception(Format(
            "Cannot open database %s: its write-ahead log %s-wal holds changes that cannot be "
            "read without %s-shm, which is missing and cannot be made here (a read-only "
            "folder); open it where it can be written, or copy it with its -shm file",
            FileName, FileName, FileName));
      sqlite3_close_v2(fC->Db);
      fC->Db = nullptr;
      Connect("file:" + UriPath(FileName) + "?immutable=1",
              SQLITE_OPEN_FULLMUTEX | SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, O);
      Exec(*fC, "SELECT count(*) FROM sqlite_schema", what);
    }
    fReadOnly = O.ReadOnly || sqlite3_db_readonly(fC->Db, "main") == 1;
    // Write-ahead logging lets readers go on while a recording is posted; a database made by
    // another tool keeps the journal mode that tool chose.
    if (creating && !fReadOnly) Exec(*fC, "PRAGMA journal_mode=WAL", what);
    if (O.MaxPageCount > 0)
      Exec(*fC, Format("PRAGMA max_page_count=%lld", static_cast<long long>(O.MaxPageCount)),
           Format("Cannot open database %s", FileName));
  }

  const std::string& DatabaseName() const override { return fC->Name; }
  bool ReadOnly() const override { return fReadOnly; }
  // SQLite's length limit covers the whole value (1,000,000,000 bytes unless built otherwise).
  int64_t MaxBlobSize() const override { return sqlite3_limit(fC->Db, SQLITE_LIMIT_LENGTH, -1); }

  bool TableExists(const std::string& Table) override {
    TStatement s(*fC,
                 "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1 "
                 "COLLATE NOCASE");
    s.Bind(1, Table);
    return s.Step(Where());
  }

  std::vector<std::string> Tables() override {
    TStatement s(*fC,
                 "SELECT name FROM sqlite_schema WHERE type = 'table' AND "
                 "name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    std::vector<std::string> out;
    while (s.Step(Where())) out.push_back(s.Text(0));
    return out;
  }

  std::string WriteRefusal(const std::string& Table) override {
    return fReadOnly ? "the database is open read-only" : "";
  }

  // Records are addressed by their rowid (and their blobs opened by it): a table without one
  // cannot be bound.
  void CheckAddressable(const std::string& Table) {
    TStatement s(*fC, "SELECT wr FROM pragma_table_list(?1) WHERE schema = 'main'");
    s.Bind(1, Table);
    if (s.Step(Where()) && sqlite3_column_int(*s, 0) != 0)
      throw Exception(Format(
          "Cannot open table %s in database %s: it is a WITHOUT ROWID table, and records are "
          "addressed by their rowid",
          Table, fC->Name));
  }

  std::vector<TColumnDef> Columns(const std::string& Table) override {
    CheckAddressable(Table);
    TStatement s(*fC,
                 "SELECT name, type, \"notnull\", dflt_value IS NOT NULL, pk, "
                 "(SELECT count(*) FROM pragma_table_info(?1) WHERE pk > 0) FROM "
                 "pragma_table_info(?1)");
    s.Bind(1, Table);
    std::vector<TColumnDef> out;
    while (s.Step(Where())) {
      TColumnDef d;
      d.Name = s.Text(0);
      if (d.Name == kVersionColumn && Versioned(Table)) continue;
      // A lone INTEGER PRIMARY KEY is the rowid itself: the record's key, not a field.
      if (sqlite3_column_int(*s, 4) == 1 && sqlite3_column_int(*s, 5) == 1 &&
          Upper(s.Text(1)) == "INTEGER")
        continue;
      d.DataType = TypeOfDeclared(s.Text(1), d.Size);
      d.Required = sqlite3_column_int(*s, 2) != 0;
      d.HasDefault = sqlite3_column_int(*s, 3) != 0;
      out.push_back(d);
    }
    return out;
  }

  void CreateTable(const std::string& Table, const std::vector<TColumnDef>& Columns) override {
    const std::string what = Format("Cannot create table %s in database %s", Table, fC->Name);
    if (Columns.empty()) throw Exception(Format("Cannot create table %s without fields", Table));
    const std::string t = QuoteIdent(Table), v = QuoteIdent(kVersionColumn);
    // The hidden version: renewed by every write of ours, and by the trigger for an UPDATE of
    // any other tool that leaves it as it was. Always 8 bytes, so that renewing it in place
    // never moves the record. It comes first: a blob written as room to be filled in pieces
    // costs no memory only as the last value of a record.
    std::string sql = "CREATE TABLE " + t + " (" + v + " BLOB NOT NULL DEFAULT (randomblob(8))";
    for (const TColumnDef& c : Columns) {
      if (c.Name == kVersionColumn)
        throw Exception(
            Format("Cannot create table %s: the field name %s is reserved", Table, c.Name));
      sql += ", " + QuoteIdent(c.Name) + " " + DeclaredOfType(c, kTypes);
      if (c.Required) sql += " NOT NULL";
    }
    sql += ")";
    const std::string trigger = "CREATE TRIGGER " + QuoteIdent(kVersionTrigger + Table) +
                                " AFTER UPDATE ON " + t + " FOR EACH ROW WHEN NEW." + v +
                                " IS OLD." + v + " BEGIN UPDATE " + t + " SET " + v +
                                " = randomblob(8) WHERE rowid = NEW.rowid; END";
    Exec(*fC, "SAVEPOINT fonora_create", what);
    try {
      Exec(*fC, sql, what);
      Exec(*fC, trigger, what);
      Exec(*fC, "RELEASE fonora_create", what);
    } catch (...) {
      sqlite3_exec(fC->Db, "ROLLBACK TO fonora_create; RELEASE fonora_create", nullptr, nullptr,
                   nullptr);
      throw;
    }
    fVersioned.erase(Table);
    fLayouts.erase(Table);
  }

  std::vector<TRecordValues> ReadRecords(const std::string& Table,
                                         const std::vector<TColumnDef>& Columns,
                                         std::optional<int64_t> From, bool Forward,
                                         int32_t Limit) override {
    std::string sql = "SELECT rowid, " + SelectList(Columns) + " FROM " + QuoteIdent(Table);
    if (From) sql += Forward ? " WHERE rowid > ?2" : " WHERE rowid < ?2";
    sql += Forward ? " ORDER BY rowid LIMIT ?1" : " ORDER BY rowid DESC LIMIT ?1";
    TStatement s(*fC, sql);
    s.BindInt(1, Limit);
    if (From) s.BindInt(2, *From);
    std::vector<TRecordValues> out;
    out.reserve(static_cast<size_t>(std::clamp(Limit, 0, 4096)));
    const std::string what = Format("Cannot read table %s in database %s", Table, fC->Name);
    TPieces pieces;
    while (s.Step(what)) {
      out.emplace_back().Key = sqlite3_column_int64(*s, 0);
      ColumnValues(s, Columns, 1, out.back(), &pieces);
    }
    return out;
  }

  bool ReadRecord(const std::string& Table, const std::vector<TColumnDef>& Columns, int64_t Key,
                  TRecordValues& Out, bool ForEdit) override {
    if (!ForEdit) return ReadValues(Table, Columns, Key, Out);
    // Values and version in one snapshot. For a table without the hidden version: the commit
    // counter first (a commit between the reads looks like a change, never the other way
    // round), then the hash of the record's blobs, so that a post can tell whether they changed
    // since.
    const std::string what = Format("Cannot read table %s in database %s", Table, fC->Name);
    Exec(*fC, "BEGIN", what);
    try {
      const bool versioned = Versioned(Table);
      const std::string counter = versioned ? std::string() : DataVersion();
      bool found = ReadValues(Table, Columns, Key, Out);
      if (found) {
        const std::string cheap = VersionOf(Table, Key);
        Out.Version = versioned ? cheap : counter + HashOf(Table, Key) + cheap;
      }
      Exec(*fC, "COMMIT", what);
      return found;
    } catch (...) {
      sqlite3_exec(fC->Db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  // Counting reads every page of the table: through a memory map, which makes it about three
  // times as fast as reading page by page. Only for the count: a read error of a mapped file
  // cannot be reported, it ends the process, so nothing else (a post, a recording) runs with
  // the map.
  int64_t CountRecords(const std::string& Table, std::optional<int64_t> Before) override {
    const std::string what = Format("Cannot read table %s in database %s", Table, fC->Name);
    Exec(*fC, Format("PRAGMA mmap_size = %lld", static_cast<long long>(kCountMap)), what);
    try {
      TStatement s(
          *fC, "SELECT count(*) FROM " + QuoteIdent(Table) + (Before ? " WHERE rowid < ?1" : ""));
      if (Before) s.BindInt(1, *Before);
      const int64_t n = s.Step(what) ? sqlite3_column_int64(*s, 0) : 0;
      s.Reset();
      Exec(*fC, "PRAGMA mmap_size = 0", what);
      return n;
    } catch (...) {
      sqlite3_exec(fC->Db, "PRAGMA mmap_size = 0", nullptr, nullptr, nullptr);
      throw;
    }
  }

  std::unique_ptr<TBlobReader> OpenBlob(const std::string& Table, const std::string& Column,
                                        int64_t Key) override {
    TStatement s(*fC, "SELECT typeof(" + QuoteIdent(Column) + ") FROM " + QuoteIdent(Table) +
                          " WHERE rowid = ?1");
    s.BindInt(1, Key);
    if (!s.Step(Where()))
      throw Exception(
          Format("Cannot read field %s: the record no longer exists in table %s", Column, Table));
    if (s.Text(0) == "null") return std::make_unique<TEmptyBlobReader>();
    return std::make_unique<TSQLiteBlobReader>(fC, Table, Column, Key);
  }

  // The commit counter belongs to this connection; the hash and the values stay comparable.
  std::string LastingVersion(const std::string& Version) override {
    const TVersion v(Version);
    return v.Hash.empty() ? v.Cheap : "h" + v.Hash + ";" + v.Cheap;
  }

  int64_t WriteRecord(const std::string& Table, std::optional<int64_t> Key,
                      const std::vector<TColumnWrite>& Changes,
                      const std::string& Version) override {
    const std::string what = PostWhat(Table, fC->Name);
    CheckWritable(fReadOnly, what);
    Exec(*fC, "BEGIN IMMEDIATE", what);
    try {
      if (Key) {
        const std::string now = VersionOf(Table, *Key);
        if (now.empty())
          throw Exception(what + ": " + kRecordDeleted + " (the record no longer exists)");
        if (!Version.empty() && !Unchanged(Table, *Key, TVersion(Version), now))
          throw Exception(what + ": " + kRecordChanged);
      }
      const int64_t key = WriteInTransaction(Table, Key, Changes, what);
      Exec(*fC, "COMMIT", what);
      return key;
    } catch (...) {
      sqlite3_exec(fC->Db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  }

  void DeleteRecord(const std::string& Table, int64_t Key) override {
    const std::string what = DeleteWhat(Table, fC->Name);
    CheckWritable(fReadOnly, what);
    TStatement s(*fC, "DELETE FROM " + QuoteIdent(Table) + " WHERE rowid = ?1");
    s.BindInt(1, Key);
    fC->BlobWrites++;
    s.Step(what);
  }

 private:
  std::string Where() const { return Format("Cannot read database %s", fC->Name); }

  // The select list of a record's values: scalar columns as they are; for a blob column two
  // values: length() (NULL for NULL; characters of a text value up to its first NUL, else
  // bytes; it reads no content), then the value itself when that is at most kSmallBlob, else
  // for a text value its length in bytes (and NULL for a blob). Each costs about what reading
  // the column does: no type names compared, no copy made.
  static std::string SelectList(const std::vector<TColumnDef>& Columns) {
    std::string sql;
    for (size_t i = 0; i < Columns.size(); ++i) {
      const std::string q = QuoteIdent(Columns[i].Name);
      if (i) sql += ", ";
      sql += Columns[i].DataType == ftBlob
                 ? "length(" + q + "), CASE WHEN length(" + q +
                       ") <= " + std::to_string(kSmallBlob) + " THEN " + q + " WHEN typeof(" + q +
                       ") = 'text' THEN length(CAST(" + q + " AS BLOB)) END"
                 : q;
    }
    return Columns.empty() ? "1" : sql;
  }

  // Pieces of memory that the small blob values of one read of many records share, so that a
  // record costs no allocation of its own for them. A piece lives while a value in it does;
  // a data set's window holds a bounded number of records, so a bounded number of pieces.
  struct TPieces {
    static constexpr size_t kPiece = size_t{64} * 1024;
    std::shared_ptr<char[]> Piece;
    size_t Used = 0, Room = 0;
    THeldBytes Hold(const void* Data, size_t Size) {
      if (!Piece || Size > Room - Used) {
        Room = std::max(kPiece, Size);
        Piece = std::make_shared_for_overwrite<char[]>(Room);
        Used = 0;
      }
      char* at = Piece.get() + Used;
      if (Size) std::memcpy(at, Data, Size);
      Used += Size;
      return THeldBytes{Piece, at, Size};
    }
  };

  // The values of a row of a SelectList query, its first value at column First; small blob
  // values go into Pieces (nullptr: each into a piece of its own).
  static void ColumnValues(TStatement& S, const std::vector<TColumnDef>& Columns, int First,
                           TRecordValues& Out, TPieces* Pieces = nullptr) {
    Out.Values.assign(Columns.size(), TColumnValue{});
    for (size_t i = 0, col = static_cast<size_t>(First); i < Columns.size(); ++i, ++col) {
      const int c = static_cast<int>(col);
      TColumnValue& v = Out.Values[i];
      if (Columns[i].DataType == ftBlob) {
        ++col;
        if (sqlite3_column_type(*S, c) == SQLITE_NULL) continue;  // NULL: size -1
        const int64_t length = sqlite3_column_int64(*S, c);
        const int value = sqlite3_column_type(*S, c + 1);
        if (length > kSmallBlob) {
          // A large value: a text's size in bytes came; a blob's is its length.
          v.BlobSize = value == SQLITE_INTEGER ? sqlite3_column_int64(*S, c + 1) : length;
        } else if (value == SQLITE_BLOB || value == SQLITE_TEXT) {
          // The value itself (a text's bytes as they are stored; it may be longer than its
          // length says, which ends at a NUL). It comes with the record when it is small.
          const void* p = sqlite3_column_blob(*S, c + 1);
          const auto n = static_cast<size_t>(sqlite3_column_bytes(*S, c + 1));
          v.BlobSize = static_cast<int64_t>(n);
          if (n <= size_t{kSmallBlob})
            v.SmallBlob = Pieces ? Pieces->Hold(p, n) : THeldBytes::Copy(p, n);
        } else {
          // A number: measured as its text, the form a read of it gives.
          v.BlobSize = sqlite3_column_bytes(*S, c + 1);
        }
      } else if (sqlite3_column_type(*S, c) != SQLITE_NULL) {
        v.Value = S.Text(c);
      }
    }
  }

  bool ReadValues(const std::string& Table, const std::vector<TColumnDef>& Columns, int64_t Key,
                  TRecordValues& Out) {
    TStatement s(
        *fC, "SELECT " + SelectList(Columns) + " FROM " + QuoteIdent(Table) + " WHERE rowid = ?1");
    s.BindInt(1, Key);
    if (!s.Step(Format("Cannot read table %s in database %s", Table, fC->Name))) return false;
    Out.Key = Key;
    Out.Version.clear();
    ColumnValues(s, Columns, 0, Out);
    return true;
  }

  // The table's columns, read once (tables are not altered while open; CreateTable forgets).
  const std::vector<TColumnDef>& Layout(const std::string& Table) {
    auto it = fLayouts.find(Table);
    if (it == fLayouts.end()) it = fLayouts.emplace(Table, Columns(Table)).first;
    return it->second;
  }

  void Connect(const std::string& Name, int Flags, const TEngineOptions& O) {
    int rc = sqlite3_open_v2(Name.c_str(), &fC->Db, Flags, nullptr);
    if (rc != SQLITE_OK) Fail(fC->Db, rc, Format("Cannot open database %s", fC->Name), fC.get());
    sqlite3_extended_result_codes(fC->Db, 1);
    sqlite3_busy_timeout(fC->Db, O.BusyTimeoutMS);
  }

  // A version as ReadRecord wrote it for an edit: "d<commit counter>;" and "h<hash>;" (tables
  // without the hidden version), then the cheap part from VersionOf.
  struct TVersion {
    std::string Counter, Hash, Cheap;
    explicit TVersion(const std::string& V) {
      size_t at = 0;
      for (std::string* field : {&Counter, &Hash}) {
        const char tag = field == &Counter ? 'd' : 'h';
        const size_t end = V.find(';', at);
        if (at < V.size() && V[at] == tag && end != std::string::npos) {
          *field = V.substr(at + 1, end - at - 1);
          at = end + 1;
        }
      }
      Cheap = V.substr(at);
    }
  };

  // Whether the record Key, whose cheap version is now Now, is still as Was says. Runs under
  // the write lock.
  bool Unchanged(const std::string& Table, int64_t Key, const TVersion& Was,
                 const std::string& Now) {
    if (Now != Was.Cheap) return false;
    if (Was.Hash.empty()) return true;
    // Without a counter (a lasting version) the hash alone decides.
    if (!Was.Counter.empty() && "d" + Was.Counter + ";" == DataVersion()) return true;
    return "h" + Was.Hash + ";" == HashOf(Table, Key);
  }

  // Whether Table carries the hidden version column (cached: tables are not altered). Only a
  // table this engine created does: the column together with the trigger that renews it. A
  // column of that name in another tool's table is that table's own, shown and left alone.
  bool Versioned(const std::string& Table) {
    auto it = fVersioned.find(Table);
    if (it != fVersioned.end()) return it->second;
    TStatement s(*fC,
                 "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2 AND EXISTS (SELECT 1 FROM "
                 "sqlite_schema WHERE type = 'trigger' AND name = ?3 AND tbl_name = ?1 AND "
                 "sql LIKE '%randomblob(8)%')");
    s.Bind(1, Table);
    s.Bind(2, std::string(kVersionColumn));
    s.Bind(3, std::string(kVersionTrigger) + Table);
    const bool v = s.Step(Where());
    return fVersioned[Table] = v;
  }

  // "d<n>;": SQLite's counter of commits by other connections of this database.
  std::string DataVersion() {
    TStatement s(*fC, "PRAGMA data_version");
    if (!s.Step(Where())) return "d;";
    return Format("d%s;", s.Text(0));
  }

  // "h<hash>;" of every blob column of the record, read in pieces.
  std::string HashOf(const std::string& Table, int64_t Key) {
    THash h;
    std::vector<uint8_t> piece;
    for (const TColumnDef& c : Layout(Table)) {
      if (c.DataType != ftBlob) continue;
      TStatement s(*fC, "SELECT typeof(" + QuoteIdent(c.Name) + ") FROM " + QuoteIdent(Table) +
                            " WHERE rowid = ?1");
      s.BindInt(1, Key);
      if (!s.Step(Where()) || s.Text(0) == "null") {
        h.Add(reinterpret_cast<const uint8_t*>("N"), 1);
        continue;
      }
      TSQLiteBlobReader r(fC, Table, c.Name, Key);
      piece.resize(kHashPiece);
      for (int64_t pos = 0; pos < r.Size();) {
        const int32_t n = r.ReadAt(pos, piece.data(), kHashPiece);
        if (n <= 0) break;
        h.Add(piece.data(), static_cast<size_t>(n));
        pos += n;
      }
      h.Add(reinterpret_cast<const uint8_t*>("|"), 1);
    }
    return "h" + h.Text() + ";";
  }

  // Every scalar value and every blob's size of the record, as one text; "" when the record
  // does not exist.
  std::string VersionOf(const std::string& Table, int64_t Key) {
    std::string sql = Versioned(Table) ? "SELECT 1, " + QuoteIdent(kVersionColumn) : "SELECT 1";
    for (const TColumnDef& c : Layout(Table)) {
      const std::string q = QuoteIdent(c.Name);
      // length() of a blob reads its size from the record header, no content; a text value
      // stored there (short by nature) is measured in bytes through the cast.
      sql += c.DataType == ftBlob
                 ? ", CASE typeof(" + q + ") WHEN 'null' THEN NULL WHEN 'blob' THEN length(" + q +
                       ") ELSE length(CAST(" + q + " AS BLOB)) END"
                 : ", " + q;
    }
    sql += " FROM " + QuoteIdent(Table) + " WHERE rowid = ?1";
    TStatement s(*fC, sql);
    s.BindInt(1, Key);
    if (!s.Step(Format("Cannot read table %s in database %s", Table, fC->Name))) return "";
    std::string v = "r";
    for (int i = 1; i < sqlite3_column_count(*s); ++i) {
      if (sqlite3_column_type(*s, i) == SQLITE_NULL) {
        v += "|N";
      } else {
        const std::string t = s.Text(i);
        v += Format("|%d:", static_cast<int>(t.size())) + t;
      }
    }
    return v;
  }

  int64_t WriteInTransaction(const std::string& Table, std::optional<int64_t> Key,
                             const std::vector<TColumnWrite>& Changes, const std::string& What) {
    std::string sql;
    if (!Key) {
      sql = InsertSql(Table, Changes, '?');
    } else {
      if (Changes.empty()) return *Key;
      if (RewriteInPlace(Table, *Key, Changes, What)) return *Key;
      sql = UpdateSql(Table, Changes, '?');
      if (Versioned(Table)) sql += ", " + QuoteIdent(kVersionColumn) + " = randomblob(8)";
      sql += Format(" WHERE rowid = ?%d", static_cast<int>(Changes.size() + 1));
    }
    TStatement s(*fC, sql);
    std::vector<uint8_t> piece;
    std::vector<const TColumnWrite*> streamed;
    for (size_t i = 0; i < Changes.size(); ++i) {
      const TColumnWrite& c = Changes[i];
      const int p = static_cast<int>(i + 1);
      if (c.Column->DataType != ftBlob) {
        s.Bind(p, c.Value);
      } else if (!c.Blob) {
        s.Bind(p, std::nullopt);
      } else if (c.Blob->Size() <= kBindWhole) {
        piece.resize(static_cast<size_t>(c.Blob->Size()));
        if (!piece.empty()) c.Blob->ReadAt(0, piece.data(), static_cast<int32_t>(piece.size()));
        s.BindBlob(p, piece.data(), static_cast<int64_t>(piece.size()));
      } else {
        // Room first, content afterwards in pieces: the value never sits in memory whole.
        s.BindZeroBlob(p, c.Blob->Size());
        streamed.push_back(&c);
      }
      if (c.Column->DataType == ftBlob) fC->BlobWrites++;
    }
    if (Key) s.BindInt(static_cast<int>(Changes.size() + 1), *Key);
    s.Step(What);
    int64_t key = Key ? *Key : sqlite3_last_insert_rowid(fC->Db);
    if (Key && sqlite3_changes(fC->Db) == 0)
      throw Exception(What + ": " + kRecordDeleted + " (the record no longer exists)");
    for (const TColumnWrite* c : streamed) StreamBlob(Table, *c, key, What);
    return key;
  }

  // A post that only replaces large blobs by values of the same size writes the new bytes
  // over the old ones: an UPDATE would first write the whole value as zeros. Only where no
  // reader of this connection has the record open (an UPDATE expires such readers; a write in
  // place would let them read half old, half new). Answers whether it did.
  bool RewriteInPlace(const std::string& Table, int64_t Key,
                      const std::vector<TColumnWrite>& Changes, const std::string& What) {
    if (fC->Reading(Table, Key)) return false;
    std::string sql = "SELECT 1";
    for (const TColumnWrite& c : Changes) {
      if (c.Column->DataType != ftBlob || !c.Blob || c.Blob->Size() <= kBindWhole) return false;
      const std::string q = QuoteIdent(c.Column->Name);
      sql += Format(" AND typeof(%s) = 'blob' AND length(%s) = %lld", q, q,
                    static_cast<long long>(c.Blob->Size()));
    }
    const bool versioned = Versioned(Table);
    if (versioned) {
      const std::string v = QuoteIdent(kVersionColumn);
      sql += " AND typeof(" + v + ") = 'blob' AND length(" + v + ") = 8";
    }
    TStatement s(*fC, sql + " FROM " + QuoteIdent(Table) + " WHERE rowid = ?1");
    s.BindInt(1, Key);
    if (!s.Step(What) || sqlite3_column_int(*s, 0) != 1) return false;
    for (const TColumnWrite& c : Changes) {
      fC->BlobWrites++;
      StreamBlob(Table, c, Key, What);
    }
    if (versioned) {
      uint8_t stamp[8];
      sqlite3_randomness(sizeof stamp, stamp);
      WriteInPlace(Table, kVersionColumn, Key, What,
                   [&](sqlite3_blob* B) { return sqlite3_blob_write(B, stamp, sizeof stamp, 0); });
    }
    return true;
  }

  // Opens the value of Column in record Key for writing and hands it to Write.
  template <class F>
  void WriteInPlace(const std::string& Table, const std::string& Column, int64_t Key,
                    const std::string& What, F&& Write) {
    sqlite3_blob* b = nullptr;
    int rc = sqlite3_blob_open(fC->Db, "main", Table.c_str(), Column.c_str(), Key, 1, &b);
    if (rc != SQLITE_OK) {
      sqlite3_blob_close(b);
      Fail(fC->Db, rc, What, fC.get());
    }
    rc = Write(b);
    const int closed = sqlite3_blob_close(b);
    if (rc != SQLITE_OK) Fail(fC->Db, rc, What, fC.get());
    if (closed != SQLITE_OK) Fail(fC->Db, closed, What, fC.get());
  }

  void StreamBlob(const std::string& Table, const TColumnWrite& C, int64_t Key,
                  const std::string& What) {
    sqlite3_blob* b = nullptr;
    int rc = sqlite3_blob_open(fC->Db, "main", Table.c_str(), C.Column->Name.c_str(), Key, 1, &b);
    if (rc != SQLITE_OK) {
      sqlite3_blob_close(b);
      Fail(fC->Db, rc, What, fC.get());
    }
    std::vector<uint8_t> piece(kWritePiece);
    const int64_t size = C.Blob->Size();
    try {
      for (int64_t pos = 0; pos < size; pos += kWritePiece) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kWritePiece, size - pos));
        C.Blob->ReadAt(pos, piece.data(), n);
        rc = sqlite3_blob_write(b, piece.data(), n, static_cast<int>(pos));
        if (rc != SQLITE_OK) Fail(fC->Db, rc, What, fC.get());
      }
    } catch (...) {
      sqlite3_blob_close(b);
      throw;
    }
    rc = sqlite3_blob_close(b);
    if (rc != SQLITE_OK) Fail(fC->Db, rc, What, fC.get());
  }

  std::shared_ptr<TConnection> fC;
  bool fReadOnly = false;
  std::map<std::string, bool> fVersioned;
  std::map<std::string, std::vector<TColumnDef>> fLayouts;
};

}  // namespace

std::unique_ptr<TDBEngine> OpenSQLiteDatabase(const std::string& FileName,
                                              const TEngineOptions& Options) {
  return std::make_unique<TSQLiteEngine>(FileName, Options);
}

std::vector<std::string> SQLiteDatabaseFiles(const std::string& FileName) {
  std::vector<std::string> names{FileName};
  // SQLite names its journals after the file a link leads to.
  if (char* real = ::realpath(FileName.c_str(), nullptr)) {
    if (real != FileName) names.push_back(real);
    std::free(real);
  }
  std::vector<std::string> files;
  for (const auto& n : names)
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) files.push_back(n + suffix);
  return files;
}

}  // namespace fonora
