// SPDX-License-Identifier: MIT
// Takes kept on a PostgreSQL server while they are recorded (db/ServerTake.h), on a libpq
// connection of their own: the recording's pieces commit on it without touching the data set's
// connection, and it holds the take's session advisory lock until it ends. Every value is
// bound; the table fonora_takes is made on first use and open to every role of the database.
// A listener follows a take on a connection of its own too, and hears how it ended through the
// channel fonora_takes.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "db/ServerTake.h"
#include "db/engines/EngineKit.h"
#include "db/engines/PostgreSQLLibrary.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

constexpr const char* kTable = "fonora_takes";
// The advisory lock of a take: this class id in the high half, the object's oid in the low.
constexpr int64_t kLockClass = int64_t(0x464F4E4F) << 32;

std::string LockKey(const std::string& Object) {
  return std::to_string(kLockClass |
                        static_cast<int64_t>(std::strtoul(Object.c_str(), nullptr, 10)));
}

class TTakeConnection {
 public:
  explicit TTakeConnection(const std::string& Database)
      : fName(MaskPostgreSQLPassword(Database, &fSecrets)) {
    const char* keys[] = {"connect_timeout", "dbname", nullptr};
    const char* values[] = {"10", Database.c_str(), nullptr};
    fConn = PQconnectdbParams(keys, values, 1);
    if (PQstatus(fConn) != CONNECTION_OK)
      throw Exception(ServerMessage(Format("Cannot connect to database %s", fName), Error()));
    Run("SET client_min_messages = warning");
  }
  ~TTakeConnection() { PQfinish(fConn); }
  TTakeConnection(const TTakeConnection&) = delete;
  TTakeConnection& operator=(const TTakeConnection&) = delete;

  PGconn* Conn() const { return fConn; }
  const std::string& Name() const { return fName; }
  std::string Error() const { return ScrubSecrets(PQerrorMessage(fConn), fSecrets); }

  // Runs Sql with text parameters; raises with What unless it succeeded. Answers the result,
  // which the caller clears.
  PGresult* Exec(const std::string& Sql, const std::vector<std::string>& Params,
                 const std::string& What = "", int ResultFormat = 0) {
    std::vector<const char*> values;
    values.reserve(Params.size());
    for (const auto& p : Params) values.push_back(p.c_str());
    PGresult* r = PQexecParams(fConn, Sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, ResultFormat);
    const auto st = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
      const std::string why = r && PQresultErrorMessage(r)[0]
                                  ? ScrubSecrets(PQresultErrorMessage(r), fSecrets)
                                  : Error();
      PQclear(r);
      throw Exception(ServerMessage(
          What.empty() ? Format("Cannot keep the take on the server of database %s", fName) : What,
          why));
    }
    return r;
  }
  void Run(const std::string& Sql, const std::vector<std::string>& Params = {}) {
    PQclear(Exec(Sql, Params));
  }
  std::string One(const std::string& Sql, const std::vector<std::string>& Params = {}) {
    PGresult* r = Exec(Sql, Params);
    std::string v = PQntuples(r) > 0 && !PQgetisnull(r, 0, 0) ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    return v;
  }
  void Rollback() { PQclear(PQexec(fConn, "ROLLBACK")); }

  // Runs Body in one transaction, committed when it returns.
  template <typename F>
  void Transaction(F&& Body) {
    Run("BEGIN");
    try {
      Body();
      Run("COMMIT");
    } catch (...) {
      Rollback();
      throw;
    }
  }

 private:
  std::string fName;
  TConnectionSecrets fSecrets;
  PGconn* fConn = nullptr;
};

