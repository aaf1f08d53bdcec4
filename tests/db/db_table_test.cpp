// SPDX-License-Identifier: MIT
// Tables on every engine: creation, navigation, posting and cancelling, inserts and deletes, quoted
// names, read-only tables and refused posts over another user's change; SQLite's own refusals.
#include <gtest/gtest.h>

#include <functional>

#include "db/DbTestKit.h"

namespace fonora::dbtest {
namespace {

using TableTest = DbEngineTest;
using SQLiteTableTest = DbTest;

// A refused CreateTable must leave both structure and data alone. The test stores one record,
// tries to create a table of the same name with a different field, then opens the table and
// expects the demo's three fields and the record "kept". With only the error text checked, a table
// dropped before the error was raised would go unnoticed.
TEST_P(TableTest, CreatesTheDemoTableAndRefusesToReplaceIt) {
  EXPECT_FALSE(std::filesystem::exists(fPath));
  CreateDemoTable();
  AddRecords({"kept"});
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  EXPECT_TRUE(t.Exists());
  // A field the stored table does not have: if the create went through, or if these definitions
  // were used for the fields at Open, FieldCount and the names below would differ.
  t.FieldDefs().Add("Other", ftInteger);
  EXPECT_NE(ErrorOf([&] { t.CreateTable(); }).find("already exists"), std::string::npos);

  t.Open();
  ASSERT_EQ(t.FieldCount(), 3);
  struct Want {
    const char* name;
    TFieldType type;
    int32_t size;
    bool blob;
  } want[] = {
      {"Name", ftString, 100, false}, {"Info", ftString, 50, false}, {"Voice", ftBlob, 0, true}};
  for (int i = 0; i < 3; ++i) {
    TField* f = t.Fields(i);
    EXPECT_EQ(f->FieldName(), want[i].name);
    EXPECT_EQ(f->DataType(), want[i].type);
    EXPECT_EQ(f->Size(), want[i].size);
    EXPECT_EQ(f->IsBlob(), want[i].blob);
    // The class has to agree with the flag, because callers cast a blob field straight to
    // TBlobField, as the test of the empty table does.
    EXPECT_EQ(dynamic_cast<TBlobField*>(f) != nullptr, want[i].blob);
    EXPECT_EQ(f->DataSet(), &t);
  }
  EXPECT_EQ(t.RecordCount(), 1);
  EXPECT_EQ(t.FieldByName("name")->AsString(), "kept");  // names match without case
}

// SQLite's own open creates a missing file by default, so a mistyped path could leave an empty
// database behind. Besides the messages, the test checks that a failed Open leaves the table
// inactive and that the missing path is still missing afterwards.
TEST_F(SQLiteTableTest, OpenRefusesWhatItCannotOpenWithoutCreatingFiles) {
  CreateDemoTable();
  struct Case {
    std::string database, table, message;
  } cases[] = {
      {fDir + "/missing.db", "db", "does not exist"},
      {fPath, "nosuchtable", "Table nosuchtable does not exist"},
      {"", "db", "No database name"},
      {fPath, "", "No table name"},
      {fDir, "db", "not a regular file"},
  };
  for (const auto& c : cases) {
    TTable t;
    t.SetDatabaseName(c.database);
    t.SetTableName(c.table);
    EXPECT_NE(ErrorOf([&] { t.Open(); }).find(c.message), std::string::npos) << c.database;
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.State(), dsInactive);
  }
  EXPECT_FALSE(std::filesystem::exists(fDir + "/missing.db"));
}

// The steps run on one data set, each from where the one before ended, so their order matters. Bof
// and Eof tell that a move was stopped at an end, or that First or Last was called, and not merely
// that the cursor is on the first or last record. From record 3 of 3, MoveBy(-2) lands exactly on
// record 1 and Bof stays false; from record 2, MoveBy(-5) gets only one record far, returns -1 and
// sets Bof.
TEST_P(TableTest, NavigationKeepsBofEofAndRecNoLikeADesktopDataSet) {
  CreateDemoTable();
  AddRecords({"a", "b", "c"});
  auto t = OpenTable();
  EXPECT_EQ(t->RecNo(), 1);
  EXPECT_TRUE(t->Bof());
  EXPECT_FALSE(t->Eof());
  struct Step {
    const char* op;
    int32_t arg;
    // Records really passed, negative towards the start. It can be smaller than what was asked
    // for: 7 from record 1 of 3 gives 2.
    int32_t moved;
    int32_t recNo;
    bool bof, eof;
    const char* name;
  } steps[] = {
      {"next", 0, 1, 2, false, false, "b"},    {"next", 0, 1, 3, false, false, "c"},
      {"next", 0, 0, 3, false, true, "c"},     {"prior", 0, -1, 2, false, false, "b"},
      {"moveby", -5, -1, 1, true, false, "a"}, {"prior", 0, 0, 1, true, false, "a"},
      {"last", 0, 0, 3, false, true, "c"},     {"moveby", -2, -2, 1, false, false, "a"},
      {"moveby", 7, 2, 3, false, true, "c"},   {"first", 0, 0, 1, true, false, "a"},
      {"recno", 2, 0, 2, false, false, "b"},
  };
  for (const auto& s : steps) {
    const std::string op = s.op;
    int32_t moved = 0;
    if (op == "next") moved = t->MoveBy(1);
    if (op == "prior") moved = t->MoveBy(-1);
    if (op == "moveby") moved = t->MoveBy(s.arg);
    if (op == "first") t->First();
    if (op == "last") t->Last();
    if (op == "recno") t->SetRecNo(s.arg);
    SCOPED_TRACE(op + " " + std::to_string(s.arg));
    // First, Last and SetRecNo give back no distance, so there is nothing to compare for them.
    if (op != "first" && op != "last" && op != "recno") {
      EXPECT_EQ(moved, s.moved);
    }
    EXPECT_EQ(t->RecNo(), s.recNo);
    EXPECT_EQ(t->Bof(), s.bof);
    EXPECT_EQ(t->Eof(), s.eof);
    EXPECT_EQ(t->FieldByName("Name")->AsString(), s.name);
  }
}

// A table several times as long as the records a data set holds at once: moves across what it
// has read, far jumps, counting and deletes at either end keep the same answers.
TEST_P(TableTest, ALongTableIsNavigatedRecordByRecordAndByLongJumps) {
  CreateDemoTable();
  constexpr int kRecords = 3000;
  std::vector<std::string> names;
  std::string insert = "INSERT INTO \"db\" (\"Name\") VALUES ";
  // Zero-padded names in insertion order, so a name tells its record number until something is
  // deleted.
  for (int i = 1; i <= kRecords; ++i) {
    names.push_back(Format("r%04d", i));
    insert += (i > 1 ? ", ('" : "('") + names.back() + "')";
  }
  ASSERT_EQ(Write(insert), "");
  auto t = OpenTable();
  std::vector<std::string> walked;
  for (t->First(); !t->Eof(); t->Next()) walked.push_back(t->FieldByName("Name")->AsString());
  EXPECT_EQ(walked, names);
  std::vector<std::string> back;
  // Collected by inserting at the front, so the walk backwards can be compared with the same
  // ascending list. A record skipped or repeated where one batch read meets the next shows up in
  // either direction.
  for (t->Last(); !t->Bof(); t->Prior())
    back.insert(back.begin(), t->FieldByName("Name")->AsString());
  EXPECT_EQ(back, names);

  // The key is taken now for the "locate" step below. Unlike a record number, it does not shift
  // when records before it are deleted.
  t->SetRecNo(2450);
  const int64_t key = t->RecordKey().value();
  // Each step starts where the one before left the cursor, and count is the number of records
  // after the step. From record 2450, MoveBy(1000) finds only 550 more, so it returns 550, stops
  // on 3000 and sets Eof. Deleting record 10 leaves the number at 10 with 2999 records; deleting
  // the last of those puts the cursor on 2998, with Eof false although it is the last record.
  struct Step {
    const char* op;
    int32_t arg;
    int32_t moved;  // for moveby
    int32_t recNo;
    int32_t count;
    bool bof, eof;
  } steps[] = {
      {"first", 0, 0, 1, kRecords, true, false},
      {"moveby", 1500, 1500, 1501, kRecords, false, false},
      {"moveby", -1499, -1499, 2, kRecords, false, false},
      {"last", 0, 0, kRecords, kRecords, false, true},
      {"moveby", -(kRecords - 1), -(kRecords - 1), 1, kRecords, false, false},
      {"moveby", -1, 0, 1, kRecords, true, false},
      {"locate", 0, 0, 2450, kRecords, false, false},
      {"moveby", 1000, kRecords - 2450, kRecords, kRecords, false, true},
      {"recno", 10, 0, 10, kRecords, false, false},
      {"delete", 0, 0, 10, kRecords - 1, false, false},  // the next record takes its place
      {"last", 0, 0, kRecords - 1, kRecords - 1, false, true},
      {"delete", 0, 0, kRecords - 2, kRecords - 2, false, false},  // the one before it
  };
  for (const auto& s : steps) {
    const std::string op = s.op;
    int32_t moved = 0;
    if (op == "first") t->First();
    if (op == "last") t->Last();
    if (op == "moveby") moved = t->MoveBy(s.arg);
    if (op == "recno") t->SetRecNo(s.arg);
    if (op == "locate") {
      ASSERT_TRUE(t->Locate(key));
    }
    if (op == "delete") t->Delete();
    SCOPED_TRACE(op + " " + std::to_string(s.arg));
    EXPECT_EQ(moved, s.moved);
    EXPECT_EQ(t->RecNo(), s.recNo);
    EXPECT_EQ(t->RecordCount(), s.count);
    EXPECT_EQ(t->Bof(), s.bof);
    EXPECT_EQ(t->Eof(), s.eof);
  }
  // The record under the cursor is the one its number says, whichever way it was reached.
  auto fresh = OpenTable();
  // r0010 and r3000 are gone by now. Number 10 is therefore r0011, and the last record is r2999
  // with number 2998. A new data set has none of the numbering the first one carried through its
  // jumps and deletes.
  fresh->SetRecNo(10);
  EXPECT_EQ(fresh->FieldByName("Name")->AsString(), "r0011");
  fresh->Last();
  EXPECT_EQ(fresh->FieldByName("Name")->AsString(), Format("r%04d", kRecords - 1));
  EXPECT_EQ(fresh->RecNo(), kRecords - 2);
  // A key that no record has: Locate returns false and the cursor stays where it was.
  EXPECT_FALSE(fresh->Locate(-5));
  EXPECT_EQ(fresh->RecNo(), kRecords - 2);
}

// An engine that tells how many records the data set reads and how often it counts.
class TTallyEngine : public TDBEngine {
 public:
  // Takes over Inner but only refers to the two counters, which belong to the caller and must
  // still exist whenever records are read or counted.
  TTallyEngine(std::unique_ptr<TDBEngine> Inner, int64_t& Rows, int& Counts)
      : fInner(std::move(Inner)), fRows(Rows), fCounts(Counts) {}
  const std::string& DatabaseName() const override { return fInner->DatabaseName(); }
  bool ReadOnly() const override { return fInner->ReadOnly(); }
  int64_t MaxBlobSize() const override { return fInner->MaxBlobSize(); }
  bool TableExists(const std::string& T) override { return fInner->TableExists(T); }
  std::vector<TColumnDef> Columns(const std::string& T) override { return fInner->Columns(T); }
  void CreateTable(const std::string& T, const std::vector<TColumnDef>& C) override {
    fInner->CreateTable(T, C);
  }
  std::vector<std::string> Tables() override { return fInner->Tables(); }
  std::string WriteRefusal(const std::string& T) override { return fInner->WriteRefusal(T); }
  std::vector<TRecordValues> ReadRecords(const std::string& T, const std::vector<TColumnDef>& C,
                                         std::optional<int64_t> From, bool Forward,
                                         int32_t Limit) override {
    // Adds the records delivered, not the limit asked for, so a short batch at the end of the
    // table counts for what it holds.
    auto out = fInner->ReadRecords(T, C, From, Forward, Limit);
    fRows += static_cast<int64_t>(out.size());
    return out;
  }
  bool ReadRecord(const std::string& T, const std::vector<TColumnDef>& C, int64_t K,
                  TRecordValues& Out, bool ForEdit) override {
    // Counted before the call, so a lookup that finds no record is tallied as one too.
    ++fRows;
    return fInner->ReadRecord(T, C, K, Out, ForEdit);
  }
  int64_t CountRecords(const std::string& T, std::optional<int64_t> Before) override {
    // Tallies calls, not records. Counts of the whole table and counts of the records before a
    // key, which a record number needs after a jump, go into the same number.
    ++fCounts;
    return fInner->CountRecords(T, Before);
  }
  std::unique_ptr<TBlobReader> OpenBlob(const std::string& T, const std::string& C,
                                        int64_t K) override {
    return fInner->OpenBlob(T, C, K);
  }
  int64_t WriteRecord(const std::string& T, std::optional<int64_t> K,
                      const std::vector<TColumnWrite>& Changes,
                      const std::string& Version) override {
    return fInner->WriteRecord(T, K, Changes, Version);
  }
  void DeleteRecord(const std::string& T, int64_t K) override { fInner->DeleteRecord(T, K); }

