// SPDX-License-Identifier: MIT
// The recording and playback sessions on the virtual backend at fast pace: the frame-exact cut,
// the file a session leaves when it is destroyed mid-recording, reports that stop with the
// session, and a playback that reports its end once with what the file holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "devices/DeviceTestKit.h"
#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "session/PlaybackSession.h"
#include "session/RecordingSession.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

using test::DrainDeliveries;
using test::PumpUntil;

class SessionTest : public ::testing::Test {
 protected:
  test::ScopedEnv fEnv{{"FONORA_AUDIO", "virtual"},
                       {"FONORA_VIRTUAL_INPUT", "tone:440"},
                       {"FONORA_VIRTUAL_OUTPUT", "null"},
                       {"FONORA_VIRTUAL_PACE", "fast"}};
  std::unique_ptr<TVxWaveFormat> fInput = TVxWaveFormat::CreatePCM16(22050, 1);

  // Settings recording into Bytes (owned by the caller).
  RecordingSettings Recording(TMemoryStream* Bytes) {
    RecordingSettings s;
    s.input = fInput.get();
    s.deviceBufferSeconds = 1;
    s.file = std::make_unique<TStreamProxy>(Bytes);
    return s;
  }

  // What the WAVE file in Bytes holds.
  static RVxWaveFileInfo Describe(TMemoryStream* Bytes) {
    Bytes->Seek(0, soFromBeginning);
    TVxTStream adapter(Bytes);
    auto reader = TVxMMIOWaveStream::OpenReadStream(&adapter);
    if (!reader) return {};
    return reader->Describe();
  }

  // A byte stream that forwards to one the test keeps, so that it outlives the session.
  class TStreamProxy : public TStream {
   public:
    explicit TStreamProxy(TStream* Inner) : fInner(Inner) {}
    int32_t Read(void* B, int32_t C) override { return PassOn(fInner->Read(B, C)); }
    int32_t Write(const void* B, int32_t C) override { return PassOn(fInner->Write(B, C)); }
    int32_t Seek(int32_t O, uint16_t Origin) override { return PassOn(fInner->Seek(O, Origin)); }

   private:
    // A stream passing another's results on passes its reason for a failure on too.
    int32_t PassOn(int32_t Result) {
      SetLastError(fInner->LastError());
      return Result;
    }
    TStream* fInner;
  };
};

TEST_F(SessionTest, AnExactCutStoresExactlyTheAskedFramesWithAndWithoutThreadStage) {
  for (const bool threadStage : {false, true}) {
    SCOPED_TRACE(threadStage);
    TMemoryStream bytes;
    RecordingSettings s = Recording(&bytes);
    s.threadStage = threadStage;
    s.exactFrames = 12345;  // not a whole number of milliseconds or buffers
    RecordingSession session(std::move(s));
    ASSERT_TRUE(session.Ready());
    session.Start();
    ASSERT_TRUE(PumpUntil([&] { return session.ExactLimitReached(); }));
    session.Stop();
    ASSERT_TRUE(session.Finish()) << session.FinishFailure();
    const RVxWaveFileInfo info = Describe(&bytes);
    ASSERT_NE(info.Format, nullptr);
    EXPECT_EQ(info.DataBytes, 12345 * 2);
  }
}

// A target that takes everything until the test declares it full; then every write is refused
// as a full disk refuses it.
// A memory stream that refuses every write, with the disk-full reason, once Full is set. The
// copy thread of a thread stage may still be writing when the test sets it.
class FillableStream : public TMemoryStream {
 public:
  std::atomic<bool> Full{false};
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (!Full) return TMemoryStream::Write(Buffer, Count);
    SetLastError(ENOSPC);
    return -1;
  }
};

// A recording whose target fills up before the file is completed: Finish fails and names the
// system's reason, through every kind of chain (a thread stage, a codec, both, neither).
TEST_F(SessionTest, AFinishThatCannotWriteNamesTheSystemsReason) {
  for (const bool threadStage : {false, true}) {
    for (const uint16_t tag : {uint16_t(WAVE_FORMAT_PCM), uint16_t(WAVE_FORMAT_IMA_ADPCM)}) {
      SCOPED_TRACE(testing::Message() << "thread stage " << threadStage << ", tag " << tag);
      FillableStream bytes;
      RecordingSettings s = Recording(&bytes);
      auto stored = TVxWaveFormat::CreateDefault();
      stored->SetFormatTag(tag);
      s.stored = stored.get();
      s.threadStage = threadStage;
      s.exactFrames = 4000;
      RecordingSession session(std::move(s));
      ASSERT_TRUE(session.Ready());
      session.Start();
      ASSERT_TRUE(PumpUntil([&] { return session.ExactLimitReached(); }));
      session.Stop();
      bytes.Full = true;
      EXPECT_FALSE(session.Finish());
      EXPECT_EQ(session.FinishFailure(), "Stream write error: No space left on device");
    }
  }
}