// The table of takes in progress, made by the first recorder; two that make it at once meet in
// the catalogue, and the one that loses finds it made.
void EnsureTable(TTakeConnection& C) {
  if (!C.One("SELECT to_regclass($1)::text", {kTable}).empty()) return;
  try {
    C.Transaction([&] {
      C.Run(std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
            " (object oid PRIMARY KEY, table_name text NOT NULL, field text NOT NULL, "
            "record bigint, role text NOT NULL DEFAULT current_user, host text, process bigint, "
            "started timestamptz NOT NULL DEFAULT now(), last_piece timestamptz NOT NULL "
            "DEFAULT now(), bytes bigint NOT NULL DEFAULT 0, description text)");
      C.Run(std::string("GRANT SELECT, INSERT, UPDATE, DELETE ON ") + kTable + " TO PUBLIC");
    });
  } catch (const Exception&) {
    if (C.One("SELECT to_regclass($1)::text", {kTable}).empty()) throw;
  }
}

std::string HostName() {
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  return host;
}

class TPgServerTake : public TServerTake {
 public:
  TPgServerTake(std::unique_ptr<TTakeConnection> C, std::string Object)
      : fC(std::move(C)), fObject(std::move(Object)) {}
  ~TPgServerTake() override = default;

  const std::string& Object() const override { return fObject; }

  void WriteAt(int64_t Pos, const void* Data, int32_t Count) override {
    std::lock_guard<std::mutex> g(fLock);
    Check();
    fC->Transaction([&] {
      const int fd = Open(INV_WRITE);
      if (lo_lseek64(fC->Conn(), fd, Pos, SEEK_SET) != Pos ||
          lo_write(fC->Conn(), fd, static_cast<const char*>(Data), static_cast<size_t>(Count)) !=
              Count)
        Fail("Cannot write the take on the server");
      lo_close(fC->Conn(), fd);
      fC->Run(std::string("UPDATE ") + kTable +
                  " SET last_piece = now(), bytes = GREATEST(bytes, $2::bigint) "
                  "WHERE object = $1::oid",
              {fObject, std::to_string(Pos + Count)});
    });
  }

  void Truncate(int64_t Size) override {
    std::lock_guard<std::mutex> g(fLock);
    Check();
    fC->Transaction([&] {
      const int fd = Open(INV_WRITE);
      if (lo_truncate64(fC->Conn(), fd, Size) != 0) Fail("Cannot cut the take on the server");
      lo_close(fC->Conn(), fd);
      fC->Run(std::string("UPDATE ") + kTable + " SET bytes = $2::bigint WHERE object = $1::oid",
              {fObject, std::to_string(Size)});
    });
  }

  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    std::lock_guard<std::mutex> g(fLock);
    Check();
    // The bytes in binary form, as they are.
    PGresult* r = fC->Exec("SELECT lo_get($1::oid, $2::bigint, $3::int)",
                           {fObject, std::to_string(Pos), std::to_string(Count)}, "", 1);
    const int32_t n = std::min<int32_t>(Count, PQgetlength(r, 0, 0));
    if (n > 0) std::memcpy(Buffer, PQgetvalue(r, 0, 0), static_cast<size_t>(n));
    PQclear(r);
    return n;
  }

  int64_t Size() override {
    std::lock_guard<std::mutex> g(fLock);
    Check();
    int64_t size = 0;
    fC->Transaction([&] {
      const int fd = Open(INV_READ);
      size = lo_lseek64(fC->Conn(), fd, 0, SEEK_END);
      lo_close(fC->Conn(), fd);
    });
    if (size < 0) Fail("Cannot read the take on the server");
    return size;
  }

  bool Remove() override {
    std::lock_guard<std::mutex> g(fLock);
    Check();
    bool removed = false;
    fC->Transaction([&] {
      removed = !fC->One(std::string("DELETE FROM ") + kTable +
                             " WHERE object = $1::oid RETURNING object::text",
                         {fObject})
                     .empty();
      if (removed) {
        fC->Run("SELECT lo_unlink(m.oid) FROM pg_largeobject_metadata m WHERE m.oid = $1::oid",
                {fObject});
        fC->Run("SELECT pg_notify($1, 'removed ' || $2)", {kTable, fObject});
      }
    });
    fC.reset();
    return removed;
  }

  void Leave() override {
    std::lock_guard<std::mutex> g(fLock);
    fC.reset();
  }

 private:
  void Check() const {
    if (!fC) throw Exception("The take is no longer on the server's connection");
  }
  [[noreturn]] void Fail(const std::string& What) const {
    throw Exception(ServerMessage(Format("%s of database %s", What, fC->Name()), fC->Error()));
  }
  int Open(int Mode) {
    const int fd =
        lo_open(fC->Conn(), static_cast<Oid>(std::strtoul(fObject.c_str(), nullptr, 10)), Mode);
    if (fd < 0) Fail("Cannot open the take on the server");
    return fd;
  }

  std::mutex fLock;
  std::unique_ptr<TTakeConnection> fC;
  std::string fObject;
};