 private:
  std::unique_ptr<TDBEngine> fInner;
  int64_t& fRows;
  int& fCounts;
};

// Slips the tally between the data set and the engine that TTable opens for itself, so the test
// measures the real engine's traffic. The counters live in the table and are not reset, which is
// why the test compares either running totals or differences.
class TTallyTable : public TTable {
 public:
  int64_t Rows = 0;
  int Counts = 0;

 protected:
  std::unique_ptr<TDBEngine> OpenEngine() override {
    return std::make_unique<TTallyEngine>(TTable::OpenEngine(), Rows, Counts);
  }
};

// Opening, First, Last and Locate read a few records next to the cursor whatever the table's
// size; a walk reads each record about once; the records are counted only when asked, once.
TEST_P(TableTest, RecordsAreReadNearTheCursorAndCountedOnlyWhenAsked) {
  CreateDemoTable();
  constexpr int kRecords = 3000;
  std::string insert = "INSERT INTO \"db\" (\"Name\") VALUES ('r1')";
  for (int i = 2; i <= kRecords; ++i) insert += Format(", ('r%d')", i);
  ASSERT_EQ(Write(insert), "");
  TTallyTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  t.Open();
  // These limits are running totals: 64 for Open, and 128 for Open and Last together. Reading
  // through the 3000 records to reach the last one would break the second at once.
  EXPECT_LE(t.Rows, 64);
  t.Last();
  EXPECT_LE(t.Rows, 128);
  EXPECT_EQ(t.FieldByName("Name")->AsString(), Format("r%d", kRecords));
  // Reaching the last record must not need its number. The first RecordCount below costs the one
  // count, the second is answered from it, and RecNo on the last record follows from the same
  // total.
  EXPECT_EQ(t.Counts, 0);
  EXPECT_EQ(t.RecordCount(), kRecords);
  EXPECT_EQ(t.RecordCount(), kRecords);
  EXPECT_EQ(t.RecNo(), kRecords);
  EXPECT_EQ(t.Counts, 1);
  t.First();
  ASSERT_EQ(t.MoveBy(1800), 1800);
  const int64_t key = t.RecordKey().value();
  // Takes the cursor far from the record to be located, so that Locate has to read around the key
  // and cannot just find it among the records at hand.
  t.Last();
  const int64_t before = t.Rows;
  ASSERT_TRUE(t.Locate(key));
  EXPECT_LE(t.Rows - before, 96);
  // Locate alone does not count. Only RecNo needs to know that 1800 records come before this one,
  // and it keeps the answer for the second call.
  EXPECT_EQ(t.Counts, 1);
  EXPECT_EQ(t.RecNo(), 1801);  // counts the records before it, once
  EXPECT_EQ(t.RecNo(), 1801);
  EXPECT_EQ(t.Counts, 2);
  const int64_t walkFrom = t.Rows;
  int32_t n = 0;
  // First makes the number known again without counting, and each Next carries it on by one, so
  // 3000 calls of RecNo leave Counts at 2.
  for (t.First(); !t.Eof(); t.Next()) ASSERT_EQ(t.RecNo(), ++n);
  EXPECT_EQ(n, kRecords);
  // At most 299 records beyond the table's 3000. Reading a record again at each step, or batches
  // that overlap widely, would go over it.
  EXPECT_LT(t.Rows - walkFrom, kRecords + 300);
  EXPECT_EQ(t.Counts, 2);
}

// With no record, Bof and Eof are both true, RecNo is -1 and a move goes nowhere. Fields can still
// be read and give null or a size of 0, so code that shows a record needs no special case; only
// Delete is refused.
TEST_P(TableTest, AnEmptyTableHasNoCurrentRecord) {
  CreateDemoTable();
  auto t = OpenTable();
  EXPECT_TRUE(t->Bof());
  EXPECT_TRUE(t->Eof());
  EXPECT_TRUE(t->IsEmpty());
  EXPECT_EQ(t->RecNo(), -1);
  EXPECT_EQ(t->MoveBy(1), 0);
  EXPECT_TRUE(t->FieldByName("Name")->IsNull());
  EXPECT_EQ(static_cast<TBlobField*>(t->FieldByName("Voice"))->BlobSize(), 0);
  EXPECT_NE(ErrorOf([&] { t->Delete(); }).find("empty dataset"), std::string::npos);
  // Editing an empty table starts a new record.
  t->Edit();
  EXPECT_EQ(t->State(), dsInsert);
}

// Cancel must leave the database untouched, and Post must write the edited field without
// disturbing the others. The event log also fixes the order of state changes around a post.
TEST_P(TableTest, PostWritesTheRecordAndCancelDiscardsTheBuffer) {
  CreateDemoTable();
  AddRecords({"a", "b"});
  auto t = OpenTable();
  std::vector<std::string> log;
  // The state is logged as its number: 2 is dsEdit and 1 is dsBrowse. BeforePost therefore runs
  // while the edit is still open, when a handler can still change fields, and AfterPost once the
  // data set is back in browse.
  t->BeforePost = [&](TDataSet*) { log.push_back("BeforePost " + std::to_string(t->State())); };
  t->AfterPost = [&](TDataSet*) { log.push_back("AfterPost " + std::to_string(t->State())); };
  t->AfterCancel = [&](TDataSet*) { log.push_back("AfterCancel"); };

  t->Edit();
  EXPECT_EQ(t->State(), dsEdit);
  t->FieldByName("Name")->SetAsString("changed");
  EXPECT_TRUE(t->Modified());
  t->Cancel();
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "a");
  // Query joins the rows with "|", so both names are checked in key order.
  EXPECT_EQ(Query("SELECT \"Name\" FROM db ORDER BY " + Key()), "a|b");

