// SPDX-License-Identifier: MIT
// Binding the component to an application's own tables, on each engine: which fields a table
// gives, that a new record may leave columns with a default unset, and that a short recording
// lands in the blob column whatever binary type it was declared with. A table records cannot
// be addressed in is refused at Open, naming it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "audio/AudioTestKit.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "db/DbTestKit.h"
#include "platform/sys/Thread.h"
#include "support/Deliveries.h"

namespace fonora {
namespace {

using dbtest::TEngineKind;

struct Schema {
  const char* name;
  const char* sqlite;    // the table "notes" as an application made it ("" : not on SQLite)
  const char* postgres;  // the same on PostgreSQL
  const char* fields;    // the fields the data set shows, in order; "" : refused at Open
  const char* refusal;   // part of the refusal's message
};

const Schema kSchemas[] = {
    {"DefaultsAndAKey",
     "CREATE TABLE notes (id INTEGER PRIMARY KEY, created TEXT NOT NULL DEFAULT "
     "CURRENT_TIMESTAMP, note TEXT, voice BLOB)",
     "CREATE TABLE notes (id bigserial PRIMARY KEY, created timestamptz NOT NULL DEFAULT now(), "
     "note text, voice oid)",
     "created,note,voice", ""},
    {"ByteaVoice",
     "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, note VARCHAR(40), "
     "voice BYTEA NOT NULL DEFAULT x'')",
     "CREATE TABLE notes (id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY, note varchar(40), "
     "voice bytea NOT NULL DEFAULT '')",
     "note,voice", ""},
    {"RequiredColumnsInOrder",
     "CREATE TABLE notes (voice VARBINARY, note TEXT NOT NULL DEFAULT 'untitled', "
     "taken INTEGER NOT NULL DEFAULT 0)",
     "CREATE TABLE notes (voice bytea, note text NOT NULL DEFAULT 'untitled', nr serial PRIMARY "
     "KEY, taken integer NOT NULL DEFAULT 0)",
     "voice,note,taken", ""},
    {"WithoutRowid",
     "CREATE TABLE notes (id INTEGER PRIMARY KEY, note TEXT, voice BLOB) WITHOUT ROWID", "", "",
     "Cannot open table notes in database"},
};

void PrintTo(const Schema& S, std::ostream* Os) { *Os << S.name; }

class OwnSchemaTest : public dbtest::DbTest,
                      public ::testing::WithParamInterface<std::tuple<TEngineKind, Schema>> {
 protected:
  TEngineKind Kind() const override { return std::get<0>(GetParam()); }
  const Schema& S() const { return std::get<1>(GetParam()); }

  void SetUp() override {
    DbTest::SetUp();
    if (IsSkipped()) return;
    const char* ddl = Pg() ? S().postgres : S().sqlite;
    if (!*ddl) GTEST_SKIP() << "not a table of this engine";
    if (!Pg()) {  // the application made the file
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
      sqlite3_close(db);
    }
    ASSERT_EQ(Write(ddl), "");
    fEnv.reset(new test::ScopedEnv({{"FONORA_AUDIO", "virtual"},
                                    {"FONORA_VIRTUAL_INPUT", "tone:440"},
                                    {"FONORA_VIRTUAL_OUTPUT", "null"},
                                    {"FONORA_VIRTUAL_PACE", "fast"}}));
    SetExceptionHook([this](std::exception_ptr E) {
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& e) {
        fErrors.push_back(e.what());
      }
    });
  }
  void TearDown() override {
    fRoot.reset();
    SetExceptionHook(nullptr);
    fEnv.reset();
    DbTest::TearDown();
  }

  std::unique_ptr<test::ScopedEnv> fEnv;
  std::unique_ptr<TComponent> fRoot;
  std::vector<std::string> fErrors;
};

std::string FieldList(TDataSet& D) {
  std::string out;
  for (int32_t i = 0; i < D.FieldCount(); ++i) out += (i ? "," : "") + D.Fields(i)->FieldName();
  return out;
}

TEST_P(OwnSchemaTest, BindsAndStoresARecording) {
  fRoot = std::make_unique<TComponent>();
  auto* table = new TTable(fRoot.get());
  table->SetDatabaseName(fPath);
  table->SetTableName("notes");
  auto* source = new TDataSource(fRoot.get());
  source->SetDataSet(table);
  auto* fonora = new TVxFonora(fRoot.get());
  fonora->SetDataSource(source);
  fonora->SetDataField("voice");
  if (!*S().fields) {
    const std::string error = dbtest::ErrorOf([&] { table->Open(); });
    EXPECT_NE(error.find(S().refusal), std::string::npos) << error;
    EXPECT_FALSE(table->Active());
    return;
  }
  table->Open();
  EXPECT_EQ(FieldList(*table), S().fields);

  // A new record that sets none of the columns with a default: the database fills them.
  table->Append();
  table->Post();

  // A short recording into that record.
  fonora->SetMaxRecordingTime(300);
  std::atomic<bool> reached{false};
  fonora->SetOnRecorded([&](TObject*) { reached = true; });
  ASSERT_TRUE(fonora->StartRecording());
  ASSERT_TRUE(test::PumpUntil([&] { return reached.load() || !fErrors.empty(); }));
  fonora->SetOnRecorded(nullptr);
  fonora->Stop();
  ASSERT_TRUE(fErrors.empty()) << fErrors.front();
  if (table->State() != dsBrowse) table->Post();

  TTable again;
  again.SetDatabaseName(fPath);
  again.SetTableName("notes");
  again.SetReadOnly(true);
  again.Open();
  ASSERT_EQ(again.RecordCount(), 1);
  const std::string voice = again.FieldByName("voice")->AsString();
  EXPECT_EQ(voice.substr(0, 4), "RIFF");
  EXPECT_GT(voice.size(), 44u * 200);
  // The database's defaults filled what the new record left unset.
  for (int32_t i = 0; i < again.FieldCount(); ++i)
    if (again.Fields(i)->Required()) {
      EXPECT_NE(again.Fields(i)->AsString(), "") << again.Fields(i)->FieldName();
    }
}

TEST_P(OwnSchemaTest, ARequiredColumnClearedOnPurposeIsRefused) {
  if (!*S().fields) GTEST_SKIP() << "not bindable";
  TTable t;
  t.SetDatabaseName(fPath);
  t.SetTableName("notes");
  t.Open();
  TField* required = nullptr;
  for (int32_t i = 0; i < t.FieldCount(); ++i)
    if (t.Fields(i)->Required()) required = t.Fields(i);
  ASSERT_NE(required, nullptr);
  t.Append();
  required->SetAsString("1");
  required->Clear();
  EXPECT_NE(dbtest::ErrorOf([&] { t.Post(); }).find("must have a value"), std::string::npos);
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<TEngineKind, Schema>>& Info) {
  return std::string(std::get<0>(Info.param) == TEngineKind::SQLite ? "SQLite_" : "PostgreSQL_") +
         std::get<1>(Info.param).name;
}

#ifdef FONORA_DB_WITH_SERVER
#define ENGINES TEngineKind::SQLite, TEngineKind::PostgreSQL
#else
#define ENGINES TEngineKind::SQLite
#endif
INSTANTIATE_TEST_SUITE_P(Schemas, OwnSchemaTest,
                         ::testing::Combine(::testing::Values(ENGINES),
                                            ::testing::ValuesIn(kSchemas)),
                         CaseName);

}  // namespace
}  // namespace fonora
