// SPDX-License-Identifier: MIT
// Takes kept on a PostgreSQL server while they are recorded (db/ServerTake.h), on a libpq
// connection of their own: the recording's pieces commit on it without touching the data set's
// connection, and it holds the take's session advisory lock until it ends. Every value is
// bound; the table fonora_takes is made on first use and open to every role of the database.
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "db/ServerTake.h"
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
      if (removed)
        fC->Run("SELECT lo_unlink(m.oid) FROM pg_largeobject_metadata m WHERE m.oid = $1::oid",
                {fObject});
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

constexpr const char* kColumns =
    "object::text, table_name, field, record, role, coalesce(host, ''), coalesce(process, 0), "
    "started::text, last_piece::text, bytes, coalesce(description, '')";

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
    c->Run(std::string("INSERT INTO ") + kTable +
               " (object, table_name, field, record, host, process, description) VALUES ($1::oid, "
               "$2, $3, NULLIF($4, '')::bigint, $5, $6::bigint, $7)",
           {object, Row.table, Row.field, Row.key ? std::to_string(*Row.key) : "", HostName(),
            std::to_string(::getpid()), Row.description});
  });
  c->Run("SELECT pg_advisory_lock($1::bigint)", {LockKey(object)});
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
  return std::make_unique<TPgServerTake>(std::move(c), Object);
}

}  // namespace fonora
