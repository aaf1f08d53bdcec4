// SPDX-License-Identifier: MIT
// The live side and the finder: a guarded take's sidecar is locked for the take's life, so no
// finder touches it; a take whose guard went away is found, held, and removed only on request;
// the sync thread flushes; the journal mirrors every write of a memory recording.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "recovery/TakeFinder.h"
#include "recovery/TakeGuard.h"
#include "riff/RiffTestKit.h"
#include "support/Wait.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::WaitUntil;

class TakeGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fDir = fs::path(::testing::TempDir()) / (std::string("take_guard_") + info->name());
    fs::remove_all(fDir);
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }

  TakeRecord Record() const {
    TakeRecord r;
    r.database = "/data/voices.db";
    r.table = "db";
    r.field = "Voice";
    r.key = 7;
    r.format = test::PcmRecord(1, 8000, 16);
    r.started = 1800000000;
    r.pid = ::getpid();
    r.host = HostName();
    return r;
  }
  // A take file as a recording leaves it: header with zero sizes and Bytes of sound.
  std::string MakeTake(const std::string& Name, size_t Bytes) {
    test::RiffBytes b;
    b.Id("RIFF").U32(0).Id("WAVE").Chunk("fmt ", test::PcmRecord(1, 8000, 16));
    b.Id("data").U32(0).Raw(test::Ramp(Bytes));
    const fs::path p = fDir / Name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.b.data()), std::streamsize(b.b.size()));
    return p.string();
  }

  fs::path fDir;
};

