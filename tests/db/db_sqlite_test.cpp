// What is particular to the SQLite engine: how much of a stored value a read or a post brings
// into memory, how another user's change of a record is seen, and how the engine treats the
// journal of a database file it did not make.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "db/DbTestKit.h"

namespace fonora::dbtest {
namespace {

using SQLiteTest = DbTest;

void Exec(const std::string& Path, const std::string& Sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(Path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  const int rc = sqlite3_exec(db, Sql.c_str(), nullptr, nullptr, &err);
  const std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// The most SQLite allocated at once while F ran, in bytes.
template <class F>
int64_t SQLitePeakDuring(F&& f) {
  sqlite3_int64 now = 0, peak = 0;
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 1);
  f();
  sqlite3_status64(SQLITE_STATUS_MEMORY_USED, &now, &peak, 0);
  return peak;
}

TEST_F(SQLiteTest, ReadingAndPostingARecordNeverLoadsAStoredValueWhole) {
  constexpr int64_t kValue = 40 * 1000 * 1000;
  CreateDemoTable();
  Exec(fPath, "INSERT INTO db (Name, Voice) VALUES ('big', zeroblob(" + std::to_string(kValue) +
                  ")); INSERT INTO db (Name, Voice) VALUES ('small', x'01')");
  const int64_t peak = SQLitePeakDuring([&] {
    auto t = OpenTable();
    ASSERT_EQ(t->FieldByName("Name")->AsString(), "big");
    t->Edit();
    {
      auto w = t->CreateBlobStream(t->FieldByName("Voice"), bmWrite);
      w->SetSize(static_cast<int32_t>(kValue));
    }
    t->Post();
    t->Refresh();
    t->Last();
    t->Edit();
    t->FieldByName("Info")->SetAsString("next to a big one");
    t->Post();
  });
  EXPECT_LT(peak, kValue / 4);
  EXPECT_EQ(Query("SELECT length(Voice) FROM db ORDER BY rowid"), std::to_string(kValue) + "|1");
}

}  // namespace
}  // namespace fonora::dbtest
