// SPDX-License-Identifier: MIT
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
// transaction, unless another row of the field still refers to it. The table's rights decide
// what a role may do with its objects: a new object is handed to the table's owner when the
// writer may act as the owner, and granted what the table grants. bytea columns of tables made by
// other tools are read by ranges too; a large bytea value is written through a large object that
// lives only within the posting transaction, so the client does not hold it whole either.
//
// Another user's change is recognised by the row's xmin, which every update renews: a write
// locks the row, compares, and refuses when it differs. Identifiers are always quoted and every
// value is bound, so nothing from outside becomes SQL text. The password never appears in a
// message: the database is named with it masked, and libpq's words are scrubbed of it.

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "db/DBEngine.h"
#include "db/LongStep.h"
#include "db/engines/EngineKit.h"
#include "db/engines/PostgreSQLLibrary.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

constexpr const char* kKeyColumn = "fonora_key";
// The table that keeps the database's id (TDBEngine::DatabaseId); no table of recordings.
constexpr const char* kIdTable = "fonora_database";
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
// Blob values up to this size come whole with their record.
constexpr int64_t kSmallBlob = 4096;

// The connection, shared with blob readers, which may read from another thread (playback)
// while the data set posts: every use holds Lock.
struct TConnection {
  PGconn* Conn = nullptr;
  std::string Name;            // masked
  std::string Setup;           // session settings, made again after a reconnect
  TConnectionSecrets Secrets;  // kept out of every message
  std::recursive_mutex Lock;
  // Raised whenever this connection replaces or deletes a blob value: a reader serving a
  // piece it fetched earlier fetches it again, so that it notices.
  std::atomic<uint64_t> BlobWrites{0};
  ~TConnection() {
    if (Conn) PQfinish(Conn);
  }

  static void Notice(void* Self, const char* Message) {
    const auto* c = static_cast<const TConnection*>(Self);
    std::fprintf(stderr, "%s\n",
                 ServerMessage(Format("Message from the server of database %s", c->Name),
                               c->Scrub(Message ? Message : ""))
                     .c_str());
  }

  std::string Scrub(std::string S) const {
    S = ScrubSecrets(S, Secrets);
    while (!S.empty() && (S.back() == '\n' || S.back() == ' ')) S.pop_back();
    return S;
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
      throw Exception(ServerMessage(Format("Cannot connect to database %s", Name), Error()));
    PGresult* r = PQexec(Conn, Setup.c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ok) throw Exception(ServerMessage(Format("Cannot connect to database %s", Name), Error()));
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
      throw Exception(ServerMessage(What, msg));
    }
  }
  ~TResult() { PQclear(fR); }
  // Hands the result over to the caller, who clears it.
  PGresult* Release() { return std::exchange(fR, nullptr); }
  TResult(const TResult&) = delete;
  TResult& operator=(const TResult&) = delete;
  int Rows() const { return PQntuples(fR); }
  bool Null(int R, int C) const { return PQgetisnull(fR, R, C) != 0; }
  std::string Text(int R, int C) const {
    return std::string(PQgetvalue(fR, R, C), static_cast<size_t>(PQgetlength(fR, R, C)));
  }
  int64_t Int(int R, int C) const { return std::strtoll(PQgetvalue(fR, R, C), nullptr, 10); }
  const char* Data(int R, int C) const { return PQgetvalue(fR, R, C); }
  int Length(int R, int C) const { return PQgetlength(fR, R, C); }

 private:
  PGresult* fR;
};