  t->Edit();
  // Quotes of both kinds, a semicolon and a comment mark: pasted into the statement's text this
  // would end the string early. It has to come back letter for letter.
  t->FieldByName("Info")->SetAsString("it's \"quoted\"; DROP TABLE db; --");
  t->Post();
  EXPECT_EQ(t->State(), dsBrowse);
  EXPECT_FALSE(t->Modified());
  EXPECT_EQ(Query("SELECT \"Info\" FROM db WHERE \"Name\" = 'a'"),
            "it's \"quoted\"; DROP TABLE db; --");
  // Fields not edited keep their stored values, including the blob.
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE \"Name\" = 'a'"), "voice of a");
  EXPECT_EQ(log, (std::vector<std::string>{"AfterCancel", "BeforePost 2", "AfterPost 1"}));

  // Back in browse there is nothing to post, and a field cannot be set without an Edit or Insert
  // first. Both are refused with the same words.
  EXPECT_NE(ErrorOf([&] { t->Post(); }).find("not in edit or insert mode"), std::string::npos);
  EXPECT_NE(
      ErrorOf([&] { t->FieldByName("Name")->SetAsString("x"); }).find("not in edit or insert mode"),
      std::string::npos);
}

// Leaving a record ends its edit: a changed one is posted, an unchanged one is cancelled, and
// exactly one of the two events fires. Refresh does not move but follows the same rule.
TEST_P(TableTest, MovingWhileEditingPostsAModifiedRecordAndCancelsAnUnmodifiedOne) {
  CreateDemoTable();
  AddRecords({"a", "b", "c"});
  auto t = OpenTable();
  int posts = 0, cancels = 0;
  t->AfterPost = [&](TDataSet*) { ++posts; };
  t->AfterCancel = [&](TDataSet*) { ++cancels; };
  struct Case {
    const char* move;
    bool modify;
  } cases[] = {{"next", true},   {"prior", false}, {"last", true},
               {"first", false}, {"moveby", true}, {"refresh", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.move);
    const int p = posts, x = cancels;
    // Noted before the move, because the post belongs to the record being left. The number serves
    // as the key in the query below, since in this new table without deletes the keys run 1, 2, 3.
    // "last", for example, starts on record 1, where "prior" ended, and so writes there.
    const int32_t from = t->RecNo();
    t->Edit();
    if (c.modify) t->FieldByName("Info")->SetAsString(std::string("by ") + c.move);
    const std::string m = c.move;
    if (m == "next") t->Next();
    if (m == "prior") t->Prior();
    if (m == "last") t->Last();
    if (m == "first") t->First();
    if (m == "moveby") t->MoveBy(2);
    if (m == "refresh") t->Refresh();
    EXPECT_EQ(t->State(), dsBrowse);
    EXPECT_EQ(posts - p, c.modify ? 1 : 0);
    EXPECT_EQ(cancels - x, c.modify ? 0 : 1);
    if (c.modify) {
      EXPECT_EQ(Query("SELECT \"Info\" FROM db WHERE " + Key() + " = " + std::to_string(from)),
                std::string("by ") + c.move);
    }
  }
}

