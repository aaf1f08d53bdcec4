// SPDX-License-Identifier: MIT
// A table shared by a team of PostgreSQL roles: the table's rights decide what each role may do
// with the recordings in it (large objects, which have rights of their own); rows that share one
// object keep it; a reference to an object that is gone is reported as such; a database is known
// by the id it keeps, however each member spells its connection string.
#include <gtest/gtest.h>

#include <functional>

#include "db/DbTestKit.h"
#include "recovery/TakeRecord.h"

namespace fonora::dbtest {
namespace {

class PostgresTeamsTest : public DbTest {
 protected:
  TEngineKind Kind() const override { return TEngineKind::PostgreSQL; }

  void TearDown() override {
    // Roles belong to the cluster, not to the case's schema: they go with what they own.
    if (!fRoles.empty()) {
      std::string list;
      for (const auto& r : fRoles) list += (list.empty() ? "" : ", ") + r;
      PgQuery(fServer, "DROP OWNED BY " + list + " CASCADE");
      PgQuery(fServer, "DROP ROLE " + list);
    }
    DbTest::TearDown();
  }

  // A role named after the case, so that cases never share one.
  std::string Role(const std::string& Name) {
    fRoles.push_back(Name + "_" + fSchema);
    return fRoles.back();
  }
  std::string As(const std::string& Role) const { return fPath + " user=" + Role; }

  std::unique_ptr<TTable> OpenAs(const std::string& Role, bool ReadOnly = false) {
    auto t = std::make_unique<TTable>();
    t->SetDatabaseName(As(Role));
    t->SetTableName("db");
    t->SetReadOnly(ReadOnly);
    t->Open();
    return t;
  }
  static void Record(TTable& T, const std::string& Name, const std::string& Voice) {
    T.Append();
    T.FieldByName("Name")->SetAsString(Name);
    T.FieldByName("Voice")->SetAsString(Voice);
    T.Post();
  }
  static bool Go(TTable& T, const std::string& Name) {
    for (T.First(); !T.Eof(); T.Next())
      if (T.FieldByName("Name")->AsString() == Name) return true;
    return false;
  }
  std::string LargeObjects() { return Query("SELECT count(*) FROM pg_largeobject_metadata"); }

