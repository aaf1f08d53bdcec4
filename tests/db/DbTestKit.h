// A private directory per test (also the cache directory, so that spilled blob data lands
// there) and the demo table.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "db/DBTables.h"

namespace fonora::dbtest {

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fonora-db-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    ::setenv("XDG_CACHE_HOME", fDir.c_str(), 1);
    fPath = fDir + "/songs.db";
  }
  void TearDown() override { std::filesystem::remove_all(fDir); }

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

  // What a second, independent connection sees.
  std::string Query(const std::string& Sql) {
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
};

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