// A record being inserted has no number yet, so RecNo is -1 until the post. After the post the
// cursor is on the new record and the count includes it.
TEST_P(TableTest, InsertAppendAndDeleteKeepTheCursorOnASensibleRecord) {
  CreateDemoTable();
  AddRecords({"a", "b"});
  auto t = OpenTable();
  t->Insert();
  EXPECT_EQ(t->State(), dsInsert);
  EXPECT_EQ(t->RecNo(), -1);
  EXPECT_TRUE(t->FieldByName("Name")->IsNull());
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "a");  // back where Insert was called

  t->Append();
  t->FieldByName("Name")->SetAsString("c");
  t->Post();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->RecNo(), 3);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "c");

  t->Insert();  // a new record without values is still a record
  t->Post();
  EXPECT_EQ(t->RecordCount(), 4);
  EXPECT_TRUE(t->FieldByName("Name")->IsNull());

  std::vector<std::string> log;
  // The number shows where the cursor is in each handler: BeforeDelete still sees the record about
  // to go, AfterDelete the one that took its place. Deleting "a" from the four records logs 1 and
  // 1, as "b" moves up; deleting the empty record at the end logs 3 and then 2, which is "c".
  t->BeforeDelete = [&](TDataSet* d) { log.push_back("before " + std::to_string(d->RecNo())); };
  t->AfterDelete = [&](TDataSet* d) { log.push_back("after " + std::to_string(d->RecNo())); };
  t->First();
  t->Delete();
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "b");
  t->Last();
  t->Delete();  // deleting the last record moves to the new last one
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "c");
  EXPECT_EQ(log, (std::vector<std::string>{"before 1", "after 1", "before 3", "after 2"}));
  EXPECT_EQ(Query("SELECT \"Name\" FROM db ORDER BY " + Key()), "b|c");
}

