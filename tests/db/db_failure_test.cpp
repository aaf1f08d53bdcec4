// SPDX-License-Identifier: MIT
// Failures of the database under a post: another writer, a full disk, a constraint, a
// vanished record, and files that are no database at all.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>

#include "db/DbTestKit.h"
#include "platform/ReadOnlyFolder.h"

namespace fonora::dbtest {
namespace {

using FailureTest = DbTest;

// ASSERT_EQ returns only from this helper, so after a failed statement the calling test still goes
// on.
void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << err;
}

TEST_F(FailureTest, ALockedDatabaseLeavesTheRecordInEditStateSoItCanBePostedAgain) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();  // waits 200 ms for other writers
  // The value of 300,000 bytes is well above this threshold of 65,536, so the retry below has to
  // work with a large value and not just a short string.
  t->SetBlobSpillThreshold(64 * 1024);
  const std::string big(300 * 1000, 'v');
  t->Edit();
  t->FieldByName("Name")->SetAsString("edited");
  t->FieldByName("Voice")->SetAsString(big);

  // A connection of its own, so that its lock counts against the table's connection.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &other), SQLITE_OK);
  // The other writer locks the database with a change to another record: this record's
  // post waits, gives up, and succeeds once the lock is gone.
  Exec(other, "BEGIN IMMEDIATE; INSERT INTO db (Name) VALUES ('other writer')");
  // BEGIN IMMEDIATE took the write lock at once and the transaction is still open, so Post meets
  // the lock for its whole wait.
  const std::string err = ErrorOf([&] { t->Post(); });
  EXPECT_NE(err.find("in use by another writer"), std::string::npos) << err;
  EXPECT_NE(err.find("200 ms"), std::string::npos) << err;
  // State, modified flag and both values must survive the failed post, because the second Post
  // below sets nothing again.
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_TRUE(t->Modified());
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "edited");
  EXPECT_TRUE(t->FieldByName("Voice")->AsString() == big);
  Exec(other, "COMMIT");
  sqlite3_close(other);

  t->Post();
  EXPECT_EQ(t->State(), dsBrowse);
  // The length shows that the whole value reached the row on the second attempt, not just the
  // short field.
  EXPECT_EQ(Query("SELECT Name || ' ' || length(Voice) FROM db WHERE rowid = 1"), "edited 300000");
}

TEST_F(FailureTest, AFullDiskLosesNeitherTheStoredRowNorTheEdits) {
  CreateDemoTable();
  AddRecords({"a"});
  // Measured after the table and its record exist, so that the limit below leaves 8 free pages:
  // with pages of 4096 bytes that is 32,768 bytes, far too little for 2,000,000 but enough for
  // "small".
  const long pages = std::stol(Query("PRAGMA page_count"));
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  t.SetMaxPageCount(pages + 8);
  t.Open();
  t.SetBlobSpillThreshold(64 * 1024);
  const std::string big(2 * 1000 * 1000, 'x');
  // The edit case must come first: both cases expect a single stored row "a" at the start, and the
  // insert case leaves a second one behind.
  struct Case {
    bool insert;
  } cases[] = {{false}, {true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.insert ? "insert" : "edit");
    c.insert ? t.Append() : t.Edit();
    t.FieldByName("Name")->SetAsString("too big");
    t.FieldByName("Voice")->SetAsString(big);
    const std::string err = ErrorOf([&] { t.Post(); });
    EXPECT_NE(err.find("full"), std::string::npos) << err;
    EXPECT_EQ(t.State(), c.insert ? dsInsert : dsEdit);
    EXPECT_EQ(t.FieldByName("Name")->AsString(), "too big");
    // The size is that of the unposted value, which the failed post must not drop or shorten.
    EXPECT_EQ(static_cast<TBlobField*>(t.FieldByName("Voice"))->BlobSize(), 2000000);
    // Read from the database and not from the table's buffer: the failed write was undone and left
    // no extra row.
    EXPECT_EQ(Query("SELECT Name || ':' || Voice FROM db"), "a:voice of a");
    EXPECT_EQ(t.RecordCount(), 1);
    // A smaller value fits.
    t.FieldByName("Voice")->SetAsString("small");
    t.Post();
    EXPECT_EQ(t.RecordCount(), c.insert ? 2 : 1);
    // Puts the first row back to its original values, which the insert case compares with after
    // its own failed post.
    if (!c.insert) {
      t.Edit();
      t.FieldByName("Name")->SetAsString("a");
      t.FieldByName("Voice")->SetAsString("voice of a");
      t.Post();
    }
  }
  EXPECT_EQ(Query("PRAGMA integrity_check"), "ok");
}

