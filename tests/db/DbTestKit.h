// SPDX-License-Identifier: MIT
// A private directory per test (also the cache directory, so that spilled blob data lands
// there) and the demo table, on either engine: DbTest works on an SQLite file; DbEngineTest
// runs its cases once per engine. The PostgreSQL cases need the server that
// scripts/with-postgres starts (FONORA_TEST_PG); without it they are skipped. Each of them
// works in a schema of its own, so that every case starts from an empty database.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/DBTables.h"

namespace fonora::dbtest {

enum class TEngineKind { SQLite, PostgreSQL };

inline std::string EngineName(const ::testing::TestParamInfo<TEngineKind>& Info) {
  return Info.param == TEngineKind::SQLite ? "SQLite" : "PostgreSQL";
}

// Runs Sql on the test server as its superuser; answers the rows' first column joined by '|',
// or "error: ..." when it fails.
inline std::string PgQuery(const std::string& Conn, const std::string& Sql) {
  PGconn* c = PQconnectdb(Conn.c_str());
  std::string out;
  PQclear(PQexec(c, "SET client_min_messages = warning"));
  PGresult* r = PQexec(c, Sql.c_str());
  if (PQresultStatus(r) == PGRES_TUPLES_OK) {
    for (int i = 0; i < PQntuples(r); ++i) {
      if (i) out += "|";
      out.append(PQgetvalue(r, i, 0), static_cast<size_t>(PQgetlength(r, i, 0)));
    }
  } else if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    out = std::string("error: ") + PQerrorMessage(c);
  }
  PQclear(r);
  PQfinish(c);
  return out;
}

class DbTest : public ::testing::Test {
 protected:
  virtual TEngineKind Kind() const { return TEngineKind::SQLite; }
  bool Pg() const { return Kind() == TEngineKind::PostgreSQL; }

  void SetUp() override {
    char tmpl[] = "/tmp/fonora-db-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    ::setenv("XDG_CACHE_HOME", fDir.c_str(), 1);
    fPath = fDir + "/songs.db";
    if (Pg()) {
      const char* server = std::getenv("FONORA_TEST_PG");
      if (!server) GTEST_SKIP() << "no PostgreSQL server (run through scripts/with-postgres)";
      fServer = server;
      fSchema = "t_" + fDir.substr(fDir.rfind('-') + 1);
      for (char& c : fSchema) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      ASSERT_EQ(PgQuery(fServer, "CREATE SCHEMA \"" + fSchema + "\""), "");
      fPath = fServer + " options='-csearch_path=" + fSchema + "'";
    }
  }
  void TearDown() override {
    if (!fSchema.empty()) PgQuery(fServer, "DROP SCHEMA \"" + fSchema + "\" CASCADE");
    std::filesystem::remove_all(fDir);
  }

  // The engine's words for the record key and for a blob column's bytes in a query.
  std::string Key() const { return Pg() ? "fonora_key" : "rowid"; }
  std::string Bytes(const std::string& Column) const {
    return Pg() ? "lo_get(" + Column + ")" : Column;
  }

  // The demo's table: Name string 100, Info string 50, Voice blob.
  void CreateDemoTable(const std::string& Table = "db") {
    TTable t;
    t.SetDatabaseName(fPath);
    t.SetTableName(Table);
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Info", ftString, 50);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
  }

  std::unique_ptr<TTable> OpenTable(const std::string& Table = "db") {
    auto t = std::make_unique<TTable>();
    t->SetDatabaseName(fPath);
    t->SetTableName(Table);
    t->SetBusyTimeoutMS(200);
    t->Open();
    return t;
  }

  // Appends records named by Names, with Voice holding the name's bytes.
  void AddRecords(const std::vector<std::string>& Names) {
    auto t = OpenTable();
    for (const auto& n : Names) {
      t->Append();
      t->FieldByName("Name")->SetAsString(n);
      t->FieldByName("Voice")->SetAsString("voice of " + n);
      t->Post();
    }
  }

  // Runs Sql (a write) through a second, independent connection; "" or "error: ...".
  std::string Write(const std::string& Sql) {
    if (Pg()) return PgQuery(fPath, Sql);
    sqlite3* db = nullptr;
    sqlite3_open_v2(fPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, Sql.c_str(), nullptr, nullptr, &err);
    const std::string out = rc == SQLITE_OK ? "" : std::string("error: ") + (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
    return out;
  }

  // What a second, independent connection sees.
  std::string Query(const std::string& Sql) {
    if (Pg()) {
      // bytea comes back as its bytes, other values as text.
      PGconn* c = PQconnectdb(fPath.c_str());
      std::string out;
      PGresult* r = PQexecParams(c, Sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1);
      if (PQresultStatus(r) == PGRES_TUPLES_OK) {
        const bool text = PQftype(r, 0) != 17;  // not bytea
        PQclear(r);
        r = PQexecParams(c, Sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, text ? 0 : 1);
        for (int i = 0; i < PQntuples(r); ++i) {
          if (i) out += "|";
          out.append(PQgetvalue(r, i, 0), static_cast<size_t>(PQgetlength(r, i, 0)));
        }
      } else {
        out = std::string("error: ") + PQerrorMessage(c);
      }
      PQclear(r);
      PQfinish(c);
      return out;
    }
    sqlite3* db = nullptr;
    sqlite3_open_v2(fPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, Sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "|";
        const auto* p = sqlite3_column_blob(st, 0);
        out.append(p ? static_cast<const char*>(p) : "",
                   static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      }
    } else {
      out = std::string("error: ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  std::string fDir, fPath;
  std::string fServer, fSchema;  // PostgreSQL: the server and this case's schema
};

// The cases of a suite on this fixture run once on each engine.
class DbEngineTest : public DbTest, public ::testing::WithParamInterface<TEngineKind> {
 protected:
  TEngineKind Kind() const override { return GetParam(); }
};

// The test binary that runs under scripts/with-postgres (FONORA_DB_WITH_SERVER) adds the
// server to the table of engines.
#ifdef FONORA_DB_WITH_SERVER
#define FONORA_DB_ENGINES \
  ::fonora::dbtest::TEngineKind::SQLite, ::fonora::dbtest::TEngineKind::PostgreSQL
#else
#define FONORA_DB_ENGINES ::fonora::dbtest::TEngineKind::SQLite
#endif
#define FONORA_DB_ON_EVERY_ENGINE(Suite)                                         \
  INSTANTIATE_TEST_SUITE_P(Engines, Suite, ::testing::Values(FONORA_DB_ENGINES), \
                           ::fonora::dbtest::EngineName)

inline std::string ReadAll(TStream* s) {
  std::string out(static_cast<size_t>(s->Size()), '\0');
  s->SetPosition(0);
  if (!out.empty()) s->ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// Runs F and answers the message of the Exception it raised ("" when none).
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return e.Message().empty() ? "<empty>" : e.Message();
  }
  return "";
}

}  // namespace fonora::dbtest