TEST_F(SessionTest, AStoredFormatIsAnsweredAndWritten) {
  TMemoryStream bytes;
  RecordingSettings s = Recording(&bytes);
  auto ima = TVxWaveFormat::CreateDefault();
  ima->SetFormatTag(WAVE_FORMAT_IMA_ADPCM);
  s.stored = ima.get();
  s.limitMS = 300;
  bool ended = false;
  s.events.ended = [&] { ended = true; };
  {
    RecordingSession session(std::move(s));
    ASSERT_TRUE(session.Ready());
    EXPECT_EQ(session.StoredFormat()->FormatTag(), WAVE_FORMAT_IMA_ADPCM);
    session.Start();
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    EXPECT_TRUE(session.Recording()) << "a limit stops the device, not the session";
  }
  const RVxWaveFileInfo info = Describe(&bytes);
  ASSERT_NE(info.Format, nullptr);
  EXPECT_EQ(info.Format->WaveFormat()->FormatTag(), WAVE_FORMAT_IMA_ADPCM);
  EXPECT_NEAR(info.PlayingMs, 300, 30);
}

// Destroyed while the device runs: the session stops the device, finishes the chain and closes
// the target in that order, so the file is complete; nothing it posted reaches anyone later.
TEST_F(SessionTest, DestroyedWhileRecordingLeavesACompleteFileAndReportsNothingMore) {
  TMemoryStream bytes;
  int ended = 0;
  {
    RecordingSettings s = Recording(&bytes);
    s.limitMS = 50;  // reached at once at fast pace; its report stays queued
    s.events.ended = [&] { ++ended; };
    RecordingSession session(std::move(s));
    session.Start();
    // The limit in the thread's truncated bytes per millisecond. WaitUntil runs no deliveries,
    // so whatever is posted meanwhile stays queued.
    ASSERT_TRUE(test::WaitUntil([&] { return session.BytesRecorded() >= 44 * 50; }));
  }
  ASSERT_TRUE(DrainDeliveries());
  EXPECT_EQ(ended, 0);
  const RVxWaveFileInfo info = Describe(&bytes);
  ASSERT_NE(info.Format, nullptr);
  EXPECT_GT(info.DataBytes, 0);
}

TEST_F(SessionTest, NoChainMeansNotReadyAndNothingStarts) {
  TMemoryStream bytes;
  RecordingSettings s = Recording(&bytes);
  auto impossible = TVxWaveFormat::CreateDefault();
  impossible->SetFormatTag(0x7777);  // no codec of that tag
  s.stored = impossible.get();
  RecordingSession session(std::move(s));
  EXPECT_FALSE(session.Ready());
  session.Start();
  EXPECT_FALSE(session.Recording());
}

TEST_F(SessionTest, PlaybackReportsItsEndOnceAndWhatTheFileHolds) {
  auto bytes = std::make_unique<TMemoryStream>();
  {
    RecordingSettings s = Recording(bytes.get());
    s.exactFrames = 22050 / 2;
    RecordingSession session(std::move(s));
    session.Start();
    ASSERT_TRUE(PumpUntil([&] { return session.ExactLimitReached(); }));
  }
  bytes->Seek(0, soFromBeginning);
  int ended = 0;
  PlaybackSettings p;
  p.source = std::move(bytes);
  p.events.ended = [&] { ++ended; };
  PlaybackSession playback(std::move(p));
  ASSERT_TRUE(playback.Ready());
  ASSERT_NE(playback.Stored().Format, nullptr);
  EXPECT_EQ(playback.Stored().PlayingMs, 500);
  EXPECT_EQ(playback.Format()->SamplesPerSec(), 22050u);
  EXPECT_EQ(playback.Format()->FormatTag(), WAVE_FORMAT_PCM);
  playback.Start();
  ASSERT_TRUE(PumpUntil([&] { return ended > 0; }));
  ASSERT_TRUE(DrainDeliveries());
  EXPECT_EQ(ended, 1);
}