std::vector<TServerTakeRow> Rows(PGresult* R) {
  std::vector<TServerTakeRow> rows;
  for (int i = 0; i < PQntuples(R); ++i) {
    TServerTakeRow t;
    auto text = [&](int C) { return std::string(PQgetvalue(R, i, C)); };
    t.object = text(0), t.table = text(1), t.field = text(2);
    if (!PQgetisnull(R, i, 3)) t.key = std::strtoll(PQgetvalue(R, i, 3), nullptr, 10);
    t.role = text(4), t.host = text(5), t.process = std::strtoll(PQgetvalue(R, i, 6), nullptr, 10);
    t.started = text(7), t.lastPiece = text(8),
    t.bytes = std::strtoll(PQgetvalue(R, i, 9), nullptr, 10);
    t.description = text(10);
    rows.push_back(std::move(t));
  }
  return rows;
}

// Lets every role that may read Table read the take Object while it records (for listening):
// the table's owner and the roles the table grants SELECT to. The take's role owns the object,
// so it may always grant on it.
void GrantReaders(TTakeConnection& C, const std::string& Object, const std::string& Table) {
  PGresult* r = C.Exec(
      "SELECT DISTINCT CASE WHEN a.grantee = 0 THEN 'PUBLIC' ELSE quote_ident(g.rolname) END "
      "FROM pg_class c CROSS JOIN LATERAL aclexplode(coalesce(c.relacl, acldefault('r', "
      "c.relowner))) a LEFT JOIN pg_roles g ON g.oid = a.grantee WHERE c.oid = "
      "to_regclass(quote_ident($1)) AND (a.privilege_type = 'SELECT' OR a.grantee = c.relowner) "
      "AND (a.grantee = 0 OR g.rolname <> current_user)",
      {Table});
  std::string sql;
  for (int i = 0; i < PQntuples(r); ++i)
    sql += "GRANT SELECT ON LARGE OBJECT " + Object + " TO " + PQgetvalue(r, i, 0) + ";";
  PQclear(r);
  if (!sql.empty()) C.Run(sql);
}