TEST_F(FailureTest, AConstraintOrAVanishedRecordFailsThePostClearly) {
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
    Exec(db,
         "CREATE TABLE db (Name VARCHAR(100) CHECK (length(Name) > 0), Info VARCHAR(50), "
         "Voice BLOB); INSERT INTO db VALUES ('a', NULL, NULL), ('b', NULL, NULL)");
    sqlite3_close(db);
  }
  auto t = OpenTable();
  // The table opens on record 'a'. An empty Name has length 0 and breaks the CHECK, whereas a NULL
  // would pass it, since SQLite rejects a row only when the condition is false. The error
  // therefore also shows that "" is not stored as NULL.
  t->Edit();
  t->FieldByName("Name")->SetAsString("");
  std::string err = ErrorOf([&] { t->Post(); });
  EXPECT_NE(err.find("CHECK constraint failed"), std::string::npos) << err;
  EXPECT_EQ(t->State(), dsEdit);
  // Still the same edit: the value is corrected and posted without another call of Edit.
  t->FieldByName("Name")->SetAsString("fixed");
  t->Post();
  EXPECT_EQ(Query("SELECT Name FROM db ORDER BY rowid"), "fixed|b");

  t->Next();
  t->Edit();
  t->FieldByName("Info")->SetAsString("mine");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
    // Deletes the record while the table has it in edit state, so the post finds no row to change.
    Exec(db, "DELETE FROM db WHERE Name = 'b'");
    sqlite3_close(db);
  }
  // To SQLite an UPDATE that matches no row is a success, so the error has to come from the table
  // noticing it.
  err = ErrorOf([&] { t->Post(); });
  EXPECT_NE(err.find("no longer exists"), std::string::npos) << err;
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_EQ(t->FieldByName("Info")->AsString(), "mine");
}

// The spill file cannot take the value (a file size limit stands in for a full disk).
TEST_F(FailureTest, ABlobValueThatCouldNotBeKeptRefusesToBePosted) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  t->SetBlobSpillThreshold(64 * 1024);
  TField* voice = t->FieldByName("Voice");
  const std::vector<char> piece(8000, 'p');
  struct rlimit old;
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored the write just fails with an error.
  auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard limit stays, so the process may raise it again
  // afterwards.
  small.rlim_cur = 1024 * 1024;
  struct Case {
    // The limit is 1,048,576 bytes. 135 pieces make 1,080,000, which passes it by 31,424; 400
    // pieces make 3,200,000.
    int pieces;
    bool failsWhileWriting;
  } cases[] = {{135, false}, {400, true}};  // ends just past the limit / far beyond it
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pieces);
    t->Edit();
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string writeErr;
    {
      // The stream lives in this block so that it is closed while the small limit still holds; an
      // error that shows only on closing is part of the test.
      auto w = t->CreateBlobStream(voice, bmWrite);
      writeErr = ErrorOf([&] {
        for (int i = 0; i < c.pieces; ++i) w->WriteBuffer(piece.data(), 8000);
      });
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(writeErr.empty(), !c.failsWhileWriting) << writeErr;
    if (c.failsWhileWriting) {
      EXPECT_EQ(voice->AsString(), "voice of a");  // the field kept its value
    } else {
      // The old limit is back by now, so Post must refuse because the earlier failure was
      // remembered, not because it hits the limit itself.
      const std::string err = ErrorOf([&] { t->Post(); });
      EXPECT_NE(err.find("value written to field 'Voice' is incomplete"), std::string::npos) << err;
      EXPECT_EQ(t->State(), dsEdit);
    }
    // Ends the edit in both cases, so that the next one starts from the stored record.
    t->Cancel();
    EXPECT_EQ(Query("SELECT Voice FROM db"), "voice of a");
  }
  ::signal(SIGXFSZ, oldHandler);
}

