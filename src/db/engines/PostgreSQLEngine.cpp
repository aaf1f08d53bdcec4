// The PostgreSQL engine behind TDBEngine, over libpq. A database is named by a libpq connection
// URI (postgresql://..., postgres://...) or key=value string; host, port, user, password and SSL
// settings follow libpq's own rules (the string, the PG* variables, ~/.pgpass, sslmode).
//
// Records are addressed by the table's single integer primary key; CreateTable adds one
// ("fonora_key", an identity column) that the data set never sees. A table without such a key
// opens read-only, its records addressed by their physical position.
//
// Blob values are large objects, the row holding their oid: they travel in pieces both ways
// (lo_write while posting, lo_get by ranges while reading), so the client never holds a value
// whole, and a post that replaces or deletes a value unlinks the old object in the same
// transaction. bytea columns of tables made by other tools are read by ranges too; a large
// bytea value is written through a large object that lives only within the posting
// transaction, so the client does not hold it whole either.
//
// Another user's change is recognised by the row's xmin, which every update renews: a write
// locks the row, compares, and refuses when it differs. Identifiers are always quoted and every
// value is bound, so nothing from outside becomes SQL text. The password never appears in a
// message: the database is named with it masked, and libpq's words are scrubbed of it.
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "db/DBEngine.h"
#include "db/engines/EngineKit.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

constexpr const char* kKeyColumn = "fonora_key";
// Pieces in which blob values are written, per lo_write.
constexpr int32_t kPiece = 512 * 1024;
// Pieces in which a reader fetches a value, per lo_get (or substring of a bytea value). Larger
// pieces are slower, not faster: the server's cost per byte jumps past 64 KB. Reading one large
// object in turns with lo_read in 8000-byte pieces (bench_db_postgres, ReadTurns), 64 KB pieces
// moved 1.7-2.2 times as many bytes per second, 80 KB pieces 0.54 times, 112 KB 0.46 times,
// 256 KB 0.29 times, and 16 KB pieces 0.72-0.91 times.
constexpr int32_t kReadPiece = 64 * 1024;
// The same for a compressed bytea value: the server decompresses it from its start for every
// piece, so such a value is fetched in pieces this large (a 200 MB value in 50 fetches, not
// 3,000).
constexpr int32_t kCompressedPiece = 4 * 1024 * 1024;
// The largest large object PostgreSQL stores (4 TB); a bytea value holds at most 1 GB.
constexpr int64_t kMaxLargeObject = int64_t(4) << 40;

// The connection, shared with blob readers, which may read from another thread (playback)
// while the data set posts: every use holds Lock.
struct TConnection {
  PGconn* Conn = nullptr;
  std::string Name;                  // masked
  std::string Setup;                 // session settings, made again after a reconnect
  std::vector<std::string> Secrets;  // kept out of every message
  std::recursive_mutex Lock;
  // Raised whenever this connection replaces or deletes a blob value: a reader serving a
  // piece it fetched earlier fetches it again, so that it notices.
  std::atomic<uint64_t> BlobWrites{0};
  ~TConnection() {
    if (Conn) PQfinish(Conn);
  }

  std::string Scrub(std::string s) const {
    for (const auto& secret : Secrets) {
      if (secret.empty()) continue;
      for (size_t p; (p = s.find(secret)) != std::string::npos;) s.replace(p, secret.size(), "***");
    }
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }
  std::string Error() const {
    std::string e = Scrub(Conn ? PQerrorMessage(Conn) : "out of memory");
    if (Conn && PQstatus(Conn) == CONNECTION_BAD)
      e += " (the connection to the server was lost; the next operation connects again)";
    return e;
  }
  // A connection lost earlier is made again before it is used.
  void Ensure() {
    if (PQstatus(Conn) == CONNECTION_OK) return;
    PQreset(Conn);
    if (PQstatus(Conn) != CONNECTION_OK)
      throw Exception(Format("Cannot connect to database %s: %s", Name, Error()));
    PGresult* r = PQexec(Conn, Setup.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) throw Exception(Format("Cannot connect to database %s: %s", Name, Error()));
  }
};