// Parameters of one statement: text values, or binary ones (bytea).
struct TParams {
  std::vector<std::string> Store;
  std::vector<const char*> Values;
  std::vector<int> Lengths, Formats;
  std::vector<bool> IsNull;
  void Text(const TDBValue& V) { Add(V, 0); }
  void Int(int64_t V) { Add(std::to_string(V), 0); }
  void Binary(std::string V) { Add(std::move(V), 1); }
  // Takes the value over: a bytea value may be as large as the recording.
  void Add(TDBValue V, int Format) {
    IsNull.push_back(!V);
    Store.push_back(V ? std::move(*V) : std::string());
    Formats.push_back(Format);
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

// A large object a row referred to before a write, and the field it was in.
struct TOldObject {
  std::string Column, Oid;
};

struct TTableInfo {
  std::string Key;  // the key column, quoted; the physical position when the table has none
  bool HasKey = false;
  std::string Refusal;  // why the table is read-only
  std::vector<TColumnDef> Columns;
  std::map<std::string, TBlobKind> Blobs;
  // What makes a new large object follow the table's rights: the statements to run on it, each
  // with "{}" where the object's oid goes (empty when this role owns the table and it grants
  // nothing to others).
  std::vector<std::string> Share;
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

// Whether this role may read the large object m (a row of pg_largeobject_metadata): as its owner
// or a member of the owner, through a grant to PUBLIC or to a role it is a member of, or with
// the server's privilege checks for large objects switched off. Superusers may read any.
constexpr const char* kLargeObjectReadable =
    "(pg_has_role(m.lomowner, 'USAGE') OR current_setting('lo_compat_privileges')::boolean OR "
    "EXISTS (SELECT 1 FROM aclexplode(m.lomacl) a WHERE a.privilege_type = 'SELECT' AND "
    "(a.grantee = 0 OR pg_has_role(a.grantee, 'USAGE'))))";

// The size of a stored blob without reading it; -1 for NULL, kBlobUnreadable for a large object
// that is gone or that this role may not read (reading it then says which).
std::string BlobSizeExpr(const std::string& Col, TBlobKind Kind) {
  if (Kind == bkBytea) return "coalesce(octet_length(" + Col + "), -1)";
  return "CASE WHEN " + Col + " IS NULL THEN -1 WHEN NOT EXISTS (SELECT 1 FROM " +
         "pg_largeobject_metadata m WHERE m.oid = " + Col + " AND " + kLargeObjectReadable +
         ") THEN " + std::to_string(kBlobUnreadable) + " ELSE lo_lseek64(lo_open(" + Col +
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
    if (const char* pw = std::getenv("PGPASSWORD")) fC->Secrets.Whole.push_back(pw);
    if (const std::string problem = ConnectionStringProblem(ConnectionString); !problem.empty())
      throw Exception(Format("Cannot open database %s: %s", fC->Name, problem));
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
    // The masked form that messages and listings show is no password to try.
    bool masked = false;
    const char* given = nullptr;  // the string's connect_timeout
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (std::strcmp(o->keyword, "password") == 0 && o->val && std::strcmp(o->val, "***") == 0)
        masked = true;
      if (std::strcmp(o->keyword, "connect_timeout") == 0 && o->val && *o->val) given = o->val;
    }
    const int givenTimeout = given ? std::atoi(given) : -1;
    PQconninfoFree(opts);
    if (masked)
      throw Exception(
          Format("Cannot open database %s: its password is ***, the mask that messages show in "
                 "place of a password; give the password itself (best through ~/.pgpass or "
                 "PGPASSWORD, and the string without it)",
                 fC->Name));
    // A server that accepts and never answers must not hold the caller for long: a connect
    // timeout unless one is given. A server or network that goes away while connected is
    // noticed by TCP keep-alives (first probe after 30 s idle, then every 10 s, given up after
    // 3) and by a user timeout (data unacknowledged for 30 s). Keywords in the string, which
    // come after these in an expanded dbname, override them; a Unix socket has none of them.
    const char* timeout = std::getenv("PGCONNECT_TIMEOUT");
    const char* keys[] = {
        "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
        "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
    const char* values[] = {timeout && *timeout ? timeout : "10",
                            "1",
                            "30",
                            "10",
                            "3",
                            "30000",
                            ConnectionString.c_str(),
                            nullptr};
    const int seconds = givenTimeout >= 0 ? givenTimeout : std::atoi(values[0]);
    Connect(keys, values, seconds);
    // The server's warnings (a connection it is about to end, say) are shown in the same form
    // as its errors, on the standard error stream, with no secret in them.
    PQsetNoticeProcessor(fC->Conn, &TConnection::Notice, fC.get());
    std::string setup = "SET client_min_messages = warning";
    if (O.BusyTimeoutMS > 0) setup += Format("; SET lock_timeout = %d", O.BusyTimeoutMS);
    if (O.ReadOnly) setup += "; SET default_transaction_read_only = on";
    fC->Setup = setup;
    Run(setup, nullptr, Format("Cannot open database %s", fC->Name));
  }

  const std::string& DatabaseName() const override { return fC->Name; }

  // The id lives in the table fonora_database (one row, readable by every role), made under an
  // advisory lock so that workstations that first write at once agree on one id.
  std::string DatabaseId() override {
    if (!fDatabaseId.empty()) return fDatabaseId;
    Guard g(*this);
    const std::string what = Format("Cannot read database %s", fC->Name);
    if (RelationOf(kIdTable) != 0) {
      TResult r(*fC,
                ExecRaw(*fC, std::string("SELECT id::text FROM ") + kIdTable + " LIMIT 1", nullptr),
                what);
      if (r.Rows() == 1) return fDatabaseId = r.Text(0, 0);
    }
    if (fReadOnly) return "";
    try {
      Run(std::string("BEGIN; SELECT pg_advisory_xact_lock(hashtext('") + kIdTable +
              "')); CREATE TABLE IF NOT EXISTS " + kIdTable +
              " (id uuid PRIMARY KEY DEFAULT gen_random_uuid()); GRANT SELECT ON " + kIdTable +
              " TO PUBLIC; INSERT INTO " + kIdTable +
              " (id) SELECT gen_random_uuid() WHERE NOT EXISTS (SELECT 1 FROM " + kIdTable + ")",
          nullptr, what);
      TResult r(*fC,
                ExecRaw(*fC, std::string("SELECT id::text FROM ") + kIdTable + " LIMIT 1", nullptr),
                what);
      Run("COMMIT", nullptr, what);
      fDatabaseId = r.Text(0, 0);
    } catch (const Exception&) {
      Rollback();  // a role that may not create it: the database keeps no id yet
    }
    return fDatabaseId;
  }
  bool ReadOnly() const override { return fReadOnly; }
  int64_t MaxBlobSize() const override { return kPgMaxLargeObject; }

  bool TableExists(const std::string& Table) override { return RelationOf(Table) != 0; }

  std::vector<std::string> Tables() override {
    Guard g(*this);
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = "
                      "c.relnamespace WHERE c.relkind IN ('r', 'p') AND pg_table_is_visible(c.oid) "
                      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') AND "
                      "c.relname <> 'fonora_database' ORDER BY 1",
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
    // Before a large object goes, the engine asks whether another row still refers to it. (One
    // simple query runs as one transaction.)
    for (const auto& c : Columns)
      if (c.DataType == ftBlob)
        sql += "; CREATE INDEX ON " + QuoteIdent(Table) + " (" + QuoteIdent(c.Name) + ")";
    Run(sql, nullptr, Format("Cannot create table %s in database %s", Table, fC->Name));
    fInfo.erase(Table);
    DatabaseId();  // the one who makes the team's table gives the database its id
  }

  std::vector<TRecordValues> ReadRecords(const std::string& Table,
                                         const std::vector<TColumnDef>& Columns,
                                         std::optional<int64_t> From, bool Forward,
                                         int32_t Limit) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    const std::string head = SelectRecords(t, Table, Columns) + " WHERE ";
    const std::string what = Format("Cannot read table %s in database %s", Table, fC->Name);
    std::vector<TRecordValues> out;
    if (t.HasKey) {
      TParams p;
      p.Int(Limit);
      std::string sql = head + (From ? t.Key + (Forward ? " > $2" : " < $2") : "true");
      if (From) p.Int(*From);
      sql += " ORDER BY " + t.Key + (Forward ? "" : " DESC") + " LIMIT $1";
      TResult r(*fC, ExecRaw(*fC, sql, &p), what);
      for (int i = 0; i < r.Rows(); ++i) RowValues(r, i, Columns, out.emplace_back());
      return out;
    }
    // No key: by physical position, a range of pages at a time (a TID range scan), the range
    // doubling while it holds too few records, up to the table's last page.
    const int64_t pages = PageCount(Table);
    // The pages [lo, hi) are read next; a backward walk starts with the page of From itself.
    const int64_t at = From ? *From >> 16 : Forward ? 0 : pages;
    for (int64_t span = 8, lo = at, hi = Forward ? at : at + 1;
         static_cast<int32_t>(out.size()) < Limit; span *= 2) {
      if (Forward ? lo > pages : hi <= 0) break;
      if (Forward)
        hi = lo + span;
      else
        lo = std::max<int64_t>(0, hi - span);
      TParams p;
      p.Int(Limit - static_cast<int32_t>(out.size()));
      const std::string after =
          out.empty() ? (From ? TidOf(*From) : std::string()) : TidOf(out.back().Key);
      std::string sql = head;
      if (Forward) {
        sql += after.empty() ? "ctid >= $2::tid" : "ctid > $2::tid";
        p.Text(after.empty() ? Format("(%lld,0)", static_cast<long long>(lo)) : after);
        sql += " AND ctid < $3::tid ORDER BY ctid LIMIT $1";
        p.Text(Format("(%lld,0)", static_cast<long long>(hi)));
      } else {
        sql += "ctid < $2::tid";
        p.Text(after.empty() ? Format("(%lld,0)", static_cast<long long>(hi)) : after);
        sql += " AND ctid >= $3::tid ORDER BY ctid DESC LIMIT $1";
        p.Text(Format("(%lld,0)", static_cast<long long>(lo)));
      }
      TResult r(*fC, ExecRaw(*fC, sql, &p), what);
      for (int i = 0; i < r.Rows(); ++i) RowValues(r, i, Columns, out.emplace_back());
      if (Forward)
        lo = hi;
      else
        hi = lo;
    }
    return out;
  }

  bool ReadRecord(const std::string& Table, const std::vector<TColumnDef>& Columns, int64_t Key,
                  TRecordValues& Out, bool ForEdit) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    const std::string sql = SelectRecords(t, Table, Columns) + " WHERE " + KeyMatch(t, 1);
    TParams p;
    p.Text(KeyValue(t, Key));
    TResult r(*fC, ExecRaw(*fC, sql, &p),
              Format("Cannot read table %s in database %s", Table, fC->Name));
    if (r.Rows() == 0) return false;
    RowValues(r, 0, Columns, Out);
    // The row's xmin: every update renews it.
    if (ForEdit) Out.Version = r.Text(0, 1);
    return true;
  }