TEST_P(TableTest, RefreshSeesRecordsOtherConnectionsAdded) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  AddRecords({"b", "c"});
  // Asked for the first time after the other two records were added, yet the answer is still 1:
  // the data set keeps to what it read at Open until Refresh. Refresh then finds all three and
  // leaves the cursor on "a".
  EXPECT_EQ(t->RecordCount(), 1);
  t->Refresh();
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(t->FieldByName("Name")->AsString(), "a");
}

// The length is checked when the value is assigned, not at the post, and a refused value leaves
// the field as it was. After the 51 characters are turned down, the field still holds the 50 from
// the case before.
TEST_P(TableTest, StringFieldsRefuseValuesLongerThanTheirSize) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  t->Edit();
  TField* info = t->FieldByName("Info");  // size 50
  struct Case {
    std::string value;
    bool accepted;
  } cases[] = {
      {std::string(50, 'x'), true},
      {std::string(51, 'x'), false},
      {"", true},
      // characters, not bytes: 50 two-byte characters fit
      {[] {
         std::string s;
         // One character in two bytes of UTF-8, so the value is 50 characters and 100 bytes long.
         for (int i = 0; i < 50; ++i) s += "\xc3\xa9";
         return s;
       }(),
       true},
  };
  for (const auto& c : cases) {
    const std::string before = info->AsString();
    const std::string err = ErrorOf([&] { info->SetAsString(c.value); });
    if (c.accepted) {
      EXPECT_EQ(err, "");
      EXPECT_EQ(info->AsString(), c.value);
    } else {
      EXPECT_NE(err.find("Value too long for field 'Info'"), std::string::npos) << err;
      EXPECT_EQ(info->AsString(), before);
    }
  }
  t->Post();
  // The last accepted case is what gets posted. SQL's length counts characters for text, so the
  // 100 bytes give 50.
  EXPECT_EQ(Query("SELECT length(\"Info\") FROM db"), "50");
}