TEST_F(TakeGuardTest, ALiveTakeIsNeverTouched) {
  const std::string take = MakeTake("__REC__.tmp", 1000);
  auto guard = TakeGuard::ForFile(take, Record());
  const std::string sidecar = guard->SidecarPath();
  struct stat st;
  ASSERT_EQ(::stat(sidecar.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string before = Slurp(sidecar);
  {
    TakeSearch found = TakeSearch::In({fDir.string()});
    EXPECT_TRUE(found.takes.empty());
    EXPECT_EQ(found.live, 1);
  }
  EXPECT_EQ(Slurp(sidecar), before);
  EXPECT_TRUE(fs::exists(take));
  // Only the temporary name of the sidecar ever existed besides it.
  EXPECT_EQ(std::distance(fs::directory_iterator(fDir), fs::directory_iterator()), 2);
  EXPECT_TRUE(WaitUntil([&] { return guard->SyncCount() >= 1; }));
}

TEST_F(TakeGuardTest, AnExistingSidecarIsNeverReplaced) {
  const std::string take = MakeTake("t.tmp", 10);
  std::ofstream(fDir / "t.tmp.take") << "someone else's";
  EXPECT_THROW(TakeGuard::ForFile(take, Record()), Exception);
  EXPECT_EQ(Slurp(fDir / "t.tmp.take"), "someone else's");
  EXPECT_TRUE(TakeIsKept(take));
}

TEST_F(TakeGuardTest, AnAbandonedTakeIsFoundHeldAndRemovedOnlyOnRequest) {
  const std::string take = MakeTake("__REC__.tmp", 1001);
  TakeGuard::ForFile(take, Record()).reset();  // the process "died": nothing is deleted
  ASSERT_TRUE(fs::exists(take));
  TakeSearch found = TakeSearch::In({fDir.string(), (fDir / "missing").string()});
  ASSERT_EQ(found.takes.size(), 1u);
  HeldTake& t = *found.takes[0];
  EXPECT_EQ(t.Id(), "__REC__.tmp");
  EXPECT_EQ(t.Record().key, 7);
  EXPECT_EQ(t.Record().database, "/data/voices.db");
  EXPECT_EQ(t.Plan().dataBytes, 1000);
  // While this finder holds it, a second finder leaves it alone.
  TakeSearch second = TakeSearch::In({fDir.string()});
  EXPECT_TRUE(second.takes.empty());
  EXPECT_EQ(second.live, 1);
  found.takes.clear();  // released, not removed
  ASSERT_TRUE(fs::exists(take));
  TakeSearch third = TakeSearch::In({fDir.string()});
  ASSERT_EQ(third.takes.size(), 1u);
  third.takes[0]->Remove();
  EXPECT_FALSE(fs::exists(take));
  EXPECT_FALSE(fs::exists(take + ".take"));
}

TEST_F(TakeGuardTest, FinishDeletesWhatIsNoLongerNeeded) {
  const std::string stored = MakeTake("a.tmp", 10), kept = MakeTake("b.tmp", 10);
  auto a = TakeGuard::ForFile(stored, Record());
  auto b = TakeGuard::ForFile(kept, Record());
  a->Finish(true);
  b->Finish(false);  // the owner deletes the take itself
  EXPECT_FALSE(fs::exists(stored));
  EXPECT_FALSE(fs::exists(stored + ".take"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_FALSE(fs::exists(kept + ".take"));
}

TEST_F(TakeGuardTest, SidecarsThatDoNotFitAreLeftAsTheyAre) {
  const std::string take = MakeTake("x.tmp", 10);
  TakeGuard::ForFile(take, Record()).reset();
  // A sidecar copied beside another file names a take that is not beside it.
  fs::copy_file(take + ".take", fDir / "y.tmp.take");
  MakeTake("y.tmp", 10);
  // A link is not followed; damaged text is reported.
  fs::create_symlink(take + ".take", fDir / "z.tmp.take");
  std::ofstream(fDir / "w.tmp.take") << "{";
  TakeSearch found = TakeSearch::In({fDir.string()});
  ASSERT_EQ(found.takes.size(), 1u);
  EXPECT_EQ(found.takes[0]->Id(), "x.tmp");
  EXPECT_EQ(found.problems.size(), 2u);
  found.takes.clear();
  for (const char* f : {"y.tmp", "y.tmp.take", "w.tmp.take"}) EXPECT_TRUE(fs::exists(fDir / f));
}

TEST_F(TakeGuardTest, TheJournalMirrorsEveryWriteOfAMemoryRecording) {
  auto guard = TakeGuard::ForJournal(fDir.string(), Record());
  ASSERT_NE(guard->Journal(), nullptr);
  const std::string journal = guard->TakePath();
  EXPECT_EQ(guard->SidecarPath(), journal + ".take");
  struct stat st;
  ASSERT_EQ(::stat(journal.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  JournaledMemoryStream memory(guard->Journal());
  const auto data = test::Ramp(5000);
  memory.WriteBuffer(data.data(), 5000);
  memory.Seek(4, soFromBeginning);  // a writer finishing its header
  memory.WriteBuffer("abcd", 4);
  const std::string mirrored = Slurp(journal);
  ASSERT_EQ(mirrored.size(), 5000u);
  EXPECT_EQ(0, std::memcmp(mirrored.data(), memory.Memory(), 5000));
  EXPECT_EQ(guard->Journal()->Failure(), "");
  guard.reset();  // died: the journal stays, with its sidecar naming it a journal
  TakeSearch found = TakeSearch::In({fDir.string()});
  ASSERT_EQ(found.takes.size(), 1u);
  EXPECT_TRUE(found.takes[0]->Record().journal);
  found.takes[0]->Remove();
  EXPECT_TRUE(fs::is_empty(fDir));
}

// A journal that can grow no more stops the guard's keeping once: the handler hears the reason
// and how many bytes stay whole, Problem() keeps the reason, later writes neither fail the
// recording held in memory nor report again.
TEST_F(TakeGuardTest, AJournalThatCanGrowNoMoreIsReportedOnceWithWhatStaysKept) {
  std::vector<std::pair<std::string, int64_t>> stopped;
  auto guard = TakeGuard::ForJournal(fDir.string(), Record(),
                                     [&](const std::string& Reason, int64_t KeptBytes) {
                                       stopped.emplace_back(Reason, KeptBytes);
                                     });
  JournaledMemoryStream memory(guard->Journal());
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 8192;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const auto data = test::Ramp(5000);
  for (int i = 0; i < 4; ++i) memory.WriteBuffer(data.data(), 5000);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  EXPECT_EQ(memory.Size(), 20000) << "the recording in memory goes on";
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_NE(stopped[0].first.find(guard->TakePath() + " failed: File too large"), std::string::npos)
      << stopped[0].first;
  EXPECT_EQ(stopped[0].second, 8192);
  EXPECT_EQ(guard->Problem(), stopped[0].first);
  EXPECT_EQ(fs::file_size(guard->TakePath()), 8192u);
  guard->Finish(true);
}

}  // namespace
}  // namespace fonora