// The SQLSTATE of a failed result ("" when there is none).
std::string StateOf(PGresult* R) {
  const char* s = R ? PQresultErrorField(R, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

constexpr const char* kColumns =
    "object::text, table_name, field, record, role, coalesce(host, ''), coalesce(process, 0), "
    "started::text, last_piece::text, bytes, coalesce(description, '')";

class TPgServerTakeListener : public TServerTakeListener {
 public:
  TPgServerTakeListener(std::unique_ptr<TTakeConnection> C, TServerTakeRow Row)
      : fC(std::move(C)), fRow(std::move(Row)) {}

  const TServerTakeRow& Row() const override { return fRow; }

  TServerTakeProgress Look() override {
    TServerTakeProgress p;
    if (fEnded) {
      p.state = *fEnded;
      p.committed = fCommitted;
      return p;
    }
    // The advisory lock of a bigint key shows as class id (high half), object id (low half).
    PGresult* r =
        fC->Exec(std::string("SELECT bytes, greatest(0, (extract(epoch FROM now() - last_piece) * "
                             "1000)::bigint), EXISTS (SELECT 1 FROM pg_locks l WHERE l.locktype = "
                             "'advisory' AND l.classid = $2::bigint::oid AND l.objid = $1::oid AND "
                             "l.objsubid = 1 AND l.granted)::text FROM ") +
                     kTable + " WHERE object = $1::oid",
                 {fRow.object, std::to_string(kLockClass >> 32)});
    if (PQntuples(r) == 1) {
      fCommitted = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
      p.ageMs = std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10);
      if (std::string(PQgetvalue(r, 0, 2)) != "true") fEnded = TServerTakeState::stRecorderGone;
    } else {
      fEnded = Notice();
      if (*fEnded == TServerTakeState::stPosted) fCommitted = PostedSize();
    }
    PQclear(r);
    p.state = fEnded.value_or(TServerTakeState::stRecording);
    p.committed = fCommitted;
    return p;
  }

  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    std::string sql = "SELECT lo_get($1::oid, $2::bigint, $3::int)";
    std::vector<std::string> params = {fRow.object, std::to_string(Pos), std::to_string(Count)};
    if (!fRecordValue.empty()) {
      // A bytea field holds the posted take: the record's value, by ranges.
      sql = "SELECT substring(" + fRecordValue + " FROM ($2::bigint + 1)::int FOR $3::int) FROM " +
            fRecordTable + " WHERE " + fRecordKey + " = $1::bigint";
      params[0] = fRow.key ? std::to_string(*fRow.key) : "0";
    }
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& v : params) values.push_back(v.c_str());
    PGresult* r = PQexecParams(fC->Conn(), sql.c_str(), static_cast<int>(values.size()), nullptr,
                               values.data(), nullptr, nullptr, 1);
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
      const std::string state = StateOf(r), why = PQresultErrorMessage(r);
      PQclear(r);
      // The object went (a removal, or a post into a bytea field): nothing more to read.
      if (state == "42704") return 0;
      throw Exception(ServerMessage(
          Format("Cannot read the take in progress of database %s", fC->Name()), why));
    }
    int32_t n = 0;
    if (PQntuples(r) == 1 && !PQgetisnull(r, 0, 0)) {
      n = std::min<int32_t>(Count, PQgetlength(r, 0, 0));
      if (n > 0) std::memcpy(Buffer, PQgetvalue(r, 0, 0), static_cast<size_t>(n));
    }
    PQclear(r);
    return n;
  }

 private:
  // How a take whose row is gone ended, by its notice: a post or a removal. The notice was
  // queued before the row's removal became visible, but reaches this connection only between
  // statements, so it is asked for a little while.
  TServerTakeState Notice() {
    const std::string posted = "posted " + fRow.object, removed = "removed " + fRow.object;
    for (int attempt = 0; attempt < 10; ++attempt) {
      PQclear(PQexec(fC->Conn(), "SELECT 1"));
      PQconsumeInput(fC->Conn());
      while (PGnotify* n = PQnotifies(fC->Conn())) {
        const std::string payload = n->extra ? n->extra : "";
        PQfreemem(n);
        if (payload == posted) return TServerTakeState::stPosted;
        if (payload == removed) return TServerTakeState::stRemoved;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return TServerTakeState::stRemoved;
  }

  // The posted file's size: the object's, which the record now points at, or the record's
  // value when a bytea field took a copy and the object went.
  int64_t PostedSize() {
    int64_t size = -1;
    try {
      fC->Transaction([&] {
        const int fd = lo_open(
            fC->Conn(), static_cast<Oid>(std::strtoul(fRow.object.c_str(), nullptr, 10)), INV_READ);
        if (fd < 0) throw Exception("");
        size = lo_lseek64(fC->Conn(), fd, 0, SEEK_END);
        lo_close(fC->Conn(), fd);
      });
    } catch (const Exception&) {
      // The object is gone: the value is in the record.
    }
    if (size >= 0) return size;
    if (!fRow.key) return fCommitted;
    const std::string key = fC->One(
        "SELECT quote_ident(a.attname) FROM pg_index i JOIN pg_attribute a ON a.attrelid = "
        "i.indrelid AND a.attnum = i.indkey[0] WHERE i.indrelid = to_regclass(quote_ident($1)) "
        "AND i.indisprimary AND i.indnatts = 1",
        {fRow.table});
    if (key.empty()) return fCommitted;
    fRecordTable = QuoteIdent(fRow.table);
    fRecordValue = QuoteIdent(fRow.field);
    fRecordKey = key;
    const std::string value = fC->One("SELECT octet_length(" + fRecordValue + ") FROM " +
                                          fRecordTable + " WHERE " + fRecordKey + " = $1::bigint",
                                      {std::to_string(*fRow.key)});
    return value.empty() ? fCommitted : std::strtoll(value.c_str(), nullptr, 10);
  }

  std::unique_ptr<TTakeConnection> fC;
  TServerTakeRow fRow;
  std::optional<TServerTakeState> fEnded;
  int64_t fCommitted = 0;
  // Set once a bytea field holds the posted take: its table, value and key, quoted.
  std::string fRecordTable, fRecordValue, fRecordKey;
};

}  // namespace