// The name holds a double quote and then a DROP of the demo table, so a quote that is not doubled
// inside the quoted name would end it early. The demo table is created first to have something to
// lose, and the last query checks that it is still there.
TEST_P(TableTest, OddTableAndFieldNamesAreQuotedNotExecuted) {
  const std::string name = "we\"ird; DROP TABLE db; --";
  CreateDemoTable();
  TTable c;
  c.SetDatabaseName(fPath);
  c.SetTableName(name);
  c.FieldDefs().Add("a\"b", ftString, 10);
  c.FieldDefs().Add("n", ftInteger);
  c.CreateTable();
  c.Open();
  c.Append();
  c.FieldByName("a\"b")->SetAsString("v");
  c.FieldByName("n")->SetAsInteger(-42);
  c.Post();
  EXPECT_EQ(c.FieldByName("n")->AsInteger(), -42);
  // An integer field checks its text on assignment, so this never gets as far as a statement. The
  // edit stays open after the refusal, hence the Cancel.
  EXPECT_NE(ErrorOf([&] {
              c.Edit(), c.FieldByName("n")->SetAsString("12; x");
            }).find("not a valid integer"),
            std::string::npos);
  c.Cancel();
  // pg_tables lists the tables of all schemas, so the count is limited to the one in use here.
  EXPECT_EQ(Query(Pg() ? "SELECT count(*) FROM pg_tables WHERE tablename = 'db' AND schemaname = "
                         "current_schema()"
                       : "SELECT count(*) FROM sqlite_schema WHERE name = 'db'"),
            "1");
}