TEST_F(SessionTest, PlaybackOfBytesThatAreNoWaveFileIsRefused) {
  auto bytes = std::make_unique<TMemoryStream>();
  bytes->Write("not a wave file at all", 22);
  bytes->Seek(0, soFromBeginning);
  PlaybackSettings p;
  p.source = std::move(bytes);
  PlaybackSession playback(std::move(p));
  EXPECT_FALSE(playback.Ready());
  EXPECT_EQ(playback.Stored().Format, nullptr);
  playback.Start();
  EXPECT_FALSE(playback.Playing());
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// How long a take can run against each limit, and the warning's place before it.
TEST(TakeLimits, LengthsAgainstEachLimitAndTheWarningBeforeIt) {
  // 1,000,000,000 bytes at 176,400 bytes per second, less the header room: 94 min 28 s.
  TakeLimitInputs database;
  database.valueBytes = 1000000000;
  database.valueName = "the database's largest value";
  const std::vector<TakeLimit> limits = TakeLimitsFor(176400, database);
  ASSERT_EQ(limits.size(), 2u);
  EXPECT_EQ(limits[0].kind, TakeLimit::kValue);
  EXPECT_EQ(limits[0].ms, (1000000000LL - 65536) * 1000 / 176400);
  EXPECT_EQ(limits[1].kind, TakeLimit::kWaveFile);
  EXPECT_EQ(TakeLimitsText(limits),
            "can run 1 h 34 min 28 s before the database's largest value (1,000,000,000 bytes), "
            "3 h 22 min 53 s before the largest WAVE file (2 GiB)");
  TakeLimitInputs disk;
  disk.diskFolder = ::testing::TempDir();
  const std::vector<TakeLimit> withDisk = TakeLimitsFor(8000, disk);
  ASSERT_EQ(withDisk.size(), 2u);
  const bool free =
      withDisk[0].kind == TakeLimit::kFreeSpace || withDisk[1].kind == TakeLimit::kFreeSpace;
  EXPECT_TRUE(free);
  EXPECT_LE(withDisk[0].ms, withDisk[1].ms) << "soonest first";
  // A long file (RF64 past 2 GiB) has no WAVE-file limit: the free space alone is left.
  disk.longFile = true;
  const std::vector<TakeLimit> longFile = TakeLimitsFor(8000, disk);
  ASSERT_EQ(longFile.size(), 1u);
  EXPECT_EQ(longFile[0].kind, TakeLimit::kFreeSpace);

  struct Case {
    int64_t limitMs, warnMs;
  } cases[] = {
      {94 * 60000, 84 * 60000},    // ten minutes left comes first
      {300 * 60000, 270 * 60000},  // a tenth (30 min) comes first
      {5 * 60000, 0},              // shorter than ten minutes: at once
  };
  for (const Case& c : cases) EXPECT_EQ(LimitWarningMs(c.limitMs), c.warnMs) << c.limitMs;
  EXPECT_EQ(TakeLengthText(5000), "5 s");
  EXPECT_EQ(TakeLengthText(725000), "12 min 05 s");
}

// A take stopped by the value limit (the database's, or that of the server that keeps the take
// while it records): the warning first (once, with the time left), then the end at the limit,
// which the session names.
TEST_F(SessionTest, ATakeStoppedAtTheValueLimitIsWarnedOfAndNamesIt) {
  // 8000 bytes per second: the warning comes one minute in, the end eleven minutes in.
  fInput = TVxWaveFormat::CreatePCM(8000, 8, 1);
  const int64_t bound = 65536 + 8000 * 660;
  struct Case {
    bool server;
    const char* said;
    TakeLimit::Kind kind;
    size_t limits;
  } cases[] = {
      {false, "the largest value (5,345,536 bytes), 600000", TakeLimit::kValue, 2},
      {true, "the bytea field on the server (1 GiB), 600000", TakeLimit::kServer, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    TMemoryStream bytes;
    RecordingSettings s = Recording(&bytes);
    s.limits.valueBytes = c.server ? 1000000000 : bound;
    s.limits.valueName = "the largest value";
    if (c.server) {
      s.limits.serverBytes = bound;
      s.limits.serverName = "the bytea field on the server (1 GiB)";
    }
    std::vector<std::string> said;
    int64_t warnedAt = -1;
    bool ended = false;
    RecordingSession* running = nullptr;
    s.limitNear = [&](const TakeLimit& Limit, int64_t LeftMs) {
      said.push_back(Limit.what + ", " + std::to_string(LeftMs));
      warnedAt = running->BytesRecorded();
    };
    s.events.ended = [&] {
      said.push_back("ended");
      ended = true;
    };
    RecordingSession session(std::move(s));
    running = &session;
    ASSERT_TRUE(session.Ready());
    session.Start();
    ASSERT_EQ(session.Limits().size(), c.limits);
    EXPECT_EQ(session.Limits()[0].ms, 660000);
    ASSERT_TRUE(PumpUntil([&] { return ended; }));
    session.Stop();
    ASSERT_TRUE(session.Finish());
    EXPECT_EQ(said, (std::vector<std::string>{c.said, "ended"}));
    EXPECT_GE(warnedAt, 8000 * 60);
    EXPECT_EQ(session.BytesRecorded(), 8000 * 660);
    ASSERT_NE(session.StoppedAtLimit(), nullptr);
    EXPECT_EQ(session.StoppedAtLimit()->kind, c.kind);
  }
}

}  // namespace
}  // namespace fonora