bool ServerTakesPossible(const std::string& Database) {
  return EngineNameOf(Database) == "postgresql";
}

std::unique_ptr<TServerTake> CreateServerTake(const std::string& Database,
                                              const TServerTakeRow& Row) {
  auto c = std::make_unique<TTakeConnection>(Database);
  EnsureTable(*c);
  std::string object;
  c->Transaction([&] {
    object = c->One("SELECT lo_create(0)::text");
    // The lock is the session's from here on and the readers' grants come with the row, so
    // the row is never seen without them.
    c->Run("SELECT pg_advisory_lock($1::bigint)", {LockKey(object)});
    GrantReaders(*c, object, Row.table);
    c->Run(std::string("INSERT INTO ") + kTable +
               " (object, table_name, field, record, host, process, description) VALUES ($1::oid, "
               "$2, $3, NULLIF($4, '')::bigint, $5, $6::bigint, $7)",
           {object, Row.table, Row.field, Row.key ? std::to_string(*Row.key) : "", HostName(),
            std::to_string(::getpid()), Row.description});
  });
  return std::make_unique<TPgServerTake>(std::move(c), object);
}

std::vector<TServerTakeRow> OrphanedServerTakes(const std::string& Database) {
  TTakeConnection c(Database);
  if (c.One("SELECT to_regclass($1)::text", {kTable}).empty()) return {};
  PGresult* r =
      c.Exec(std::string("SELECT ") + kColumns + " FROM " + kTable + " ORDER BY started", {});
  std::vector<TServerTakeRow> all = Rows(r);
  PQclear(r);
  std::vector<TServerTakeRow> orphans;
  for (auto& t : all) {
    // A lock this connection can take is held by no recorder; it is given back at once.
    if (c.One("SELECT pg_try_advisory_lock($1::bigint)::text", {LockKey(t.object)}) != "true")
      continue;
    c.Run("SELECT pg_advisory_unlock($1::bigint)", {LockKey(t.object)});
    orphans.push_back(std::move(t));
  }
  return orphans;
}

std::unique_ptr<TServerTake> AdoptServerTake(const std::string& Database,
                                             const std::string& Object) {
  auto c = std::make_unique<TTakeConnection>(Database);
  if (c->One("SELECT pg_try_advisory_lock($1::bigint)::text", {LockKey(Object)}) != "true")
    return nullptr;
  if (c->One(std::string("SELECT object::text FROM ") + kTable + " WHERE object = $1::oid",
             {Object})
          .empty())
    return nullptr;
  // The roles the table's readers are may read a take, but only its own role's side may remove
  // it: a role that could fetch it but not remove it would leave it for a second recovery.
  const std::string owner = c->One(
      "SELECT CASE WHEN pg_has_role(lomowner, 'MEMBER') THEN '' ELSE "
      "quote_ident(pg_get_userbyid(lomowner)) END FROM pg_largeobject_metadata WHERE oid = "
      "$1::oid",
      {Object});
  if (!owner.empty())
    throw Exception(
        Format("role %s may not remove it (its large object %s belongs to %s); the "
               "recording role, a member of it or a superuser stores it",
               c->One("SELECT quote_ident(current_user)"), Object, owner));
  return std::make_unique<TPgServerTake>(std::move(c), Object);
}