TEST_F(FailureTest, AReadOnlyFileRefusesChangesAtEdit) {
  CreateDemoTable();
  AddRecords({"a"});
  test::ReadOnlyFolder readOnly(fDir);  // the database file and its folder, root included
  // Where the folder cannot be made read-only the case would prove nothing, so it is skipped with
  // the reason.
  if (!readOnly.Problem().empty()) GTEST_SKIP() << readOnly.Problem();
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  // Either call may raise the error as far as this check goes, but the field read at the end needs
  // Open to have succeeded.
  const std::string err = ErrorOf([&] {
    t.Open();
    t.Edit();
  });
  EXPECT_NE(err, "");
  EXPECT_NE(t.State(), dsEdit);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "a") << "the record is still read";
}

TEST_F(FailureTest, FilesThatAreNoSQLiteDatabaseAreRefusedAtOpen) {
  CreateDemoTable();
  {
    // Big enough that truncation cuts into the table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
    // 1000 names of 90 characters take at least 90,000 bytes, so the offsets damaged below, up to
    // 16,384, lie well inside the file.
    Exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
         "INSERT INTO db (Name, Info, Voice) SELECT printf('%090d', i), NULL, NULL FROM n");
    sqlite3_close(db);
  }
  const std::string good = fDir + "/good.db";
  std::filesystem::copy_file(fPath, good);
  auto bytes = [&] {
    std::ifstream in(good, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  // The damaged page size is 0x0103, or 259, which is no power of two. The truncated file keeps
  // one page of 4096 bytes and 100 bytes of the next. The damaged table page is the fourth, bytes
  // 12,288 to 16,383.
  struct Case {
    const char* what;
    // A std::string with its length given, because some contents hold zero bytes, at which a plain
    // C string would end.
    std::string content;
  } cases[] = {
      {"text", std::string(5000, 'x')},
      {"wave file", std::string("RIFF\x24\0\0\0WAVEfmt ", 16) + std::string(4096, '\0')},
      {"damaged header", "SQLite format 4" + bytes.substr(15)},
      {"damaged page size", bytes.substr(0, 16) + std::string("\x01\x03", 2) + bytes.substr(18)},
      {"truncated", bytes.substr(0, 4096 + 100)},
      {"damaged table page",
       bytes.substr(0, 3 * 4096) + std::string(4096, '\xff') + bytes.substr(4 * 4096)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = fDir + "/case.db";
    // The cases share one path, so a log or shared-memory file left by the previous one must not
    // be applied to the new content.
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    {
      // The block closes the stream, so the content is completely written before the table opens
      // the file.
      std::ofstream out(path, std::ios::binary);
      out << c.content;
    }
    TTable t;
    t.SetDatabaseName(path);
    t.SetTableName("db");
    const std::string err = ErrorOf([&] { t.Open(); });
    EXPECT_NE(err, "");
    EXPECT_TRUE(err.find("not an SQLite database or is damaged") != std::string::npos ||
                err.find("does not exist") != std::string::npos)
        << err;
    EXPECT_FALSE(t.Active());
  }
}

// A server that accepts a connection and never answers: connecting gives up (after the
// connect timeout of 10 s) with a message instead of waiting for ever.
TEST_F(FailureTest, AServerThatNeverAnswersIsGivenUpOn) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // libpq takes a host that starts with a slash as a directory and looks there for a socket of
  // this name, so the number must match the port in the connection string.
  const std::string socketPath = fDir + "/.s.PGSQL.5432";
  // sun_path is a short fixed array; the strict comparison leaves room for the terminating zero
  // that strcpy adds.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ::unsetenv("PGCONNECT_TIMEOUT");
  // PGCONNECT_TIMEOUT was removed from the environment because libpq would take a timeout from it,
  // and the test is about the one used without it.
  TTable t;
  t.SetDatabaseName("host=" + fDir + " port=5432 dbname=songs user=me");
  t.SetTableName("db");
  const std::string err = ErrorOf([&] { t.Open(); });
  ::close(listener);
  EXPECT_NE(err.find("Cannot open database"), std::string::npos) << err;
  EXPECT_FALSE(t.Active());
}

}  // namespace
}  // namespace fonora::dbtest
