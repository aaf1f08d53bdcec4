// SPDX-License-Identifier: MIT
// What is particular to the PostgreSQL engine: blob values as large objects in pieces, a
// connection lost during a post, a server that is down, passwords, tables made by other tools.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "db/DbTestKit.h"
#include "db/LongStep.h"

namespace fonora::dbtest {
namespace {

class PostgresTest : public DbTest {
 protected:
  TEngineKind Kind() const override { return TEngineKind::PostgreSQL; }

  std::string LargeObjects() { return Query("SELECT count(*) FROM pg_largeobject_metadata"); }
  // Stops or starts this run's server.
  static void Server(const char* Verb) {
    const char* ctl = std::getenv("FONORA_TEST_PG_CTL");
    ASSERT_NE(ctl, nullptr);
    ASSERT_EQ(std::system((std::string(ctl) + " " + Verb).c_str()), 0);
  }
};

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST_F(PostgresTest, BlobsTravelInPiecesAndReplacedValuesLeaveNothingBehind) {
  CreateDemoTable();
  AddRecords({"a"});
  const std::string before = LargeObjects();
  auto t = OpenTable();
  t->SetBlobSpillThreshold(100 * 1000);
  TField* voice = t->FieldByName("Voice");
  const std::string big = Pattern(1300 * 1000 + 17);  // several pieces, spilled
  t->Edit();
  {
    auto w = t->CreateBlobStream(voice, bmWrite);
    for (size_t pos = 0; pos < big.size(); pos += 8000)
      w->WriteBuffer(big.data() + pos,
                     static_cast<int32_t>(std::min<size_t>(8000, big.size() - pos)));
    EXPECT_TRUE(static_cast<TBlobStream*>(w.get())->Spilled());
  }
  t->Post();
  EXPECT_EQ(LargeObjects(), before);  // the old value was unlinked with the post
  EXPECT_TRUE(Query("SELECT lo_get(\"Voice\") FROM db") == big);

  // Reads at offsets across piece boundaries, from a fresh data set.
  auto r = OpenTable();
  auto s = r->CreateBlobStream(r->FieldByName("Voice"), bmRead);
  EXPECT_EQ(s->Size(), static_cast<int32_t>(big.size()));
  for (int32_t at : {0, 524288 - 3, 1048576 + 5, static_cast<int32_t>(big.size()) - 10}) {
    char piece[8000];
    s->SetPosition(at);
    const int32_t n = s->Read(piece, sizeof piece);
    EXPECT_EQ(n, std::min<int32_t>(8000, static_cast<int32_t>(big.size()) - at)) << at;
    EXPECT_TRUE(std::string(piece, static_cast<size_t>(n)) ==
                big.substr(static_cast<size_t>(at), n))
        << at;
  }
  s.reset();

  // Clearing and deleting free the objects too.
  t->Edit();
  voice->Clear();
  t->Post();
  EXPECT_EQ(std::stol(LargeObjects()), std::stol(before) - 1);
  t->Append();
  t->FieldByName("Voice")->SetAsString("x");
  t->Post();
  t->Delete();
  EXPECT_EQ(std::stol(LargeObjects()), std::stol(before) - 1);
  EXPECT_EQ(t->MaxBlobSize(), INT32_MAX);  // the data set's streams bound the server's 4 TB
}

TEST_F(PostgresTest, AConnectionLostDuringAPostLosesNothingAndTheNextPostConnectsAgain) {
  CreateDemoTable();
  AddRecords({"a"});
  TTable t;
  t.SetDatabaseName(fPath + " application_name=victim");
  t.SetTableName("db");
  t.Open();
  t.SetBlobSpillThreshold(64 * 1024);
  const std::string big = Pattern(900 * 1000);
  t.Edit();
  t.FieldByName("Name")->SetAsString("edited");
  t.FieldByName("Voice")->SetAsString(big);
  t.BeforePost = [&](TDataSet*) {
    EXPECT_EQ(PgQuery(fServer,
                      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                      "application_name = 'victim'"),
              "t");
  };
  const std::string err = ErrorOf([&] { t.Post(); });
  EXPECT_NE(err.find("Cannot post the record to table db"), std::string::npos) << err;
  EXPECT_NE(err.find("connect"), std::string::npos) << err;
  EXPECT_EQ(t.State(), dsEdit);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "edited");
  EXPECT_TRUE(t.FieldByName("Voice")->AsString() == big);
  EXPECT_EQ(Query("SELECT \"Name\" || ':' || convert_from(lo_get(\"Voice\"), 'UTF8') FROM db"),
            "a:voice of a");

