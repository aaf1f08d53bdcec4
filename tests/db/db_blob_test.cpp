// SPDX-License-Identifier: MIT
// Blob streams on every engine: reading the stored value in pieces, writing in edit state,
// spilling large values to a private file, and streams that outlive posts or their record.
#include <gtest/gtest.h>

#include <thread>

#include "db/DbTestKit.h"

namespace fonora::dbtest {
namespace {

using BlobTest = DbEngineTest;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST_P(BlobTest, ReadStreamsServeTheStoredValueWithSizeSeekAndRead) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  auto s = t->CreateBlobStream(voice, bmRead);
  EXPECT_EQ(s->Size(), 10);
  char buf[8] = {};
  EXPECT_EQ(s->Seek(6, soFromBeginning), 6);
  EXPECT_EQ(s->Read(buf, 8), 4);  // short at the end
  EXPECT_EQ(std::string(buf, 4), "of a");
  EXPECT_EQ(s->Read(buf, 8), 0);
  EXPECT_EQ(s->Seek(-4, soFromEnd), 6);
  EXPECT_EQ(s->Seek(-1, soFromBeginning), -1);
  EXPECT_EQ(ReadAll(s.get()), "voice of a");
  EXPECT_NE(ErrorOf([&] { s->Write("x", 1); }).find("opened for reading"), std::string::npos);
}

TEST_P(BlobTest, WritingNeedsEditStateAndReplacesTheValueWhenTheStreamCloses) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  EXPECT_NE(ErrorOf([&] { t->CreateBlobStream(voice, bmWrite); }).find("not in edit or insert"),
            std::string::npos);
  EXPECT_NE(
      ErrorOf([&] { t->CreateBlobStream(t->FieldByName("Name"), bmRead); }).find("blob fields"),
      std::string::npos);

  TDataSource src;
  src.SetDataSet(t.get());
  std::vector<TField*> changes;
  src.OnDataChange = [&](TObject*, TField* f) { changes.push_back(f); };
  t->Edit();
  changes.clear();
  {
    auto w = t->CreateBlobStream(voice, bmWrite);
    EXPECT_EQ(w->Size(), 0);  // the content is replaced, not extended
    w->WriteBuffer("new", 3);
    // Until the stream closes, readers still see the value the record had.
    EXPECT_EQ(voice->AsString(), "voice of a");
    EXPECT_TRUE(changes.empty());
  }
  EXPECT_EQ(changes, std::vector<TField*>{voice});
  EXPECT_EQ(voice->AsString(), "new");  // the buffer's newer value, not the stored one
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db"), "voice of a");
  t->Post();
  EXPECT_EQ(Query("SELECT " + Bytes("\"Voice\"") + " FROM db"), "new");

  // An empty write empties the field; Clear makes it NULL.
  t->Edit();
  t->CreateBlobStream(voice, bmWrite).reset();
  t->Post();
  EXPECT_EQ(Query(Pg() ? "SELECT 'blob' || length(lo_get(\"Voice\")) FROM db"
                       : "SELECT typeof(Voice) || length(Voice) FROM db"),
            "blob0");
  t->Edit();
  voice->Clear();
  EXPECT_TRUE(voice->IsNull());
  t->Post();
  EXPECT_EQ(Query(Pg() ? "SELECT coalesce(\"Voice\"::text, 'null') FROM db"
                       : "SELECT typeof(Voice) FROM db"),
            "null");
  EXPECT_EQ(t->CreateBlobStream(voice, bmRead)->Size(), 0);
}

TEST_P(BlobTest, ReadWriteStreamsEditACopyOfTheCurrentValue) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  t->Edit();
  {
    auto rw = t->CreateBlobStream(voice, bmReadWrite);
    EXPECT_EQ(rw->Size(), 10);
    rw->Seek(0, soFromEnd);
    rw->WriteBuffer("!", 1);
    rw->SetPosition(0);
    rw->WriteBuffer("V", 1);
  }
  EXPECT_EQ(voice->AsString(), "Voice of a!");
}