TEST_P(TableTest, AReadOnlyTableRefusesEveryChange) {
  CreateDemoTable();
  AddRecords({"a"});
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("db");
  t.SetReadOnly(true);
  t.Open();
  EXPECT_FALSE(t.CanModify());
  // Writing a field (as an import does) says read-only too, not that no edit is under way.
  for (auto op : {+[](TTable& x) { x.Edit(); }, +[](TTable& x) { x.Insert(); },
                  +[](TTable& x) { x.Delete(); },
                  +[](TTable& x) { x.CreateBlobStream(x.FieldByName("Voice"), bmWrite); },
                  +[](TTable& x) { x.FieldByName("Name")->SetAsString("b"); }})
    EXPECT_NE(ErrorOf([&] { op(t); }).find("read-only"), std::string::npos);
  // Five refusals later the data set is still in browse, and reading works as before, blobs
  // included.
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_EQ(t.FieldByName("Voice")->AsString(), "voice of a");
  // Nothing to do with read-only: the database name cannot be changed while the table is open.
  EXPECT_NE(ErrorOf([&] { t.SetDatabaseName("x"); }).find("open table"), std::string::npos);
}

// Two data sets stand on the same record, and mine begins its edit before the other one writes or
// deletes. The check covers the whole record: mine edits only Info, yet a change to Voice alone is
// refused too. The cases build on each other, and the delete has to come last because it takes
// away record "a".
TEST_P(TableTest, APostOverAnotherUsersChangeOrDeleteIsRefusedAndKeepsTheEdits) {
  CreateDemoTable();
  AddRecords({"a", "b"});
  struct Case {
    const char* what;
    std::function<void(TTable&)> other;
    const char* message;
    // What the query must find after the refused post. Its second value has an empty Info because
    // the case before ended by posting "", and the third is empty because no row is left.
    std::string stored;
  } cases[] = {
      {"changed",
       [](TTable& o) { o.Edit(), o.FieldByName("Info")->SetAsString("theirs"), o.Post(); },
       "Record changed by another user", "a:theirs"},
      {"blob changed",
       [](TTable& o) { o.Edit(), o.FieldByName("Voice")->SetAsString("other"), o.Post(); },
       "Record changed by another user", "a:"},
      {"deleted", [](TTable& o) { o.Delete(); }, "Record deleted by another user", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto mine = OpenTable();
    auto theirs = OpenTable();
    mine->Edit();
    mine->FieldByName("Info")->SetAsString("mine");
    c.other(*theirs);
    const std::string err = ErrorOf([&] { mine->Post(); });
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_EQ(mine->State(), dsEdit);
    EXPECT_EQ(mine->FieldByName("Info")->AsString(), "mine");
    EXPECT_EQ(
        Query("SELECT \"Name\" || ':' || coalesce(\"Info\", '') FROM db WHERE \"Name\" = 'a'"),
        c.stored);
    // Cancel and read again: the other user's record is there to edit.
    mine->Cancel();
    mine->Refresh();
    // Once "a" is deleted there is nothing of it to edit again; the refreshed data set would be
    // changing "b" instead.
    if (std::string(c.what) != "deleted") {
      mine->Edit();
      mine->FieldByName("Info")->SetAsString("");
      mine->Post();
    }
  }
  // Without another user in between, posting again is fine.
  auto t = OpenTable();
  t->Edit();
  t->FieldByName("Info")->SetAsString("1");
  t->Post();
  t->Edit();
  t->FieldByName("Info")->SetAsString("2");
  t->Post();
  EXPECT_EQ(t->FieldByName("Info")->AsString(), "2");
}

// Runs the TEST_P tests above once per engine; without it they would have no parameter to run
// with. The TEST_F test on SQLiteTableTest is not part of this.
FONORA_DB_ON_EVERY_ENGINE(TableTest);

}  // namespace
}  // namespace fonora::dbtest