  t.BeforePost = nullptr;
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(Query("SELECT \"Name\" || ':' || length(lo_get(\"Voice\")) FROM db"), "edited:900000");
}

TEST_F(PostgresTest, AServerThatIsDownFailsAtOpenWithOneClearError) {
  CreateDemoTable();
  Server("stop");
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  const std::string err = ErrorOf([&] { t.Open(); });
  Server("start");
  EXPECT_NE(err.find("Cannot open database host="), std::string::npos) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  // Our headline, then the server's lines indented, none of libpq's tabs.
  EXPECT_NE(err.find("':\n  connection to server on socket"), std::string::npos) << err;
  EXPECT_EQ(err.find('\t'), std::string::npos) << err;
  EXPECT_FALSE(t.Active());
  t.Open();
  EXPECT_TRUE(t.Active());
}

TEST_F(PostgresTest, APasswordNeverAppearsInAMessage) {
  const char* pw = std::getenv("FONORA_TEST_PG_PASSWORD");
  ASSERT_NE(pw, nullptr);
  const std::string host = Query("SHOW unix_socket_directories");
  const std::string port = Query("SHOW port");
  struct Case {
    std::string database, expect;
  } cases[] = {
      // right password, missing table
      {"host=" + host + " port=" + port + " dbname=fonora user=fonora_pw password=" + pw,
       "does not exist"},
      {"postgresql://fonora_pw:" + std::string(pw) + "@/fonora?host=" + host + "&port=" + port,
       "does not exist"},
      // a wrong password that contains the right one
      {"host=" + host + " port=" + port + " dbname=fonora user=fonora_pw password=x" + pw,
       "password authentication failed"},
      // connection strings nested in dbname, which the server echoes as a database name: an
      // unknown keyword's value inside the password, and one cut at 63 bytes in the password
      {"host=" + host + " port=" + port + " dbname='foo=" + std::string(pw).substr(5, 6) +
           " password=" + pw + "'",
       "does not exist"},
      {"host=" + host + " port=" + port + " dbname='application_name=" + std::string(13, 'x') +
           " password=" + pw + "'",
       "does not exist"},
  };
  for (const auto& c : cases) {
    TTable t;
    t.SetDatabaseName(c.database);
    t.SetTableName("nosuchtable");
    const std::string err = ErrorOf([&] { t.Open(); });
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    for (size_t i = 0; i + 6 <= std::strlen(pw); ++i)  // no piece of it either
      EXPECT_EQ(err.find(std::string(pw).substr(i, 6)), std::string::npos) << err;
    EXPECT_NE(err.find("***"), std::string::npos) << err;
  }
}

TEST_F(PostgresTest, TablesOfOtherToolsOpenByTheirKeyOrReadOnly) {
  ASSERT_EQ(PgQuery(fPath,
                    "CREATE TABLE keyed (id integer PRIMARY KEY, title varchar(20) NOT NULL, "
                    "clip bytea, n integer); INSERT INTO keyed VALUES (7, 'seven', 'abc', 1); "
                    "CREATE TABLE loose (title text, clip bytea); "
                    "INSERT INTO loose VALUES ('x', 'xyz')"),
            "");
  auto k = OpenTable("keyed");
  ASSERT_EQ(k->FieldCount(), 3);  // the key addresses records and is no field
  EXPECT_EQ(k->Fields(0)->FieldName(), "title");
  EXPECT_EQ(k->Fields(0)->Size(), 20);
  EXPECT_TRUE(k->Fields(0)->Required());
  EXPECT_TRUE(k->Fields(1)->IsBlob());
  EXPECT_EQ(k->FieldByName("clip")->AsString(), "abc");
  k->Edit();
  k->FieldByName("clip")->SetAsString(std::string("\0\1\2", 3));
  k->Post();
  EXPECT_EQ(Query("SELECT encode(clip, 'hex') FROM keyed WHERE id = 7"), "000102");

  auto l = OpenTable("loose");
  EXPECT_FALSE(l->CanModify());
  EXPECT_EQ(l->FieldByName("clip")->AsString(), "xyz");
  const std::string err = ErrorOf([&] { l->Edit(); });
  EXPECT_NE(err.find("no single integer primary key"), std::string::npos) << err;
  EXPECT_EQ(l->State(), dsBrowse);
}

// A table without a key is read by physical position, a range of pages at a time: a walk
// either way, Last, a far jump and Locate find every record once and in order, across a stretch
// of pages that deletes left empty.
TEST_F(PostgresTest, ATableWithoutAKeyIsNavigatedByPositionAcrossEmptyPages) {
  ASSERT_EQ(PgQuery(fPath,
                    "CREATE TABLE loose (title text, pad text, clip oid); INSERT INTO loose "
                    "SELECT 'r' || lpad(i::text, 4, '0'), repeat('x', 200), CASE WHEN i % 50 = "
                    "1 THEN lo_from_bytea(0, 'clip') END FROM generate_series(1, 3000) i; "
                    "DELETE FROM loose WHERE title BETWEEN 'r0101' AND 'r2900'"),
            "");
  std::vector<std::string> want;
  for (int i = 1; i <= 3000; ++i)
    if (i <= 100 || i > 2900) want.push_back(Format("r%04d", i));
  auto t = OpenTable("loose");
  std::vector<std::string> walked, back;
  for (t->First(); !t->Eof(); t->Next()) walked.push_back(t->FieldByName("title")->AsString());
  EXPECT_EQ(walked, want);
  for (t->Last(); !t->Bof(); t->Prior())
    back.insert(back.begin(), t->FieldByName("title")->AsString());
  EXPECT_EQ(back, want);
  EXPECT_EQ(t->RecordCount(), 200);
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_EQ(t->MoveBy(150), 150);
  EXPECT_EQ(t->FieldByName("title")->AsString(), "r2951");
  EXPECT_EQ(t->FieldByName("clip")->AsString(), "clip");
  const int64_t key = t->RecordKey().value();
  t->First();
  ASSERT_TRUE(t->Locate(key));
  EXPECT_EQ(t->FieldByName("title")->AsString(), "r2951");
  EXPECT_EQ(t->RecNo(), 151);
  EXPECT_FALSE(t->Locate(key + 1000));
}

// A bytea value of another tool's table: written without the client holding it whole (through
// a large object that goes with the post), read by ranges piece after piece, and a reader
// notices when another user replaces the row while it reads (never half old, half new).
TEST_F(PostgresTest, AByteaValueIsWrittenAndReadInPiecesAndAReplacementIsNoticed) {
  ASSERT_EQ(PgQuery(fPath,
                    "CREATE TABLE clips (id integer GENERATED BY DEFAULT AS IDENTITY "
                    "PRIMARY KEY, clip bytea); INSERT INTO clips (clip) VALUES (NULL); "
                    "ALTER TABLE clips ALTER clip SET STORAGE EXTERNAL"),
            "");
  const std::string before = LargeObjects();
  const std::string sound = Pattern(1100 * 1000 + 11);  // beyond a write piece and many reads
  {
    auto w = OpenTable("clips");
    w->SetBlobSpillThreshold(100 * 1000);
    w->Edit();  // an update
    w->FieldByName("clip")->SetAsString(sound);
    w->Post();
    w->Append();  // an insert
    w->FieldByName("clip")->SetAsString(sound.substr(1));
    w->Post();
  }
  EXPECT_EQ(LargeObjects(), before);  // the way through a large object leaves nothing behind
  EXPECT_TRUE(Query("SELECT clip FROM clips ORDER BY id") == sound + "|" + sound.substr(1));
  auto t = OpenTable("clips");
  auto s = t->CreateBlobStream(t->FieldByName("clip"), bmRead);
  ASSERT_EQ(s->Size(), static_cast<int32_t>(sound.size()));
  std::string back;
  char piece[7000];  // reads that straddle the pieces the engine fetches
  for (int32_t n; (n = s->Read(piece, sizeof piece)) > 0;) back.append(piece, size_t(n));
  EXPECT_TRUE(back == sound) << back.size();

  s->SetPosition(0);
  s->ReadBuffer(piece, sizeof piece);
  ASSERT_EQ(PgQuery(fPath, "UPDATE clips SET clip = clip WHERE id = 1"), "");
  const std::string err = ErrorOf([&] {
    for (int32_t n; (n = s->Read(piece, sizeof piece)) > 0;) {
    }
  });
  EXPECT_NE(err.find("changed while it was being read"), std::string::npos) << err;

  // A value the server keeps compressed (one the client sent whole, below a write piece) is
  // read in pieces all the same.
  std::string quiet(400 * 1000, '\0');
  for (size_t i = 0; i < quiet.size(); i += 1000) quiet[i] = static_cast<char>(i / 1000);
  ASSERT_EQ(PgQuery(fPath, "ALTER TABLE clips ALTER clip SET STORAGE EXTENDED"), "");
  auto w = OpenTable("clips");
  w->Edit();
  w->FieldByName("clip")->SetAsString(quiet);
  w->Post();
  ASSERT_EQ(Query("SELECT pg_column_compression(clip) IS NOT NULL FROM clips WHERE id = 1"), "t");
  auto c = OpenTable("clips");
  auto q = c->CreateBlobStream(c->FieldByName("clip"), bmRead);
  back.clear();
  for (int32_t n; (n = q->Read(piece, sizeof piece)) > 0;) back.append(piece, size_t(n));
  EXPECT_TRUE(back == quiet) << back.size();
}

// Posting and connecting run as long steps: a runner sees their progress, and Cancel ends a
// post that waits for another user's lock with nothing changed and the edit kept.
TEST_F(PostgresTest, LongStepsShowProgressAndCancelLeavesTheRecordAsItWas) {
  CreateDemoTable();
  AddRecords({"a"});
  std::vector<std::string> steps;
  int64_t posted = -1;
  std::atomic<bool> cancelAfter{false};
  SetLongStepRunner([&](TLongStep& Step, const std::function<void()>& Body) {
    steps.push_back(Step.What);
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        Body();
      } catch (...) {
        error = std::current_exception();
      }
    });
    if (cancelAfter) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      Step.Cancel();
    }
    worker.join();
    if (Step.What.rfind("Posting", 0) == 0 && Step.Total > 0) posted = Step.Done;
    if (error) std::rethrow_exception(error);
  });
  auto t = std::make_unique<TTable>();
  t->SetDatabaseName(fPath);
  t->SetTableName("db");
  t->SetBusyTimeoutMS(60000);  // the post waits for the lock until it is cancelled
  t->Open();
  t->Edit();
  t->FieldByName("Voice")->SetAsString(Pattern(700 * 1000));
  t->Post();
  EXPECT_EQ(posted, 700 * 1000);

  PGconn* other = PQconnectdb(fPath.c_str());
  PQclear(PQexec(other, "BEGIN; SELECT 1 FROM db FOR UPDATE"));
  t->Edit();
  t->FieldByName("Name")->SetAsString("edited");
  cancelAfter = true;
  const auto start = std::chrono::steady_clock::now();
  const std::string err = ErrorOf([&] { t->Post(); });
  const auto waited = std::chrono::steady_clock::now() - start;
  PQclear(PQexec(other, "ROLLBACK"));
  PQfinish(other);
  SetLongStepRunner(nullptr);
  EXPECT_NE(err.find("cancelled; nothing was changed"), std::string::npos) << err;
  EXPECT_LT(waited, std::chrono::seconds(30));
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "edited");
  EXPECT_EQ(Query("SELECT \"Name\" FROM db"), "a");
  t->Post();
  EXPECT_EQ(Query("SELECT \"Name\" FROM db"), "edited");
  EXPECT_EQ(steps.front().rfind("Connecting to database", 0), 0u) << steps.front();
}

}  // namespace
}  // namespace fonora::dbtest