  int64_t CountRecords(const std::string& Table, std::optional<int64_t> Before) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    std::string sql = "SELECT count(*) FROM " + QuoteIdent(Table);
    TParams p;
    if (Before) {
      sql += t.HasKey ? " WHERE " + t.Key + " < $1" : " WHERE ctid < $1::tid";
      p.Text(KeyValue(t, *Before));
    }
    TResult r(*fC, ExecRaw(*fC, sql, &p),
              Format("Cannot read table %s in database %s", Table, fC->Name));
    return r.Int(0, 0);
  }

  std::unique_ptr<TBlobReader> OpenBlob(const std::string& Table, const std::string& Column,
                                        int64_t Key) override {
    Guard g(*this);
    const TTableInfo& t = Info(Table, false);
    const TBlobKind kind = BlobKind(t, Column);
    const std::string q = QuoteIdent(Column);
    const std::string where = " FROM " + QuoteIdent(Table) + " WHERE " + KeyMatch(t, 1);
    TParams p;
    p.Text(KeyValue(t, Key));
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
    if (size == kBlobUnreadable) throw Exception(Unreadable(Table, Column, Key, r.Text(0, 1)));
    if (size <= 0) return std::make_unique<TEmptyBlobReader>();
    // A large object is read by its oid, a bytea value by its record, which must keep its
    // version: either way a value replaced meanwhile is noticed, never read half old, half new.
    if (kind == bkLargeObject)
      return std::make_unique<TPgBlobReader>(fC, "SELECT lo_get($1::oid, $2, $3::int)", Column,
                                             r.Text(0, 1), size, "");
    return std::make_unique<TPgBlobReader>(fC,
                                           "SELECT substring(" + q +
                                               " from $2::int + 1 for $3::int), xmin::text FROM " +
                                               QuoteIdent(Table) + " WHERE " + KeyMatch(t, 1),
                                           Column, KeyValue(t, Key), size, r.Text(0, 2),
                                           r.Text(0, 3) == "t" ? kCompressedPiece : kReadPiece);
  }

  int64_t WriteRecord(const std::string& Table, std::optional<int64_t> Key,
                      const std::vector<TColumnWrite>& Changes,
                      const std::string& Version) override {
    const std::string what = PostWhat(Table, fC->Name);
    int64_t total = 0;
    for (const TColumnWrite& c : Changes)
      if (c.Blob) total += c.Blob->Size();
    int64_t key = 0;
    WriteStep(Format("Posting the record to table %s", Table), Table, what, total,
              [&](const TTableInfo& T) {
                key = WriteInTransaction(T, Table, Key, Changes, Version, what);
                return true;
              });
    return key;
  }

  void DeleteRecord(const std::string& Table, int64_t Key) override {
    const std::string what = DeleteWhat(Table, fC->Name);
    WriteStep(Format("Deleting the record from table %s", Table), Table, what, 0,
              [&](const TTableInfo& T) {
                std::vector<TOldObject> old;
                if (!LockRow(T, Table, Key, nullptr, &old, what)) return false;  // gone already
                TParams p;
                p.Int(Key);
                Run("DELETE FROM " + QuoteIdent(Table) + " WHERE " + KeyExpr(T) + " = $1", &p,
                    what);
                fC->BlobWrites++;
                for (const auto& o : old) Unlink(Table, o, what);
                return true;
              });
  }

 private:
  // Runs Body in one write transaction on Table, as a long step: committed when Body answers
  // true, rolled back when it answers false or raises.
  void WriteStep(const std::string& Title, const std::string& Table, const std::string& What,
                 int64_t Total, const std::function<bool(const TTableInfo&)>& Body) {
    Step(Title, What, Total, [&] {
      Guard g(*this);
      const TTableInfo& t = Info(Table, false);
      CheckWritable(fReadOnly, What);
      if (!t.Refusal.empty()) throw Exception(What + ": " + t.Refusal);
      Begin(What);
      try {
        if (Body(t))
          Run("COMMIT", nullptr, What);
        else
          Rollback();
      } catch (...) {
        Rollback();
        throw;
      }
    });
  }

  // Connects without blocking, as a long step that Cancel ends; gives up after Seconds (0: no
  // limit), which libpq leaves to a caller that polls.
  void Connect(const char* const* Keys, const char* const* Values, int Seconds) {
    const std::string headline = Format("Cannot open database %s", fC->Name);
    std::atomic<bool> cancelled{false};
    TLongStep step;
    step.What = Format("Connecting to database %s", fC->Name);
    step.Cancel = [&cancelled] { cancelled = true; };
    fC->Conn = PQconnectStartParams(Keys, Values, 1);
    if (!fC->Conn) throw Exception(headline + ": out of memory");
    RunLongStep(step, [&] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
      PostgresPollingStatusType st = PGRES_POLLING_WRITING;
      while (st != PGRES_POLLING_OK && st != PGRES_POLLING_FAILED) {
        if (cancelled) throw Exception(headline + ": cancelled");
        if (Seconds > 0 && std::chrono::steady_clock::now() > deadline)
          throw Exception(ServerMessage(
              headline,
              Format("the server did not answer within %d s (connect_timeout)", Seconds)));
        pollfd p{PQsocket(fC->Conn),
                 static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int n = p.fd < 0 ? 1 : ::poll(&p, 1, 100);
        if (n > 0) st = PQconnectPoll(fC->Conn);
      }
    });
    if (PQstatus(fC->Conn) != CONNECTION_OK)
      throw Exception(ServerMessage(headline, fC->Scrub(PQerrorMessage(fC->Conn))));
  }

  // Runs Body as a long step (LongStep.h): perhaps on another thread, which then holds the
  // connection while the caller waits. Cancel asks the server to end the statement that runs;
  // a step cancelled so fails as "Headline: cancelled", its transaction rolled back.
  void Step(const std::string& Title, const std::string& Headline, int64_t Total,
            const std::function<void()>& Body) {
    struct TCancel {
      std::mutex Lock;
      PGcancel* Handle = nullptr;
      bool Asked = false;
      ~TCancel() {
        if (Handle) PQfreeCancel(Handle);
      }
    };
    auto cancel = std::make_shared<TCancel>();
    TLongStep step;
    step.What = Title;
    step.Total = Total;
    step.Cancel = [cancel] {
      std::lock_guard<std::mutex> l(cancel->Lock);
      cancel->Asked = true;
      char err[256];
      if (cancel->Handle) PQcancel(cancel->Handle, err, sizeof err);
    };
    try {
      RunLongStep(step, [&] {
        {
          Guard g(*this);  // connected again if it was lost: the handle names this backend
          std::lock_guard<std::mutex> l(cancel->Lock);
          if (cancel->Asked) throw Exception(Headline + ": cancelled");
          cancel->Handle = PQgetCancel(fC->Conn);
        }
        fStep = &step;
        try {
          Body();
        } catch (...) {
          fStep = nullptr;
          throw;
        }
        fStep = nullptr;
      });
    } catch (const Exception&) {
      std::lock_guard<std::mutex> l(cancel->Lock);
      if (cancel->Asked) throw Exception(Headline + ": cancelled; nothing was changed");
      throw;
    }
  }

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
                      "SELECT a.attname, t.typname, a.atttypmod, a.attnotnull, a.atthasdef OR "
                      "a.attidentity <> '' FROM pg_attribute a "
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
      d.HasDefault = c.Text(i, 4) == "t";
      if (kind != bkNone) info.Blobs[d.Name] = kind;
      info.Columns.push_back(d);
    }
    ReadRights(rel, Table, info);
    return fInfo[Table] = std::move(info);
  }

  // What this role may do with the table, and how a new large object comes to follow the
  // table's rights: it is handed to the table's owner when this role may act as the owner (a
  // member of the team's role that owns the table), so that every role that may change the table
  // as the owner may also replace or remove it; it is granted SELECT and UPDATE as the table
  // grants them, so that every role that may read the table may read it.
  void ReadRights(uint32_t Rel, const std::string& Table, TTableInfo& Info) {
    TParams p;
    p.Int(Rel);
    // Handing an object over takes acting as the owner (SET ROLE to it, from PostgreSQL 16 on a
    // right of its own) and its privileges (to grant on the object afterwards).
    const std::string actAsOwner =
        std::string("pg_has_role(c.relowner, 'USAGE') AND pg_has_role(c.relowner, '") +
        (PQserverVersion(fC->Conn) >= 160000 ? "SET" : "MEMBER") + "')";
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT quote_ident(o.rolname), c.relowner <> u.oid AND " + actAsOwner +
                          ", c.relowner = u.oid OR " + actAsOwner +
                          ", has_table_privilege(c.oid, 'INSERT') OR has_table_privilege(c.oid, "
                          "'UPDATE'), quote_ident(u.rolname) FROM pg_class c JOIN pg_roles o ON "
                          "o.oid = c.relowner JOIN pg_roles u ON u.rolname = current_user WHERE "
                          "c.oid = $1::oid",
                      &p),
              Where());
    if (r.Rows() != 1) return;
    const std::string owner = r.Text(0, 0);
    if (r.Text(0, 1) == "t") Info.Share.push_back("ALTER LARGE OBJECT {} OWNER TO " + owner);
    // A role outside the owner's keeps its objects, and lets the owner's side read them.
    if (r.Text(0, 2) != "t") Info.Share.push_back("GRANT SELECT ON LARGE OBJECT {} TO " + owner);
    if (r.Text(0, 3) != "t" && Info.Refusal.empty())
      Info.Refusal = Format(
          "role %s may read table %s but not change it: it has neither INSERT nor UPDATE on it",
          r.Text(0, 4), Table);
    TParams q;
    q.Int(Rel);
    TResult g(*fC,
              ExecRaw(*fC,
                      "SELECT a.privilege_type, CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE "
                      "quote_ident(g.rolname) END FROM pg_class c CROSS JOIN LATERAL "
                      "aclexplode(c.relacl) a LEFT JOIN pg_roles g ON g.oid = a.grantee WHERE "
                      "c.oid = $1::oid AND a.privilege_type IN ('SELECT', 'UPDATE') AND "
                      "a.grantee <> c.relowner ORDER BY 2, 1",
                      &q),
              Where());
    for (int i = 0; i < g.Rows(); ++i)
      Info.Share.push_back("GRANT " + g.Text(i, 0) + " ON LARGE OBJECT {} TO " + g.Text(i, 1));
  }

  // Why the large object Oid, which the field refers to, cannot be read: it is gone, or this
  // role may not read it.
  std::string Unreadable(const std::string& Table, const std::string& Column, int64_t Key,
                         const std::string& Oid) {
    TParams p;
    p.Text(Oid);
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT quote_ident(pg_get_userbyid(m.lomowner)), quote_ident(current_user) "
                      "FROM pg_largeobject_metadata m WHERE m.oid = $1::oid",
                      &p),
              Where());
    const std::string head = Format("Cannot read field %s of record %lld in table %s", Column,
                                    static_cast<long long>(Key), Table);
    if (r.Rows() == 0)
      return Format("%s: it refers to large object %s, which no longer exists in database %s", head,
                    Oid, fC->Name);
    return Format(
        "%s: role %s may not read its large object %s (owned by %s): the object's rights do not "
        "follow the table's; its owner or a superuser brings them in line (see "
        "docs/databases.md, \"Teams\")",
        head, r.Text(0, 1), Oid, r.Text(0, 0));
  }

  // Makes the new large object Oid follow the rights of the table T, in the posting transaction.
  // A role that may not hand it over or grant on it (rights changed since the table was read)
  // still posts: the object stays its own, and a reader is told whose it is.
  void Share(const TTableInfo& T, const std::string& Oid, const std::string& What) {
    if (T.Share.empty()) return;
    std::string sql;
    for (std::string statement : T.Share) {
      statement.replace(statement.find("{}"), 2, Oid);
      sql += statement + ";";
    }
    RunUnlessRefused(sql, What);
  }

  // Runs Sql in a savepoint of the transaction; a refusal for want of a right is undone and
  // passed over, any other failure raises.
  void RunUnlessRefused(const std::string& Sql, const std::string& What, TParams* P = nullptr) {
    Run("SAVEPOINT fonora_try", nullptr, What);
    PGresult* raw = ExecRaw(*fC, Sql, P);
    const char* state = raw ? PQresultErrorField(raw, PG_DIAG_SQLSTATE) : nullptr;
    if (state && std::strcmp(state, "42501") == 0) {  // insufficient privilege
      PQclear(raw);
      Run("ROLLBACK TO SAVEPOINT fonora_try", nullptr, What);
    } else {
      TResult r(*fC, raw, What);
    }
    Run("RELEASE SAVEPOINT fonora_try", nullptr, What);
  }

  // The key as a 64-bit number: the key column, or the physical position (page, item).
  static std::string KeyExpr(const TTableInfo& T) {
    if (T.HasKey) return T.Key;
    return "((ctid::text::point)[0]::bigint * 65536 + (ctid::text::point)[1]::bigint)";
  }

  // The condition that selects the record whose key is parameter N, and the key as that
  // parameter: the key column, or the physical position as a tid (a TID scan, not a scan of
  // the table).
  static std::string KeyMatch(const TTableInfo& T, int N) {
    return T.HasKey ? Format("%s = $%d", T.Key, N) : Format("ctid = $%d::tid", N);
  }
  static std::string KeyValue(const TTableInfo& T, int64_t Key) {
    return T.HasKey ? std::to_string(Key) : TidOf(Key);
  }
  static std::string TidOf(int64_t Key) {
    return Format("(%lld,%lld)", static_cast<long long>(Key >> 16),
                  static_cast<long long>(Key & 0xffff));
  }

  // The table's size in pages.
  int64_t PageCount(const std::string& Table) {
    TParams p;
    p.Int(RelationOf(Table));
    TResult r(*fC,
              ExecRaw(*fC,
                      "SELECT pg_relation_size($1::oid::regclass) / "
                      "current_setting('block_size')::bigint",
                      &p),
              Where());
    return r.Int(0, 0);
  }

  // "SELECT key, xmin, values... FROM table ..." (a WHERE to follow): scalar columns as text,
  // blob columns their size and, when it is at most kSmallBlob bytes, their whole value. A large
  // object's first kSmallBlob + 1 bytes are read once per row (a lateral subquery): they give
  // both, and only a larger object is asked its size as well.
  std::string SelectRecords(const TTableInfo& T, const std::string& Table,
                            const std::vector<TColumnDef>& Columns) {
    std::string sql = "SELECT " + KeyExpr(T) + ", xmin::text", from;
    const std::string small = std::to_string(kSmallBlob);
    for (size_t i = 0; i < Columns.size(); ++i) {
      const TColumnDef& c = Columns[i];
      const std::string q = QuoteIdent(c.Name);
      if (c.DataType != ftBlob) {
        sql += ", " + q + "::text";
      } else if (BlobKind(T, c.Name) == bkBytea) {
        sql += ", coalesce(octet_length(" + q + "), -1), CASE WHEN octet_length(" + q +
               ") <= " + small + " THEN " + q + " END";
      } else {
        // No head: NULL, or an object that is gone or that this role may not read. Whether it
        // is there and readable is a lookup per row (as NOT EXISTS the planner may hash the
        // whole catalogue of large objects first, which costs as many as the database holds).
        const std::string h = Format("fonora_head%d.h", static_cast<int>(i));
        sql += ", CASE WHEN " + q + " IS NULL THEN -1 WHEN " + h + " IS NULL THEN " +
               std::to_string(kBlobUnreadable) + " WHEN length(" + h + ") <= " + small +
               " THEN length(" + h + ") ELSE lo_lseek64(lo_open(" + q +
               ", x'40000'::int), 0, 2) END, CASE WHEN length(" + h + ") <= " + small + " THEN " +
               h + " END";
        from += Format(
            ", LATERAL (SELECT CASE WHEN %s IS NULL OR (SELECT m.oid FROM "
            "pg_largeobject_metadata m WHERE m.oid = %s AND %s) IS NULL THEN NULL ELSE "
            "lo_get(%s, 0, %d) END AS h) fonora_head%d",
            q, q, kLargeObjectReadable, q, static_cast<int>(kSmallBlob + 1), static_cast<int>(i));
      }
    }
    return sql + " FROM " + QuoteIdent(Table) + from;
  }

  // Row Row of a SelectRecords query.
  static void RowValues(const TResult& R, int Row, const std::vector<TColumnDef>& Columns,
                        TRecordValues& Out) {
    Out.Key = R.Int(Row, 0);
    Out.Version.clear();
    Out.Values.assign(Columns.size(), TColumnValue{});
    for (size_t i = 0, col = 2; i < Columns.size(); ++i, ++col) {
      const int c = static_cast<int>(col);
      TColumnValue& v = Out.Values[i];
      if (Columns[i].DataType == ftBlob) {
        v.BlobSize = R.Int(Row, c);
        ++col;
        if (R.Null(Row, c + 1)) continue;
        size_t n = 0;
        unsigned char* bytes =
            PQunescapeBytea(reinterpret_cast<const unsigned char*>(R.Data(Row, c + 1)), &n);
        if (!bytes) throw Exception("out of memory");
        // The bytes libpq made stay where they are, kept until the last holder lets go.
        std::shared_ptr<const void> owner(bytes,
                                          [](const void* P) { PQfreemem(const_cast<void*>(P)); });
        v.SmallBlob = THeldBytes{std::move(owner), reinterpret_cast<const char*>(bytes), n};
      } else if (!R.Null(Row, c)) {
        v.Value = R.Text(Row, c);
      }
    }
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
               const std::string* Version, std::vector<TOldObject>* Old, const std::string& What,
               const std::vector<TColumnWrite>* Only = nullptr) {
    std::string sql = "SELECT xmin::text";
    std::vector<std::string> los;
    for (const auto& blob : T.Blobs) {
      // A named copy: lambdas cannot capture structured bindings before clang 16.
      const std::string& name = blob.first;
      if (blob.second != bkLargeObject) continue;
      if (Only && std::none_of(Only->begin(), Only->end(),
                               [&](const TColumnWrite& W) { return W.Column->Name == name; }))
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
      if (!r.Null(0, static_cast<int>(i + 1)))
        Old->push_back({los[i], r.Text(0, static_cast<int>(i + 1))});
    return true;
  }

  // Removes the large object Oid that the field Column of Table referred to, unless a row of
  // that field still refers to it (a row copied by another tool shares its object), checked in
  // this transaction after the row's own change. A role that may change the table but not
  // remove the object (only its owner and the owner's members may) leaves it to its owner:
  // the post goes on, and the object, which no row refers to any more, is freed by the owner's
  // vacuumlo.
  void Unlink(const std::string& Table, const TOldObject& Old, const std::string& What) {
    TParams p;
    p.Text(Old.Oid);
    RunUnlessRefused(
        "SELECT lo_unlink(m.oid) FROM pg_largeobject_metadata m WHERE m.oid = "
        "$1::oid AND NOT EXISTS (SELECT 1 FROM " +
            QuoteIdent(Table) + " WHERE " + QuoteIdent(Old.Column) + " = $1::oid)",
        What, &p);
  }

  // Ends the registration of the take Object in this transaction (db/ServerTake.h): a take
  // whose row is gone was posted or removed already, and is not posted again. Its listeners
  // are told it was posted.
  void TakeServerObject(const std::string& Object, const std::string& What) {
    TParams p;
    p.Text(Object);
    TResult r(*fC, ExecRaw(*fC, "DELETE FROM fonora_takes WHERE object = $1::oid RETURNING 1", &p),
              What);
    if (r.Rows() == 0)
      throw Exception(What + ": the take on the server is gone (posted or removed already)");
    // Whoever listens to the take hears that it was posted, once this transaction commits.
    Run("SELECT pg_notify('fonora_takes', 'posted ' || $1)", &p, What);
  }

  // A new large object with the content of Blob, written in pieces; answers its oid.
  std::string WriteLargeObject(const TBlobSource& Blob, const std::string& What) {
    const Oid oid = lo_creat(fC->Conn, INV_READ | INV_WRITE);
    if (oid == InvalidOid) throw Exception(ServerMessage(What, fC->Error()));
    const int fd = lo_open(fC->Conn, oid, INV_WRITE);
    if (fd < 0) throw Exception(ServerMessage(What, fC->Error()));
    std::vector<char> piece(static_cast<size_t>(std::min<int64_t>(kPiece, Blob.Size())));
    for (int64_t pos = 0, size = Blob.Size(); pos < size; pos += kPiece) {
      const auto n = static_cast<int32_t>(std::min<int64_t>(kPiece, size - pos));
      Blob.ReadAt(pos, piece.data(), n);
      if (lo_write(fC->Conn, fd, piece.data(), static_cast<size_t>(n)) != n)
        throw Exception(ServerMessage(What, fC->Error()));
      if (fStep) fStep->Done += n;
    }
    if (lo_close(fC->Conn, fd) != 0) throw Exception(ServerMessage(What, fC->Error()));
    return std::to_string(oid);
  }

  int64_t WriteInTransaction(const TTableInfo& T, const std::string& Table,
                             std::optional<int64_t> Key, const std::vector<TColumnWrite>& Changes,
                             const std::string& Version, const std::string& What) {
    std::vector<TOldObject> old;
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
      } else if (const std::string taken = c.Blob->ServerObject(); !taken.empty()) {
        // A take recorded on the server: the record points at its object (a bytea field gets
        // its bytes copied here, on the server), and the take is no longer in progress.
        TakeServerObject(taken, What);
        if (BlobKind(T, c.Column->Name) == bkLargeObject) {
          Share(T, taken, What);
        } else {
          staged.push_back(taken);
          wrap[i] = "lo_get(%s::oid)";
        }
        p.Text(taken);
      } else if (BlobKind(T, c.Column->Name) == bkLargeObject) {
        const std::string oid = WriteLargeObject(*c.Blob, What);
        Share(T, oid, What);
        p.Text(oid);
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
    for (const auto& o : old) Unlink(Table, o, What);
    for (const auto& o : staged) Run("SELECT lo_unlink(" + o + "::oid)", nullptr, What);
    return Key ? *Key : r.Int(0, 0);
  }

  std::shared_ptr<TConnection> fC;
  bool fReadOnly;
  std::map<std::string, TTableInfo> fInfo;
  std::string fDatabaseId;
  TLongStep* fStep = nullptr;  // the step that runs, for its progress
};

}  // namespace

std::unique_ptr<TDBEngine> OpenPostgreSQLDatabase(const std::string& ConnectionString,
                                                  const TEngineOptions& Options) {
  return std::make_unique<TPostgreSQLEngine>(ConnectionString, Options);
}

}  // namespace fonora