TEST_P(BlobTest, LargeValuesSpillToAPrivateFileAndArePostedInPieces) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  t->SetBlobSpillThreshold(100 * 1000);
  TField* voice = t->FieldByName("Voice");
  const std::string big = Pattern(1500 * 1000 + 17);
  t->Edit();
  {
    auto w = t->CreateBlobStream(voice, bmWrite);
    for (size_t pos = 0; pos < big.size(); pos += 8000) {
      const auto n = static_cast<int32_t>(std::min<size_t>(8000, big.size() - pos));
      w->WriteBuffer(big.data() + pos, n);
      EXPECT_EQ(static_cast<TBlobStream*>(w.get())->Spilled(), pos + n > 100 * 1000);
    }
  }
  // The spill file is unlinked as soon as it is made: nothing is left in the cache directory.
  EXPECT_TRUE(std::filesystem::is_empty(fDir + "/fonora"));
  t->Post();
  EXPECT_EQ(Query("SELECT length(" + Bytes("\"Voice\"") + ") FROM db"), std::to_string(big.size()));
  EXPECT_TRUE(Query("SELECT " + Bytes("\"Voice\"") + " FROM db") == big);

  // Read back in pieces of 8000 bytes from the stored value.
  auto r = t->CreateBlobStream(voice, bmRead);
  std::string back;
  char piece[8000];
  for (int32_t n; (n = r->Read(piece, sizeof piece)) > 0;) back.append(piece, n);
  EXPECT_TRUE(back == big);
}

TEST_P(BlobTest, AWriteStreamOutlivingItsRecordChangesNothing) {
  CreateDemoTable();
  AddRecords({"a", "b"});
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  t->Edit();
  auto w = t->CreateBlobStream(voice, bmWrite);
  w->WriteBuffer("late", 4);
  t->Cancel();
  EXPECT_NE(ErrorOf([&] { w->WriteBuffer("x", 1); }).find("cancelled"), std::string::npos);
  w.reset();
  EXPECT_EQ(voice->AsString(), "voice of a");
  EXPECT_EQ(t->State(), dsBrowse);

  // A read stream keeps serving its value after the table has closed.
  auto r = t->CreateBlobStream(voice, bmRead);
  t->Close();
  EXPECT_EQ(ReadAll(r.get()), "voice of a");
}

TEST_P(BlobTest, AReadStreamSurvivesAPostOfOtherFieldsOfItsRecord) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  TField* voice = t->FieldByName("Voice");
  auto r = t->CreateBlobStream(voice, bmRead);
  char c[5];
  r->ReadBuffer(c, 5);
  t->Edit();
  t->FieldByName("Info")->SetAsString("edited while playing");
  t->Post();
  // SQLite expires the handle when its row is updated; the value itself did not change.
  EXPECT_EQ(ReadAll(r.get()), "voice of a");

  t->Edit();
  voice->SetAsString("other");
  t->Post();
  // A value small enough to come whole with its record is read as it was when opened; a larger
  // one, read in pieces, is never served half old, half new.
  EXPECT_EQ(ReadAll(r.get()), "voice of a");
  const std::string large(64 * 1024, 'v');
  t->Edit();
  voice->SetAsString(large);
  t->Post();
  t->Refresh();
  r = t->CreateBlobStream(voice, bmRead);
  r->ReadBuffer(c, 5);
  t->Edit();
  voice->SetAsString("other");
  t->Post();
  EXPECT_NE(ErrorOf([&] { ReadAll(r.get()); }).find("changed while it was being read"),
            std::string::npos);
}

// Playback reads the field in its own thread while the user goes on editing the record.
TEST_P(BlobTest, AReadStreamCanBeReadInAnotherThreadWhileTheRecordIsPosted) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  const std::string sound = Pattern(3 * 1000 * 1000);
  t->Edit();
  t->FieldByName("Voice")->SetAsString(sound);
  t->Post();
  auto r = t->CreateBlobStream(t->FieldByName("Voice"), bmRead);
  std::string back;
  std::string error;
  std::thread player([&] {
    try {
      char piece[8000];
      for (int32_t n; (n = r->Read(piece, sizeof piece)) > 0;) back.append(piece, n);
    } catch (const Exception& e) {
      error = e.Message();
    }
  });
  for (int i = 0; i < 20; ++i) {
    t->Edit();
    t->FieldByName("Info")->SetAsString("edit " + std::to_string(i));
    t->Post();
  }
  player.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(back == sound);
}

TEST_P(BlobTest, FieldHelpersCopyWholeValues) {
  CreateDemoTable();
  AddRecords({"a"});
  auto t = OpenTable();
  auto* voice = static_cast<TBlobField*>(t->FieldByName("Voice"));
  TMemoryStream m;
  voice->SaveToStream(&m);
  EXPECT_EQ(std::string(m.Bytes().begin(), m.Bytes().end()), "voice of a");
  t->Edit();
  TMemoryStream in;
  in.WriteBuffer("loaded", 6);
  voice->LoadFromStream(&in);
  EXPECT_EQ(voice->BlobSize(), 6);
  EXPECT_EQ(voice->AsString(), "loaded");
}

FONORA_DB_ON_EVERY_ENGINE(BlobTest);

}  // namespace
}  // namespace fonora::dbtest
