// SPDX-License-Identifier: MIT
// Storing a found take back, on every engine: into its record only while that record is as it
// was when the take began; after another user's post, or a delete (on SQLite the key is then
// reused by the next new record), into a new record that keeps the values typed for the take;
// and a take whose recording its record already holds (the program died right after the
// commit) is removed, never stored twice.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "db/DbTestKit.h"
#include "recovery/TakeRecord.h"
#include "recovery/TakeStore.h"

namespace fonora {
namespace {

using dbtest::DbEngineTest;

void Put32(std::string& S, size_t At, uint32_t V) {
  for (int i = 0; i < 4; ++i) S[At + i] = static_cast<char>((V >> (8 * i)) & 0xFF);
}

// A finished 8 kHz 16-bit mono WAVE file of Samples samples of a ramp.
std::string FinishedWave(uint32_t Samples) {
  std::string w(
      "RIFF\0\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0\x40\x1f\0\0\x80\x3e\0\0\x02\0\x10\0"
      "data\0\0\0\0",
      44);
  for (uint32_t i = 0; i < Samples; ++i) {
    w += static_cast<char>(i & 0xFF);
    w += static_cast<char>((i >> 8) & 0xFF);
  }
  Put32(w, 4, static_cast<uint32_t>(w.size() - 8));
  Put32(w, 40, Samples * 2);
  return w;
}

class TakeStoreTest : public DbEngineTest {
 protected:
  void SetUp() override {
    DbEngineTest::SetUp();
    if (IsSkipped()) return;
    fTakes = fDir + "/takes";
    std::filesystem::create_directories(fTakes);
    CreateDemoTable();
    AddRecords({"first"});
  }
  // Leaves a take as a recording of Table's current record (or its new record) killed before
  // its end leaves it: the sidecar as the recording described it, the sizes still 0.
  void LeaveTake(TTable& Table, const std::string& Name, const std::string& Wave) {
    TakeRecord r = DescribeTake(Table, "Voice");
    r.take = Name;
    r.format.assign(Wave.begin() + 20, Wave.begin() + 36);
    r.pid = 99999;
    std::string killed = Wave;
    Put32(killed, 4, 0);
    Put32(killed, 40, 0);
    std::ofstream(fTakes + "/" + Name, std::ios::binary) << killed;
    ::close(CreateSidecar(fTakes + "/" + Name + ".take", r));
  }
  void LeaveTakeOf(int64_t Key, const std::string& Name, const std::string& Wave) {
    auto t = OpenTable();
    ASSERT_TRUE(t->Locate(Key));
    LeaveTake(*t, Name, Wave);
  }
  // Another user's post of Voice into record Key.
  void PostVoice(int64_t Key, const std::string& Bytes) {
    auto t = OpenTable();
    ASSERT_TRUE(t->Locate(Key));
    t->Edit();
    t->FieldByName("Voice")->SetAsString(Bytes);
    t->Post();
  }
  StoredTake StoreOnly(bool AsNewRecord = false) {
    TakeSearch found = TakeSearch::In({fTakes});
    EXPECT_EQ(found.takes.size(), 1u);
    EXPECT_TRUE(found.problems.empty());
    return StoreTake(*found.takes.at(0), fPath, AsNewRecord);
  }
  // Where the one take would go, and the bytes of the recording it would replace, read as a
  // caller reads them before it asks.
  TakeDestination WhereOnly(std::string* Held = nullptr) {
    TakeSearch found = TakeSearch::In({fTakes});
    EXPECT_EQ(found.takes.size(), 1u);
    return WhereTakeGoes(*found.takes.at(0), fPath, [Held](TBlobReader& R) {
      if (!Held) return;
      Held->resize(static_cast<size_t>(R.Size()));
      Held->resize(static_cast<size_t>(R.ReadAt(0, Held->data(), int32_t(Held->size()))));
    });
  }
  std::string Voice(int64_t Id) {
    return Query("SELECT " + Bytes("\"Voice\"") + " FROM db WHERE " + Key() + " = " +
                 std::to_string(Id));
  }
  std::string Names() { return Query("SELECT \"Name\" FROM db ORDER BY " + Key()); }
  bool TakeLeft() const { return std::filesystem::exists(fTakes + "/t.wav.take"); }
  std::string fTakes;
};

TEST_P(TakeStoreTest, ATakeGoesIntoItsRecordOnlyWhileThatRecordIsAsItWas) {
  const std::string take = FinishedWave(3000), other = FinishedWave(3000).replace(100, 1, "x");
  LeaveTakeOf(1, "t.wav", take);
  std::string held;
  TakeDestination d = WhereOnly(&held);
  EXPECT_EQ(d.key, 1);
  EXPECT_EQ(d.name, "first");
  EXPECT_EQ(d.heldBytes, int64_t(Voice(1).size()));
  EXPECT_TRUE(held == Voice(1));
  StoredTake s = StoreOnly();
  EXPECT_FALSE(s.newRecord);
  EXPECT_EQ(s.key, 1);
  EXPECT_TRUE(Voice(1) == take);
  EXPECT_EQ(Names(), "first");
  EXPECT_FALSE(TakeLeft());

  // Another user stored a recording of the same size after the take began.
  LeaveTakeOf(1, "t.wav", take);
  PostVoice(1, other);
  d = WhereOnly();
  EXPECT_EQ(d.key, std::nullopt);
  EXPECT_NE(d.why.find("record 1 was changed by another user"), std::string::npos) << d.why;
  EXPECT_EQ(d.name, "first") << "the name kept for the new record";
  s = StoreOnly();
  EXPECT_TRUE(s.newRecord);
  EXPECT_NE(s.why.find("record 1 was changed by another user"), std::string::npos) << s.why;
  EXPECT_TRUE(Voice(1) == other);
  EXPECT_TRUE(Voice(s.key) == take);
  EXPECT_EQ(Names(), "first|first");  // the new record has the original's values
  EXPECT_FALSE(TakeLeft());

  // Asked for a new record, the take leaves its record as it is.
  LeaveTakeOf(1, "t.wav", take);
  s = StoreOnly(true);
  EXPECT_TRUE(s.newRecord);
  EXPECT_TRUE(Voice(1) == other);
  EXPECT_TRUE(Voice(s.key) == take);
  EXPECT_EQ(Names(), "first|first|first");
}

TEST_P(TakeStoreTest, AfterADeleteAndAReusedKeyTheTakeGoesIntoANewRecord) {
  AddRecords({"second"});
  const std::string take = FinishedWave(2000);
  LeaveTakeOf(2, "t.wav", take);
  {
    auto t = OpenTable();
    ASSERT_TRUE(t->Locate(2));
    t->Delete();
  }
  AddRecords({"third"});  // on SQLite it takes the deleted record's key
  const TakeDestination d = WhereOnly();
  EXPECT_EQ(d.key, std::nullopt);
  EXPECT_EQ(d.name, "second");
  StoredTake s = StoreOnly();
  EXPECT_TRUE(s.newRecord);
  EXPECT_NE(s.why.find("record 2 was"), std::string::npos) << s.why;
  EXPECT_EQ(Query("SELECT \"Name\" FROM db WHERE " + Key() + " = " + std::to_string(s.key)),
            "second");
  EXPECT_TRUE(Voice(s.key) == take);
  EXPECT_EQ(Query("SELECT count(*) FROM db WHERE \"Name\" = 'third' AND " + Bytes("\"Voice\"") +
                  " = " + (Pg() ? "'voice of third'::bytea" : "CAST('voice of third' AS BLOB)")),
            "1");
}

// The program died between the commit of the post and the take's removal: its record holds
// the take's recording. Found, it is removed; stored, nothing is written twice.
TEST_P(TakeStoreTest, ATakeItsRecordHoldsAlreadyIsRemovedNotStoredAgain) {
  const std::string take = FinishedWave(4001);
  for (const bool finishedHeader : {false, true}) {
    SCOPED_TRACE(finishedHeader ? "the take's writer finished" : "sizes still 0");
    LeaveTakeOf(1, "t.wav", take);
    if (finishedHeader) std::ofstream(fTakes + "/t.wav", std::ios::binary) << take;
    PostVoice(1, take);  // what the post committed
    TakeSearch found = TakeSearch::In({fTakes});
    ASSERT_EQ(found.takes.size(), 1u);
    EXPECT_EQ(RemoveStoredTakes(found, fPath), std::vector<std::string>{"t.wav"});
    EXPECT_TRUE(found.takes.empty());
    EXPECT_FALSE(TakeLeft());
    EXPECT_FALSE(std::filesystem::exists(fTakes + "/t.wav"));
  }
  // Through the store itself, as `db recover --store` does.
  LeaveTakeOf(1, "t.wav", take);
  PostVoice(1, take);
  const StoredTake s = StoreOnly();
  EXPECT_TRUE(s.alreadyStored);
  EXPECT_FALSE(TakeLeft());
  EXPECT_EQ(Names(), "first");
  // A take that differs from what the record holds is kept and offered.
  LeaveTakeOf(1, "t.wav", FinishedWave(4000));
  TakeSearch found = TakeSearch::In({fTakes});
  EXPECT_TRUE(RemoveStoredTakes(found, fPath).empty());
  EXPECT_EQ(found.takes.size(), 1u);
  EXPECT_TRUE(TakeLeft());
}

// A take of a record that was never posted keeps what was typed for it, never a secret.
TEST_P(TakeStoreTest, ATakeOfANewRecordKeepsWhatWasTypedForIt) {
  {
    TTable t;
    t.SetDatabaseName(fPath);
    t.SetTableName("staff");
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Info", ftString, 50);
    t.FieldDefs().Add("Password", ftString, 50);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
  }
  const std::string take = FinishedWave(1000);
  auto t = OpenTable("staff");
  t->Append();
  t->FieldByName("Name")->SetAsString("Interview");
  t->FieldByName("Info")->SetAsString("room 4");
  t->FieldByName("Password")->SetAsString("hunter2");
  LeaveTake(*t, "t.wav", take);
  t->Cancel();
  std::ifstream in(fTakes + "/t.wav.take");
  const std::string sidecar((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(sidecar.find("hunter2"), std::string::npos) << sidecar;

  const StoredTake s = StoreOnly();
  EXPECT_TRUE(s.newRecord);
  EXPECT_EQ(s.table, "staff");
  const std::string where = " FROM staff WHERE " + Key() + " = " + std::to_string(s.key);
  EXPECT_EQ(Query("SELECT \"Name\"" + where), "Interview");
  EXPECT_EQ(Query("SELECT \"Info\"" + where), "room 4");
  EXPECT_EQ(Query("SELECT count(*) FROM staff WHERE \"Password\" IS NULL"), "1");
  EXPECT_TRUE(Query("SELECT " + Bytes("\"Voice\"") + where) == take);
}

FONORA_DB_ON_EVERY_ENGINE(TakeStoreTest);

}  // namespace
}  // namespace fonora