  std::vector<std::string> fRoles;
};

// Two login roles in the team's group role, which owns the table; a third role with SELECT
// only; a fourth with the table's rights granted directly, outside the group.
TEST_F(PostgresTeamsTest, EveryRoleTheTableAdmitsUsesEveryRecording) {
  const std::string team = Role("team"), ann = Role("ann"), bob = Role("bob"),
                    carol = Role("carol"), dave = Role("dave");
  CreateDemoTable();
  ASSERT_EQ(
      PgQuery(fServer, "CREATE ROLE " + team + " NOLOGIN; CREATE ROLE " + ann + " LOGIN IN ROLE " +
                           team + "; CREATE ROLE " + bob + " LOGIN IN ROLE " + team +
                           "; CREATE ROLE " + carol + " LOGIN; CREATE ROLE " + dave +
                           " LOGIN; GRANT USAGE ON SCHEMA " + fSchema + " TO " + team + ", " +
                           carol + ", " + dave + "; SET search_path = " + fSchema +
                           "; ALTER TABLE db OWNER TO " + team + "; GRANT SELECT ON db TO " +
                           carol + "; GRANT SELECT, INSERT, UPDATE, DELETE ON db TO " + dave),
      "");
  {
    auto a = OpenAs(ann);
    Record(*a, "by ann", "ann's voice");
    auto b = OpenAs(bob);
    Record(*b, "by bob", "bob's voice");
    auto d = OpenAs(dave);
    Record(*d, "by dave", "dave's voice");
  }
  // The group's members replace and delete each other's recordings, and the old objects go.
  const std::string before = LargeObjects();
  {
    auto b = OpenAs(bob);
    ASSERT_TRUE(Go(*b, "by ann"));
    b->Edit();
    b->FieldByName("Voice")->SetAsString("bob over ann");
    b->Post();
    auto a = OpenAs(ann);
    ASSERT_TRUE(Go(*a, "by bob"));
    a->Delete();
  }
  EXPECT_EQ(std::stol(LargeObjects()), std::stol(before) - 1);

  // A role with the rights granted directly replaces a group member's recording, and a member
  // replaces its: the post goes on even where the old object is not theirs to remove.
  {
    auto d = OpenAs(dave);
    ASSERT_TRUE(Go(*d, "by ann"));
    d->Edit();
    d->FieldByName("Voice")->SetAsString("dave over bob over ann");
    d->Post();
    auto a = OpenAs(ann);
    ASSERT_TRUE(Go(*a, "by dave"));
    a->Edit();
    a->FieldByName("Voice")->SetAsString("ann over dave");
    a->Post();
  }

  // The SELECT-only role lists and reads every recording, and may not record.
  auto c = OpenAs(carol, true);
  std::vector<std::string> heard;
  for (c->First(); !c->Eof(); c->Next()) {
    TField* voice = c->FieldByName("Voice");
    EXPECT_GT(static_cast<TBlobField*>(voice)->BlobSize(), 0);
    auto s = c->CreateBlobStream(voice, bmRead);
    heard.push_back(c->FieldByName("Name")->AsString() + ": " + ReadAll(s.get()));
  }
  EXPECT_EQ(heard,
            (std::vector<std::string>{"by ann: dave over bob over ann", "by dave: ann over dave"}));
  auto w = OpenAs(carol);
  EXPECT_FALSE(w->CanModify());
  const std::string err = ErrorOf([&] { w->Edit(); });
  EXPECT_NE(err.find("may read table db but not change it"), std::string::npos) << err;
  EXPECT_NE(err.find(carol), std::string::npos) << err;
}

// Objects stored before their rights followed the table's: the reader is told why it cannot
// read one, and the statement in docs/databases.md brings them in line.
TEST_F(PostgresTeamsTest, ObjectsMadeBeforeAreReportedAndBroughtInLine) {
  const std::string team = Role("team"), ann = Role("ann"), carol = Role("carol");
  CreateDemoTable();
  ASSERT_EQ(
      PgQuery(fServer, "CREATE ROLE " + team + " NOLOGIN; CREATE ROLE " + ann + " LOGIN IN ROLE " +
                           team + "; CREATE ROLE " + carol + " LOGIN; GRANT USAGE ON SCHEMA " +
                           fSchema + " TO " + team + ", " + carol +
                           "; SET search_path = " + fSchema + "; ALTER TABLE db OWNER TO " + team +
                           "; GRANT SELECT ON db TO " + carol + "; SET ROLE " + ann +
                           "; INSERT INTO db (\"Name\", \"Voice\") VALUES ('old', "
                           "lo_from_bytea(0, 'an old take'))"),
      "");
  auto c = OpenAs(carol, true);
  ASSERT_TRUE(Go(*c, "old"));
  TField* voice = c->FieldByName("Voice");
  EXPECT_FALSE(voice->IsNull());
  std::string err = ErrorOf([&] { static_cast<TBlobField*>(voice)->BlobSize(); });
  EXPECT_NE(err.find("role " + carol + " may not read its large object"), std::string::npos) << err;
  EXPECT_NE(err.find("owned by " + ann), std::string::npos) << err;

  // The statement the docs give, run by a superuser for the table db and its field Voice.
  ASSERT_EQ(
      PgQuery(fServer, "SET search_path = " + fSchema +
                           "; DO $$ DECLARE o oid; BEGIN FOR o IN SELECT DISTINCT \"Voice\" "
                           "FROM db WHERE \"Voice\" IS NOT NULL LOOP EXECUTE "
                           "format('ALTER LARGE OBJECT %s OWNER TO " +
                           team + "', o); EXECUTE format('GRANT SELECT ON LARGE OBJECT %s TO " +
                           carol + "', o); END LOOP; END $$"),
      "");
  c = OpenAs(carol, true);
  ASSERT_TRUE(Go(*c, "old"));
  auto s = c->CreateBlobStream(c->FieldByName("Voice"), bmRead);
  EXPECT_EQ(ReadAll(s.get()), "an old take");
}

// Rows that refer to one object (copied by another tool) keep it while any of them does; a
// reference to an object that is gone is no NULL and no empty value.
TEST_F(PostgresTeamsTest, RowsSharingAnObjectKeepItAndAMissingOneIsReported) {
  CreateDemoTable();
  AddRecords({"a"});
  const auto copy = [&] {
    ASSERT_EQ(PgQuery(fPath,
                      "INSERT INTO db (\"Name\", \"Voice\") SELECT 'copy', \"Voice\" FROM db WHERE "
                      "\"Name\" = 'a' RETURNING 1"),
              "1");
  };
  const auto voiceOfA = [&] {
    return Query("SELECT convert_from(lo_get(\"Voice\"), 'UTF8') FROM db WHERE \"Name\" = 'a'");
  };
  const std::string objects = LargeObjects();
  copy();
  {
    auto t = OpenTable();
    ASSERT_TRUE(Go(*t, "copy"));
    t->Delete();
  }
  EXPECT_EQ(voiceOfA(), "voice of a");
  copy();
  {
    auto t = OpenTable();
    ASSERT_TRUE(Go(*t, "copy"));
    t->Edit();
    t->FieldByName("Voice")->SetAsString("new take");
    t->Post();
    ASSERT_TRUE(Go(*t, "a"));  // the last row that refers to it: the object goes with it
    t->Delete();
  }
  EXPECT_EQ(LargeObjects(), objects);
  EXPECT_EQ(Query("SELECT convert_from(lo_get(\"Voice\"), 'UTF8') FROM db"), "new take");

  ASSERT_EQ(PgQuery(fPath, "SELECT lo_unlink(\"Voice\") FROM db"), "1");
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  EXPECT_FALSE(voice->IsNull());
  for (const auto& read :
       std::vector<std::function<void()>>{[&] { static_cast<TBlobField*>(voice)->BlobSize(); },
                                          [&] { t->CreateBlobStream(voice, bmRead); }}) {
    const std::string err = ErrorOf(read);
    EXPECT_NE(err.find("which no longer exists"), std::string::npos) << err;
  }
  // The record can still be given a new recording.
  t->Edit();
  voice->SetAsString("again");
  t->Post();
  EXPECT_EQ(Query("SELECT convert_from(lo_get(\"Voice\"), 'UTF8') FROM db"), "again");
}

TEST_F(PostgresTeamsTest, ADatabaseIsKnownByItsIdHoweverItsNameIsSpelt) {
  const char* pw = std::getenv("FONORA_TEST_PG_PASSWORD");
  ASSERT_NE(pw, nullptr);
  const std::string host = Query("SHOW unix_socket_directories"), port = Query("SHOW port");
  ASSERT_EQ(PgQuery(fServer, "GRANT USAGE ON SCHEMA " + fSchema + " TO fonora_pw"), "");
  CreateDemoTable();  // the one who makes the table gives the database its id
  const std::string keywords = "host=" + host + " port=" + port +
                               " dbname=fonora user=fonora_pw options='-csearch_path=" + fSchema +
                               "'";
  const std::string withPassword = keywords + " password=" + pw;
  const std::string uri = "postgresql://fonora_pw:" + std::string(pw) + "@/fonora?host=" + host +
                          "&port=" + port + "&options=-csearch_path%3D" + fSchema;

  TakeRecord take;
  take.database = DatabaseIdentity(withPassword);
  take.databaseId = TakeDatabaseOf(withPassword).id;
  ASSERT_FALSE(take.databaseId.empty());
  ::setenv("PGPASSWORD", pw, 1);
  const TakeDatabase byEnvironment = TakeDatabaseOf(keywords);
  ::unsetenv("PGPASSWORD");
  for (const TakeDatabase& d : {byEnvironment, TakeDatabaseOf(uri), TakeDatabaseOf(fPath)}) {
    EXPECT_EQ(d.id, take.databaseId) << d.name;
    EXPECT_TRUE(TakeBelongsTo(take, d)) << d.name;
  }
  // Another database (here: the id another schema keeps) is another.
  ASSERT_EQ(PgQuery(fServer, "CREATE SCHEMA " + fSchema + "_b"), "");
  const std::string other = fServer + " options='-csearch_path=" + fSchema + "_b'";
  {
    TTable t;
    t.SetDatabaseName(other);
    t.SetTableName("db");
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
  }
  const TakeDatabase elsewhere = TakeDatabaseOf(other);
  PgQuery(fServer, "DROP SCHEMA " + fSchema + "_b CASCADE");
  EXPECT_FALSE(elsewhere.id.empty());
  EXPECT_FALSE(TakeBelongsTo(take, elsewhere));
  // An open table answers the id without another connection; the id's table is no table of
  // recordings.
  auto t = OpenTable();
  EXPECT_EQ(t->DatabaseId(), take.databaseId);
  EXPECT_EQ(OpenDatabase(fPath, TEngineOptions{})->Tables(), std::vector<std::string>{"db"});

  // The masked text that listings show is refused as a password, in words that say so.
  const std::string err = ErrorOf([&] { OpenDatabase(take.database, TEngineOptions{}); });
  EXPECT_NE(err.find("its password is ***, the mask"), std::string::npos) << err;
}

}  // namespace
}  // namespace fonora::dbtest
