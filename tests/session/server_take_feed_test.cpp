// SPDX-License-Identifier: MIT
// Takes on the server at the level of the take and its feed, against the private server of
// scripts/with-postgres (skipped without FONORA_TEST_PG): the feed follows a file that grows and
// ends with the finished file's bytes, a take a post took is not removed, and a take is listed
// as orphaned only once its recorder's connection is gone, and adopted by one workstation only.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/ServerTake.h"
#include "platform/rtl/Classes.h"
#include "session/ServerTakeFeed.h"

namespace fonora {
namespace {

class ServerTakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* db = std::getenv("FONORA_TEST_PG");
    if (!db || !*db) GTEST_SKIP() << "no PostgreSQL server (run through scripts/with-postgres)";
    fDb = db;
    fFile = ::testing::TempDir() + "server-take-feed-" + std::to_string(::getpid()) + ".wav";
    std::remove(fFile.c_str());
  }
  void TearDown() override { std::remove(fFile.c_str()); }

  std::string Sql(const std::string& Text) {
    PGconn* c = PQconnectdb(fDb.c_str());
    PGresult* r = PQexec(c, Text.c_str());
    std::string v = PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
    PQclear(r);
    PQfinish(c);
    return v;
  }
  bool ObjectExists(const std::string& Oid) {
    return Sql("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + Oid) == "1";
  }
  std::unique_ptr<TServerTake> NewTake() {
    TServerTakeRow row;
    row.table = "db";
    row.field = "Voice";
    row.key = 7;
    return CreateServerTake(fDb, row);
  }
  static std::vector<uint8_t> Bytes(size_t Count, uint8_t Seed) {
    std::vector<uint8_t> b(Count);
    for (size_t i = 0; i < Count; ++i) b[i] = static_cast<uint8_t>(Seed + i * 7);
    return b;
  }

  std::string fDb, fFile;
};

TEST_F(ServerTakeTest, FeedFollowsAGrowingFileAndEndsWithTheFinishedBytes) {
  TFileStream file(fFile, fmCreate);
  std::vector<uint8_t> head = Bytes(44, 1);
  file.Write(head.data(), 44);
  ServerTakeFeed feed(NewTake(), fFile);
  const std::string oid = feed.Take().Object();
  // The recording's device thread appends while the feed reads.
  std::thread writer([&] {
    for (int i = 0; i < 25; ++i) {
      std::vector<uint8_t> piece = Bytes(4000, static_cast<uint8_t>(i));
      file.Write(piece.data(), static_cast<int32_t>(piece.size()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  writer.join();
  EXPECT_GT(feed.Sent(), 44) << "nothing was committed while the file grew";
  // The finished file: a patched header and one more piece.
  std::vector<uint8_t> patched = Bytes(44, 99), tail = Bytes(123, 5);
  file.Write(tail.data(), static_cast<int32_t>(tail.size()));
  file.Seek(0, soFromBeginning);
  file.Write(patched.data(), 44);
  ASSERT_TRUE(feed.Complete(file)) << feed.Problem();

  std::vector<uint8_t> local(static_cast<size_t>(file.Size())), server(local.size() + 10);
  file.Seek(0, soFromBeginning);
  ASSERT_EQ(file.Read(local.data(), static_cast<int32_t>(local.size())), file.Size());
  ASSERT_EQ(feed.Take().Size(), file.Size());
  int64_t got = 0;
  while (got < file.Size()) {
    const int32_t n = feed.Take().ReadAt(got, server.data() + got, 65536);
    ASSERT_GT(n, 0);
    got += n;
  }
  server.resize(local.size());
  EXPECT_EQ(server, local);
  EXPECT_TRUE(feed.Take().Remove());
  EXPECT_FALSE(ObjectExists(oid));
}

TEST_F(ServerTakeTest, ATakeAPostTookIsNotRemoved) {
  std::unique_ptr<TServerTake> posted = NewTake(), dropped = NewTake();
  const std::string kept = posted->Object(), gone = dropped->Object();
  // What a post does in its transaction: the take's row goes, the record points at the object.
  Sql("DELETE FROM fonora_takes WHERE object = " + kept);
  EXPECT_FALSE(posted->Remove());
  EXPECT_TRUE(ObjectExists(kept));
  EXPECT_TRUE(dropped->Remove());
  EXPECT_FALSE(ObjectExists(gone));
  Sql("SELECT lo_unlink(" + kept + ")");
}

TEST_F(ServerTakeTest, OnlyATakeWhoseRecorderIsGoneIsOrphanedAndAdoptedOnce) {
  std::unique_ptr<TServerTake> live = NewTake(), dead = NewTake();
  const std::string liveOid = live->Object(), deadOid = dead->Object();
  dead->Leave();
  std::vector<std::string> orphans;
  for (const TServerTakeRow& r : OrphanedServerTakes(fDb)) orphans.push_back(r.object);
  EXPECT_EQ(orphans, std::vector<std::string>{deadOid});
  EXPECT_EQ(AdoptServerTake(fDb, liveOid), nullptr);
  std::unique_ptr<TServerTake> mine = AdoptServerTake(fDb, deadOid);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(AdoptServerTake(fDb, deadOid), nullptr) << "a take was adopted twice";
  EXPECT_TRUE(OrphanedServerTakes(fDb).empty()) << "an adopted take is listed";
  EXPECT_TRUE(mine->Remove());
  EXPECT_TRUE(live->Remove());
}

}  // namespace
}  // namespace fonora