TServerTakeBound ServerTakeBound(const std::string& Database, const std::string& Table,
                                 const std::string& Field) {
  // A field's type does not change while a program runs: asked once per field.
  static std::mutex lock;
  static std::map<std::string, TServerTakeBound> known;
  const std::string id = Database + '\n' + Table + '\n' + Field;
  {
    std::lock_guard<std::mutex> g(lock);
    if (auto it = known.find(id); it != known.end()) return it->second;
  }
  TServerTakeBound bound;
  try {
    TTakeConnection c(Database);
    const std::string type = c.One(
        "SELECT t.typname FROM pg_attribute a JOIN pg_type t ON t.oid = a.atttypid WHERE "
        "a.attrelid = to_regclass(quote_ident($1)) AND a.attname = $2 AND NOT a.attisdropped",
        {Table, Field});
    if (type == "bytea")
      bound = {kPgMaxBytea, "the bytea field on the server (1 GiB)"};
    else if (type == "oid")
      bound = {kPgMaxLargeObject, "the large object on the server (4 TB)"};
  } catch (const Exception&) {
    return bound;  // the take's own start says what is wrong with the server
  }
  std::lock_guard<std::mutex> g(lock);
  return known[id] = bound;
}

std::vector<TServerTakeRow> ServerTakesInProgress(const std::string& Database,
                                                  const std::string& Table,
                                                  const std::string& Field, int64_t Key) {
  TTakeConnection c(Database);
  if (c.One("SELECT to_regclass($1)::text", {kTable}).empty()) return {};
  PGresult* r = c.Exec(std::string("SELECT ") + kColumns + " FROM " + kTable +
                           " WHERE table_name = $1 AND field = $2 AND record = $3::bigint ORDER "
                           "BY started DESC",
                       {Table, Field, std::to_string(Key)});
  std::vector<TServerTakeRow> rows = Rows(r);
  PQclear(r);
  return rows;
}

std::unique_ptr<TServerTakeListener> ListenToServerTake(const std::string& Database,
                                                        const std::string& Object) {
  auto c = std::make_unique<TTakeConnection>(Database);
  // Listening first: a notice of the take's end is not missed between the look and the end.
  c->Run(std::string("LISTEN ") + kTable);
  std::vector<TServerTakeRow> rows;
  if (!c->One("SELECT to_regclass($1)::text", {kTable}).empty()) {
    PGresult* r =
        c->Exec(std::string("SELECT ") + kColumns + " FROM " + kTable + " WHERE object = $1::oid",
                {Object});
    rows = Rows(r);
    PQclear(r);
  }
  if (rows.empty())
    throw Exception(Format("The take %s is not in progress on database %s", Object, c->Name()));
  PGresult* r = PQexecParams(c->Conn(), "SELECT lo_get($1::oid, 0, 1)", 1, nullptr,
                             std::vector<const char*>{Object.c_str()}.data(), nullptr, nullptr, 1);
  const std::string state = StateOf(r);
  PQclear(r);
  if (state == "42501") {
    const std::string owner = c->One(
        "SELECT quote_ident(pg_get_userbyid(lomowner)) FROM pg_largeobject_metadata "
        "WHERE oid = $1::oid",
        {Object});
    const std::string me = c->One("SELECT quote_ident(current_user)");
    throw Exception(Format(
        "Cannot listen to the take in progress of table %s: role %s may not read its large "
        "object %s (recorded by %s); a take may be heard by the roles that may read the table",
        rows[0].table, me, Object, owner.empty() ? rows[0].role : owner));
  }
  return std::make_unique<TPgServerTakeListener>(std::move(c), std::move(rows[0]));
}

}  // namespace fonora