// One result; raises with What and the server's words unless the command succeeded.
class TResult {
 public:
  TResult(TConnection& C, PGresult* R, const std::string& What) : fR(R) {
    const auto st = R ? PQresultStatus(R) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      std::string msg =
          R && PQresultErrorMessage(R)[0] ? C.Scrub(PQresultErrorMessage(R)) : C.Error();
      if (PQstatus(C.Conn) == CONNECTION_BAD && msg.find("connection") == std::string::npos)
        msg += " (the connection to the server was lost)";
      PQclear(R);
      throw Exception(Format("%s: %s", What, msg));
    }
  }
  ~TResult() { PQclear(fR); }
  // Hands the result over to the caller, who clears it.
  PGresult* Release() { return std::exchange(fR, nullptr); }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  int Rows() const { return PQntuples(fR); }
  bool Null(int r, int c) const { return PQgetisnull(fR, r, c) != 0; }
  std::string Text(int r, int c) const {
    return std::string(PQgetvalue(fR, r, c), static_cast<size_t>(PQgetlength(fR, r, c)));
  }
  int64_t Int(int r, int c) const { return std::strtoll(PQgetvalue(fR, r, c), nullptr, 10); }
  const char* Data(int r, int c) const { return PQgetvalue(fR, r, c); }
  int Length(int r, int c) const { return PQgetlength(fR, r, c); }

 private:
  PGresult* fR;
};

// Parameters of one statement: text values, or binary ones (bytea).
struct TParams {
  std::vector<std::string> Store;
  std::vector<const char*> Values;
  std::vector<int> Lengths, Formats;
  std::vector<bool> IsNull;
  void Text(const TDBValue& v) { Add(v, 0); }
  void Int(int64_t v) { Add(std::to_string(v), 0); }
  void Binary(std::string v) { Add(std::move(v), 1); }
  // Takes the value over: a bytea value may be as large as the recording.
  void Add(TDBValue v, int format) {
    IsNull.push_back(!v);
    Store.push_back(v ? std::move(*v) : std::string());
    Formats.push_back(format);
  }
  int Count() const { return static_cast<int>(Store.size()); }
  void Freeze() {
    Values.clear(), Lengths.clear();
    for (size_t i = 0; i < Store.size(); ++i) {
      Values.push_back(IsNull[i] ? nullptr : Store[i].data());
      Lengths.push_back(static_cast<int>(Store[i].size()));
    }
  }
};

PGresult* ExecRaw(TConnection& C, const std::string& Sql, TParams* P, int ResultFormat = 0) {
  if (!P) return PQexec(C.Conn, Sql.c_str());
  P->Freeze();
  return PQexecParams(C.Conn, Sql.c_str(), P->Count(), nullptr, P->Values.data(), P->Lengths.data(),
                      P->Formats.data(), ResultFormat);
}

// How a blob column stores its value.
enum TBlobKind { bkNone, bkLargeObject, bkBytea };

struct TTableInfo {
  std::string Key;  // the key column, quoted; the physical position when the table has none
  bool HasKey = false;
  std::string Refusal;  // why the table is read-only
  std::vector<TColumnDef> Columns;
  std::map<std::string, TBlobKind> Blobs;
};

TFieldType TypeOf(const std::string& Type, int Typmod, int32_t& Size, TBlobKind& Blob) {
  Size = 0;
  Blob = bkNone;
  if (Type == "int2" || Type == "int4" || Type == "int8") return ftInteger;
  if (Type == "float4" || Type == "float8" || Type == "numeric") return ftFloat;
  if (Type == "oid") return Blob = bkLargeObject, ftBlob;
  if (Type == "bytea") return Blob = bkBytea, ftBlob;
  if ((Type == "varchar" || Type == "bpchar") && Typmod > 4) Size = Typmod - 4;
  return ftString;
}

const TDeclaredTypes kTypes = {"text", "varchar(%d)", "bigint", "double precision", "oid"};

// The size of a stored blob without reading it; -1 for NULL (and for an object that is gone).
std::string BlobSizeExpr(const std::string& Col, TBlobKind Kind) {
  if (Kind == bkBytea) return "coalesce(octet_length(" + Col + "), -1)";
  return "CASE WHEN " + Col + " IS NULL OR NOT EXISTS (SELECT 1 FROM pg_largeobject_metadata m " +
         "WHERE m.oid = " + Col + ") THEN -1 ELSE lo_lseek64(lo_open(" + Col +
         ", x'40000'::int), 0, 2) END";
}

