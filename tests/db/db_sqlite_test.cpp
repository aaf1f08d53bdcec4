// SPDX-License-Identifier: MIT
// What is particular to the SQLite engine: how much of a stored value a read or a post brings
// into memory, how another user's change of a record is seen, and how the engine treats the
// journal of a database file it did not make.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <filesystem>
#include <functional>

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
      w->SetSize(static_cast<int32_t>(kValue));  // the same size: rewritten in place
    }
    t->Post();
    t->Edit();
    {
      auto w = t->CreateBlobStream(t->FieldByName("Voice"), bmWrite);
      w->SetSize(static_cast<int32_t>(kValue + 1));
    }
    t->Post();
    t->Refresh();
    t->Last();
    t->Edit();
    t->FieldByName("Info")->SetAsString("next to a big one");
    t->Post();
  });
  EXPECT_LT(peak, kValue / 4);
  EXPECT_EQ(Query("SELECT length(Voice) FROM db ORDER BY rowid"),
            std::to_string(kValue + 1) + "|1");
}

// A value of the same size written over the record by someone else is seen, whoever wrote it
// and whether or not the table was made here; a commit elsewhere in the database is not
// mistaken for one.
TEST_F(SQLiteTest, ASameSizeChangeByAnotherUserIsRefusedAndTheEditsAreKept) {
  const std::string mine(100 * 1000, 'm'), theirs(100 * 1000, 't');
  struct Case {
    const char* what;
    bool ours;  // the table was made by this engine
    std::function<void()> other;
    bool refused;
  } cases[] = {
      {"our table, another post here", true,
       [&] {
         auto o = OpenTable();
         o->Edit(), o->FieldByName("Voice")->SetAsString(theirs), o->Post();
       },
       true},
      {"our table, another tool", true,
       [&] { Exec(fPath, "UPDATE db SET Voice = zeroblob(100000)"); }, true},
      {"foreign table, another post here", false,
       [&] {
         auto o = OpenTable();
         o->Edit(), o->FieldByName("Voice")->SetAsString(theirs), o->Post();
       },
       true},
      {"foreign table, another tool", false,
       [&] { Exec(fPath, "UPDATE db SET Voice = zeroblob(100000)"); }, true},
      {"foreign table, another record changed", false,
       [&] { Exec(fPath, "INSERT INTO db (Name) VALUES ('b')"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(fPath);
    if (c.ours)
      CreateDemoTable();
    else
      Exec(fPath, "CREATE TABLE db (Name VARCHAR(100), Info VARCHAR(50), Voice BLOB)");
    Exec(fPath, "INSERT INTO db (Name, Voice) VALUES ('a', randomblob(100000))");
    auto t = OpenTable();
    t->Edit();
    t->FieldByName("Voice")->SetAsString(mine);
    c.other();
    const std::string err = ErrorOf([&] { t->Post(); });
    if (c.refused) {
      EXPECT_NE(err.find("Record changed by another user"), std::string::npos) << err;
      EXPECT_EQ(t->State(), dsEdit);
      EXPECT_TRUE(t->FieldByName("Voice")->AsString() == mine);
      EXPECT_NE(Query("SELECT Voice FROM db WHERE Name = 'a'"), mine);
    } else {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(Query("SELECT Voice FROM db WHERE Name = 'a'") == mine);
    }
  }
}

TEST_F(SQLiteTest, OnlyDatabasesMadeHereAreSwitchedToAWriteAheadLog) {
  CreateDemoTable();
  EXPECT_EQ(Query("PRAGMA journal_mode"), "wal");
  std::filesystem::remove(fPath);
  Exec(fPath, "CREATE TABLE db (Name VARCHAR(100), Info VARCHAR(50), Voice BLOB)");
  AddRecords({"a"});
  auto t = OpenTable();
  t->Edit();
  t->FieldByName("Voice")->SetAsString(std::string(300 * 1000, 'v'));
  t->Post();
  t.reset();
  EXPECT_EQ(Query("PRAGMA journal_mode"), "delete");
  EXPECT_EQ(Query("SELECT length(Voice) FROM db"), "300000");
}

// Another tool's table with a column of the hidden version's name: the column is the table's
// own, shown like any other and never written by a post.
TEST_F(SQLiteTest, AForeignTablesOwnVersionColumnIsShownAndLeftAlone) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE db (Name TEXT, fonora_version TEXT, Voice BLOB);"
                         "INSERT INTO db VALUES ('a', 'release 7', x'00')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  auto t = OpenTable();
  TField* own = t->FindField("fonora_version");
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->AsString(), "release 7");
  t->Edit();
  t->FieldByName("Voice")->SetAsString(std::string(100 * 1000, 'v'));
  t->Post();
  t->Edit();
  t->FieldByName("Voice")->SetAsString(std::string(100 * 1000, 'w'));  // the same size
  t->Post();
  EXPECT_EQ(Query("SELECT fonora_version FROM db"), "release 7");
  EXPECT_EQ(Query("SELECT substr(Voice, 1, 1) FROM db"), "w");
}

// A read-only view of Dir where side files cannot be made: a read-only bind mount for root,
// the directory itself made unwritable for another user. Empty when none can be made here.
class ReadOnlyView {
 public:
  explicit ReadOnlyView(const std::string& Dir) : fDir(Dir) {
    if (::geteuid() != 0) {
      ::chmod(Dir.c_str(), 0555);
      fPath = Dir;
      return;
    }
    const std::string view = Dir + "-view";
    std::filesystem::create_directory(view);
    if (std::system(("mount --bind -o ro '" + Dir + "' '" + view + "' 2>/dev/null").c_str()) != 0)
      std::filesystem::remove(view);
    else
      fPath = fMount = view;
  }
  ~ReadOnlyView() {
    if (!fMount.empty()) {
      EXPECT_EQ(std::system(("umount '" + fMount + "'").c_str()), 0);
      std::filesystem::remove(fMount);
    } else if (!fPath.empty()) {
      ::chmod(fDir.c_str(), 0755);
    }
  }
  const std::string& Path() const { return fPath; }

 private:
  std::string fDir, fPath, fMount;
};

// A database in write-ahead-log mode on a read-only mount, where its side files cannot be made,
// is still read.
TEST_F(SQLiteTest, AReadOnlyOpenOfALogDatabaseThatCannotMakeItsSideFilesReadsItAsItIs) {
  CreateDemoTable();
  AddRecords({"a"});
  ASSERT_FALSE(std::filesystem::exists(fPath + "-wal"));
  std::string readOnly, readWrite, voice;
  {
    ReadOnlyView view(fDir);
    if (view.Path().empty()) GTEST_SKIP() << "cannot make a read-only view of a directory here";
    TTable t;
    t.SetDatabaseName(view.Path() + "/songs.db");
    t.SetTableName("db");
    t.SetReadOnly(true);
    readOnly = ErrorOf([&] {
      t.Open();
      voice = t.FieldByName("Voice")->AsString();
    });
    TTable w;
    w.SetDatabaseName(view.Path() + "/songs.db");
    w.SetTableName("db");
    readWrite = ErrorOf([&] {
      w.Open();
      w.Edit();
    });
  }
  EXPECT_EQ(readOnly, "");
  EXPECT_EQ(voice, "voice of a");
  EXPECT_NE(readWrite, "");  // writing still needs the side files
}

// A copy that kept the log with committed changes but left the shared-memory file behind is
// refused on a read-only mount rather than read without the changes.
TEST_F(SQLiteTest, ALogWithChangesButNoSharedMemoryFileIsRefusedNotReadWithoutThem) {
  CreateDemoTable();
  AddRecords({"a"});
  const std::string copy = fDir + "/copy";
  std::filesystem::create_directory(copy);
  {
    // A second record committed into the log and not yet written back; copied meanwhile.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO db (Name) VALUES ('b')", nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_GT(std::filesystem::file_size(fPath + "-wal"), 32u);
    std::filesystem::copy_file(fPath, copy + "/songs.db");
    std::filesystem::copy_file(fPath + "-wal", copy + "/songs.db-wal");
    sqlite3_close(db);
  }
  std::string error;
  {
    ReadOnlyView view(copy);
    if (view.Path().empty()) GTEST_SKIP() << "cannot make a read-only view of a directory here";
    TTable t;
    t.SetDatabaseName(view.Path() + "/songs.db");
    t.SetTableName("db");
    t.SetReadOnly(true);
    error = ErrorOf([&] { t.Open(); });
  }
  EXPECT_NE(error.find("its write-ahead log"), std::string::npos) << error;
  EXPECT_NE(error.find("-shm, which is missing"), std::string::npos) << error;
}

}  // namespace
}  // namespace fonora::dbtest