// Reads a stored value by pieces. Sql answers the piece ($2: position, $3: length) of the value
// $1 names, and the version of what it was read from; a version other than Version (when
// given), or a large object that is gone, means the value was replaced meanwhile.
class TPgBlobReader : public TBlobReader {
 public:
  TPgBlobReader(std::shared_ptr<TConnection> C, std::string Sql, std::string Column,
                std::string Name, int64_t Size, std::string Version, int32_t Piece = kReadPiece)
      : fC(std::move(C)),
        fSql(std::move(Sql)),
        fColumn(std::move(Column)),
        fName(std::move(Name)),
        fSize(Size),
        fVersion(std::move(Version)),
        fPiece(Piece) {}
  int64_t Size() const override { return fSize; }

  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    if (Pos < 0 || Count < 0) throw Exception("Cannot read blob data at a negative position");
    if (Pos >= fSize || Count == 0) return 0;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, fSize - Pos));
    if (fC->BlobWrites.load() != fGeneration) fWindowSize = 0;
    int32_t done = 0;
    while (done < n) {
      const int64_t at = Pos + done;
      if (at < fWindowPos || at >= fWindowPos + fWindowSize) Fetch(at);
      const auto off = static_cast<size_t>(at - fWindowPos);
      const auto k = static_cast<int32_t>(std::min<int64_t>(n - done, fWindowSize - int64_t(off)));
      std::memcpy(static_cast<char*>(Buffer) + done, fWindowData + off, static_cast<size_t>(k));
      done += k;
    }
    return n;
  }

 private:
  // Reads the piece at Pos into the window: the playing side asks for small pieces in order.
  // The window is the fetch's result itself, served without another copy.
  void Fetch(int64_t Pos) {
    std::lock_guard<std::recursive_mutex> lock(fC->Lock);
    const std::string what = Format("Cannot read field %s in database %s", fColumn, fC->Name);
    const std::string changed =
        Format("The value of field %s changed while it was being read", fColumn);
    fC->Ensure();
    fGeneration = fC->BlobWrites.load();
    TParams p;
    p.Text(fName);
    p.Int(Pos);
    fWindowSize = 0;
    fResult.reset();
    p.Int(std::min<int64_t>(fPiece, fSize - Pos));
    PGresult* raw = ExecRaw(*fC, fSql, &p, 1);
    const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::strcmp(state, "42704") == 0) {  // the large object is gone
      PQclear(raw);
      throw Exception(changed);
    }
    TResult r(*fC, raw, what);
    if (r.Rows() != 1 || r.Null(0, 0) || r.Length(0, 0) == 0 ||
        (!fVersion.empty() && r.Text(0, 1) != fVersion))
      throw Exception(changed);
    fWindowData = r.Data(0, 0);
    fWindowSize = r.Length(0, 0);
    fWindowPos = Pos;
    fResult.reset(r.Release());
  }

  struct TClear {
    void operator()(PGresult* R) const { PQclear(R); }
  };

  std::shared_ptr<TConnection> fC;
  std::string fSql, fColumn, fName;
  int64_t fSize;
  std::string fVersion;
  int32_t fPiece;
  uint64_t fGeneration = 0;
  std::unique_ptr<PGresult, TClear> fResult;  // holds the window's bytes
  const char* fWindowData = nullptr;
  int64_t fWindowSize = 0;
  int64_t fWindowPos = 0;
};

class TEmptyBlobReader : public TBlobReader {
 public:
  int64_t Size() const override { return 0; }
  int32_t ReadAt(int64_t, void*, int32_t) override { return 0; }
};

class TPostgreSQLEngine : public TDBEngine {
 public:
  TPostgreSQLEngine(const std::string& ConnectionString, const TEngineOptions& O)
      : fC(std::make_shared<TConnection>()), fReadOnly(O.ReadOnly) {
    fC->Name = MaskPostgreSQLPassword(ConnectionString, &fC->Secrets);
    if (const char* pw = std::getenv("PGPASSWORD")) fC->Secrets.push_back(pw);
    // A string libpq does not accept is refused here, in words that hold no password.
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(ConnectionString.c_str(), &err);
    const std::string why = err ? fC->Scrub(err) : "out of memory";
    if (err) PQfreemem(err);
    if (!opts)
      throw Exception(
          Format("Cannot open database %s: not a connection string PostgreSQL "
                 "accepts: %s",
                 fC->Name, why));
    PQconninfoFree(opts);
    // A server that accepts and never answers must not hold the caller for long: a connect
    // timeout unless one is given. Keywords after an expanded dbname override it.
    const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {timeout && *timeout ? timeout : "10", ConnectionString.c_str(),
                            nullptr};
    fC->Conn = PQconnectdbParams(keys, values, 1);
    if (!fC->Conn || PQstatus(fC->Conn) != CONNECTION_OK)
      throw Exception(Format("Cannot open database %s: %s", fC->Name,
                             fC->Scrub(fC->Conn ? PQerrorMessage(fC->Conn) : "out of memory")));
    std::string setup = "SET client_min_messages = warning";
    if (O.BusyTimeoutMS > 0) setup += Format("; SET lock_timeout = %d", O.BusyTimeoutMS);
    if (O.ReadOnly) setup += "; SET default_transaction_read_only = on";
    fC->Setup = setup;
    Run(setup, nullptr, Format("Cannot open database %s", fC->Name));
  }

  const std::string& DatabaseName() const override { return fC->Name; }
  bool ReadOnly() const override { return fReadOnly; }
  int64_t MaxBlobSize() const override { return kMaxLargeObject; }

  bool TableExists(const std::string& Table) override { return RelationOf(Table) != 0; }

  std::vector<std::string> Tables() override {
    Guard g(*this);
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                      "c.relnamespace WHERE c.relkind IN ('r', 'p') AND pg_table_is_visible(c.oid) "
                      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') ORDER BY 1",
                      nullptr),
              Where());
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) out.push_back(r.Text(i, 0));
    return out;
  }

  std::vector<TColumnDef> Columns(const std::string& Table) override {
    return Info(Table, true).Columns;
  }

  std::string WriteRefusal(const std::string& Table) override {
    if (fReadOnly) return "the database is open read-only";
    return Info(Table, false).Refusal;
  }

  void CreateTable(const std::string& Table, const std::vector<TColumnDef>& Columns) override {
    if (Columns.empty()) throw Exception(Format("Cannot create table %s without fields", Table));
    Guard g(*this);
    std::string sql = "CREATE TABLE " + QuoteIdent(Table) + " (" + QuoteIdent(kKeyColumn) +
                      " bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY";
    for (const auto& c : Columns) {
      if (c.Name == kKeyColumn)
        throw Exception(
            Format("Cannot create table %s: the field name %s is reserved", Table, c.Name));
      sql += ", " + QuoteIdent(c.Name) + " " + DeclaredOfType(c, kTypes);
      if (c.Required) sql += " NOT NULL";
    }
    sql += ")";
    Run(sql, nullptr, Format("Cannot create table %s in database %s", Table, fC->Name));
    fInfo.erase(Table);
  }

  std::vector<int64_t> RecordKeys(const std::string& Table) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    TResult r(*fC,
              ExecRaw(*fC, "SELECT " + KeyExpr(t) + " FROM " + QuoteIdent(Table) + " ORDER BY 1",
                      nullptr),
              Format("Cannot read table %s in database %s", Table, fC->Name));
    std::vector<int64_t> keys;
    keys.reserve(static_cast<size_t>(r.Rows()));
    for (int i = 0; i < r.Rows(); ++i) keys.push_back(r.Int(i, 0));
    return keys;
  }

  bool ReadRecord(const std::string& Table, const std::vector<TColumnDef>& Columns, int64_t Key,
                  TRecordValues& Out) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    std::string sql = "SELECT xmin::text";
    for (const auto& c : Columns) {
      const std::string q = QuoteIdent(c.Name);
      sql += ", " + (c.DataType == ftBlob ? BlobSizeExpr(q, BlobKind(t, c.Name)) : q + "::text");
    }
    sql += " FROM " + QuoteIdent(Table) + " WHERE " + KeyExpr(t) + " = $1";
    TParams p;
    p.Int(Key);
    TResult r(*fC, ExecRaw(*fC, sql, &p),
              Format("Cannot read table %s in database %s", Table, fC->Name));
    if (r.Rows() == 0) return false;
    Out.Version = r.Text(0, 0);
    Out.Values.assign(Columns.size(), std::nullopt);
    Out.BlobSizes.assign(Columns.size(), -1);
    for (size_t i = 0; i < Columns.size(); ++i) {
      const int col = static_cast<int>(i + 1);
      if (Columns[i].DataType == ftBlob)
        Out.BlobSizes[i] = r.Int(0, col);
      else if (!r.Null(0, col))
        Out.Values[i] = r.Text(0, col);
    }
    return true;
  }

  std::unique_ptr<TBlobReader> OpenBlob(const std::string& Table, const std::string& Column,
                                        int64_t Key) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    const TBlobKind kind = BlobKind(t, Column);
    const std::string q = QuoteIdent(Column);
    const std::string where = " FROM " + QuoteIdent(Table) + " WHERE " + KeyExpr(t) + " = $1";
    TParams p;
    p.Int(Key);
    // Whether a bytea value is stored compressed (servers before 14 cannot tell: taken as
    // compressed).
    const std::string compressed = kind != bkBytea ? std::string("false")
                                   : PQserverVersion(fC->Conn) >= 140000
                                       ? "pg_column_compression(" + q + ") IS NOT NULL"
                                       : std::string("true");
    TResult r(*fC,
              // The oid of a large object as text; never a bytea value, which would come whole.
              ExecRaw(*fC,
                      "SELECT " + BlobSizeExpr(q, kind) + ", " +
                          (kind == bkLargeObject ? q + "::text" : std::string("NULL")) +
                          ", xmin::text, " + compressed + where,
                      &p),
              Where());
    if (r.Rows() == 0)
      throw Exception(
          Format("Cannot read field %s: the record no longer exists in table %s", Column, Table));
    const int64_t size = r.Int(0, 0);
    if (size <= 0) return std::make_unique<TEmptyBlobReader>();
    // A large object is read by its oid, a bytea value by its record, which must keep its
    // version: either way a value replaced meanwhile is noticed, never read half old, half new.
    if (kind == bkLargeObject)
      return std::make_unique<TPgBlobReader>(fC, "SELECT lo_get($1::oid, $2, $3::int)", Column,
                                             r.Text(0, 1), size, "");
    return std::make_unique<TPgBlobReader>(
        fC,
        "SELECT substring(" + q + " from $2::int + 1 for $3::int), xmin::text FROM " +
            QuoteIdent(Table) + " WHERE " + KeyExpr(t) + " = $1::bigint",
        Column, std::to_string(Key), size, r.Text(0, 2),
        r.Text(0, 3) == "t" ? kCompressedPiece : kReadPiece);
  }

  int64_t WriteRecord(const std::string& Table, std::optional<int64_t> Key,
                      const std::vector<TColumnWrite>& Changes,
                      const std::string& Version) override {
    const std::string what = PostWhat(Table, fC->Name);
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    CheckWritable(fReadOnly, what);
    if (!t.Refusal.empty()) throw Exception(what + ": " + t.Refusal);
    Begin(what);
    try {
      const int64_t key = WriteInTransaction(t, Table, Key, Changes, Version, what);
      Run("COMMIT", nullptr, what);
      return key;
    } catch (...) {
      Rollback();
      throw;
    }
  }

  void DeleteRecord(const std::string& Table, int64_t Key) override {
    const std::string what = DeleteWhat(Table, fC->Name);
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    CheckWritable(fReadOnly, what);
    if (!t.Refusal.empty()) throw Exception(what + ": " + t.Refusal);
    Begin(what);
    try {
      std::vector<std::string> old;
      if (!LockRow(t, Table, Key, nullptr, &old, what)) {
        Rollback();
        return;  // gone already
      }
      TParams p;
      p.Int(Key);
      Run("DELETE FROM " + QuoteIdent(Table) + " WHERE " + KeyExpr(t) + " = $1", &p, what);
      fC->BlobWrites++;
      for (const auto& o : old) Unlink(o, what);
      Run("COMMIT", nullptr, what);
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  // Holds the connection for one operation and connects again when it was lost.
  struct Guard {
    std::lock_guard<std::recursive_mutex> Lock;
    explicit Guard(TPostgreSQLEngine& E) : Lock(E.fC->Lock) { E.fC->Ensure(); }
  };

  std::string Where() const { return Format("Cannot read database %s", fC->Name); }

  uint32_t RelationOf(const std::string& Table) {
    Guard g(*this);
    TParams p;
    p.Text(Table);
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT c.oid FROM pg_class c WHERE c.relname = $1 AND c.relkind IN "
                      "('r', 'p') AND pg_table_is_visible(c.oid)",
                      &p),
              Where());
    return r.Rows() ? static_cast<uint32_t>(r.Int(0, 0)) : 0;
  }

  // What the engine knows of a table: read once per engine, again when Fresh.
  const TTableInfo& Info(const std::string& Table, bool Fresh) {
    auto it = fInfo.find(Table);
    if (it != fInfo.end() && !Fresh) return it->second;
    Guard g(*this);
    const uint32_t rel = RelationOf(Table);
    if (!rel) throw Exception(Format("Table %s does not exist in database %s", Table, fC->Name));
    TTableInfo info;
    TParams p;
    p.Int(rel);
    TResult k(*fC,
              ExecRaw(*fC,
                      "SELECT a.attname, t.typname FROM pg_index i JOIN pg_attribute a ON "
                      "a.attrelid = i.indrelid AND a.attnum = ANY (i.indkey) JOIN pg_type t ON "
                      "t.oid = a.atttypid WHERE i.indrelid = $1::oid AND i.indisprimary",
                      &p),
              Where());
    std::string keyName;
    if (k.Rows() == 1 &&
        (k.Text(0, 1) == "int2" || k.Text(0, 1) == "int4" || k.Text(0, 1) == "int8")) {
      keyName = k.Text(0, 0);
      info.Key = QuoteIdent(keyName);
      info.HasKey = true;
    } else {
      info.Key = "ctid";
      info.Refusal = Format(
          "table %s has no single integer primary key, so its records cannot be told apart "
          "safely; it is open read-only",
          Table);
    }
    TParams q;
    q.Int(rel);
    TResult c(*fC,
              ExecRaw(*fC,
                      "SELECT a.attname, t.typname, a.atttypmod, a.attnotnull FROM pg_attribute a "
                      "JOIN pg_type t ON t.oid = a.atttypid WHERE a.attrelid = $1::oid AND "
                      "a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                      &q),
              Where());
    for (int i = 0; i < c.Rows(); ++i) {
      TColumnDef d;
      d.Name = c.Text(i, 0);
      if (info.HasKey && d.Name == keyName) continue;
      TBlobKind kind;
      d.DataType = TypeOf(c.Text(i, 1), static_cast<int>(c.Int(i, 2)), d.Size, kind);
      d.Required = c.Text(i, 3) == "t";
      if (kind != bkNone) info.Blobs[d.Name] = kind;
      info.Columns.push_back(d);
    }
    return fInfo[Table] = std::move(info);
  }

  // The key as a 64-bit number: the key column, or the physical position (page, item).
  static std::string KeyExpr(const TTableInfo& T) {
    if (T.HasKey) return T.Key;
    return "((ctid::text::point)[0]::bigint * 65536 + (ctid::text::point)[1]::bigint)";
  }

  static TBlobKind BlobKind(const TTableInfo& T, const std::string& Column) {
    auto it = T.Blobs.find(Column);
    if (it == T.Blobs.end()) throw Exception(Format("Field %s is not a blob field", Column));
    return it->second;
  }

  void Run(const std::string& Sql, TParams* P, const std::string& What) {
    TResult r(*fC, ExecRaw(*fC, Sql, P), What);
  }
  void Begin(const std::string& What) { Run("BEGIN", nullptr, What); }
  void Rollback() {
    if (PQstatus(fC->Conn) != CONNECTION_OK) return;
    PQclear(PQexec(fC->Conn, "ROLLBACK"));
  }

  // Locks the record Key for this transaction; answers false when it is gone. Compares its
  // version with Version (when given) and collects the large objects the row refers to.
  bool LockRow(const TTableInfo& T, const std::string& Table, int64_t Key,
               const std::string* Version, std::vector<std::string>* Old, const std::string& What,
               const std::vector<TColumnWrite>* Only = nullptr) {
    std::string sql = "SELECT xmin::text";
    std::vector<std::string> los;
    for (const auto& blob : T.Blobs) {
      // A named copy: lambdas cannot capture structured bindings before clang 16.
      const std::string& name = blob.first;
      if (blob.second != bkLargeObject) continue;
      if (Only && std::none_of(Only->begin(), Only->end(),
                               [&](const TColumnWrite& w) { return w.Column->Name == name; }))
        continue;
      los.push_back(name);
      sql += ", " + QuoteIdent(name) + "::text";
    }
    sql += " FROM " + QuoteIdent(Table) + " WHERE " + KeyExpr(T) + " = $1 FOR UPDATE";
    TParams p;
    p.Int(Key);
    TResult r(*fC, ExecRaw(*fC, sql, &p), What);
    if (r.Rows() == 0) return false;
    if (Version && !Version->empty() && r.Text(0, 0) != *Version)
      throw Exception(What + ": " + kRecordChanged);
    for (size_t i = 0; i < los.size(); ++i)
      if (!r.Null(0, static_cast<int>(i + 1))) Old->push_back(r.Text(0, static_cast<int>(i + 1)));
    return true;
  }

  void Unlink(const std::string& Oid, const std::string& What) {
    TParams p;
    p.Text(Oid);
    Run("SELECT lo_unlink(m.oid) FROM pg_largeobject_metadata m WHERE m.oid = $1::oid", &p, What);
  }

  // A new large object with the content of Blob, written in pieces; answers its oid.
  std::string WriteLargeObject(const TBlobSource& Blob, const std::string& What) {
    const Oid oid = lo_creat(fC->Conn, INV_READ | INV_WRITE);
    if (oid == InvalidOid) throw Exception(What + ": " + fC->Error());
    const int fd = lo_open(fC->Conn, oid, INV_WRITE);
    if (fd < 0) throw Exception(What + ": " + fC->Error());
    std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(kPiece, Blob.Size())));
    for (int64_t pos = 0, size = Blob.Size(); pos < size; pos += kPiece) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(kPiece, size - pos));
      Blob.ReadAt(pos, piece.data(), n);
      if (lo_write(fC->Conn, fd, piece.data(), static_cast<size_t>(n)) != n)
        throw Exception(What + ": " + fC->Error());
    }
    if (lo_close(fC->Conn, fd) != 0) throw Exception(What + ": " + fC->Error());
    return std::to_string(oid);
  }

  int64_t WriteInTransaction(const TTableInfo& T, const std::string& Table,
                             std::optional<int64_t> Key, const std::vector<TColumnWrite>& Changes,
                             const std::string& Version, const std::string& What) {
    std::vector<std::string> old;
    if (Key && !LockRow(T, Table, *Key, &Version, &old, What, &Changes))
      throw Exception(What + ": " + kRecordDeleted + " (the record no longer exists)");
    if (Key && Changes.empty()) return *Key;
    TParams p;
    std::vector<std::string> wrap(Changes.size());
    std::vector<std::string> staged;
    for (size_t i = 0; i < Changes.size(); ++i) {
      const TColumnWrite& c = Changes[i];
      if (c.Column->DataType != ftBlob) {
        p.Text(c.Value);
      } else if (!c.Blob) {
        p.Text(std::nullopt);
      } else if (BlobKind(T, c.Column->Name) == bkLargeObject) {
        p.Text(WriteLargeObject(*c.Blob, What));
      } else if (c.Blob->Size() <= kPiece) {
        std::string bytes(static_cast<size_t>(c.Blob->Size()), '\0');
        if (!bytes.empty()) c.Blob->ReadAt(0, bytes.data(), static_cast<int32_t>(bytes.size()));
        p.Binary(std::move(bytes));
      } else {
        // A large bytea value cannot travel in pieces: it goes into a large object in pieces,
        // the server makes the value from that, and the object goes again in the same
        // transaction. The client never holds the value whole.
        staged.push_back(WriteLargeObject(*c.Blob, What));
        p.Text(staged.back());
        wrap[i] = "lo_get(%s::oid)";
      }
    }
    std::string sql;
    if (!Key) {
      if (!T.HasKey) throw Exception(What + ": " + T.Refusal);
      sql = InsertSql(Table, Changes, '$', wrap) + " RETURNING " + T.Key;
    } else {
      sql = UpdateSql(Table, Changes, '$', wrap) + " WHERE " + KeyExpr(T) +
            Format(" = $%d", p.Count() + 1);
      p.Int(*Key);
    }
    for (const TColumnWrite& c : Changes)
      if (c.Column->DataType == ftBlob) fC->BlobWrites++;
    TResult r(*fC, ExecRaw(*fC, sql, &p), What);
    for (const auto& o : old) Unlink(o, What);
    for (const auto& o : staged) Unlink(o, What);
    return Key ? *Key : r.Int(0, 0);
  }

  std::shared_ptr<TConnection> fC;
  bool fReadOnly;
  std::map<std::string, TTableInfo> fInfo;
};

}  // namespace

std::unique_ptr<TDBEngine> OpenPostgreSQLDatabase(const std::string& ConnectionString,
                                                  const TEngineOptions& Options) {
  return std::make_unique<TPostgreSQLEngine>(ConnectionString, Options);
}

}  // namespace fonora
