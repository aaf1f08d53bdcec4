// SPDX-License-Identifier: MIT
// The recording thread on the virtual input device at fast pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <utility>

#include "devices/DeviceTestKit.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

using test::ScopedEnv;

// Records a looped 16-bit ramp, so that the bytes written show their order and any gap.
class RecordingThreadTest : public ::testing::Test {
 protected:
  void SetUp() override { UseRamp(44100, 2); }
  // The input device plays a ramp in this rate and channel count from the next open on.
  void UseRamp(uint32_t rate, uint16_t channels) {
    test::WriteWave(fRampPath, test::PcmRecord(rate, channels, 16), test::Ramp16(65536, channels));
  }
  void TearDown() override {
    std::remove(fRampPath.c_str());
    EXPECT_EQ(WaveOpenDeviceCount(), 0u) << "a device was left open";
  }
  // The ramp as recorded in a format of Channels channels of 16 bits at the file's rate: every
  // channel carries the same sample.
  static void ExpectRamp(const TMemoryStream& m, int channels) {
    const auto& b = m.Bytes();
    for (size_t off = 0; off + 2 <= b.size(); off += 2)
      ASSERT_EQ(GetLE16(&b[off]), (off / 2 / channels) % 65536) << "at byte " << off;
  }

  std::string fRampPath = test::TempPath("rec-ramp.wav");
  std::string fInput = "file:" + fRampPath;
  ScopedEnv fEnv{{"FONORA_AUDIO", "virtual"},
                 {"FONORA_VIRTUAL_INPUT", fInput.c_str()},
                 {"FONORA_VIRTUAL_PACE", "fast"}};
};

TEST_F(RecordingThreadTest, DefaultsAndParameterChecks) {
  TVxRecordingThread t(0, nullptr);
  EXPECT_EQ(t.BufferBytes(), 88200);
  EXPECT_EQ(t.BufferCount(), 8);
  EXPECT_EQ(t.BufferTime(), 4);
  EXPECT_EQ(t.MaxRecordingTime(), 0);
  EXPECT_EQ(t.BytesRecorded(), 0);
  EXPECT_FALSE(t.Recording());
  EXPECT_EQ(t.Format()->FormatTag(), WAVE_FORMAT_PCM);
  EXPECT_EQ(t.Format()->SamplesPerSec(), 44100u);
  EXPECT_EQ(t.Format()->Channels(), 2);
  EXPECT_EQ(t.Format()->BitsPerSample(), 16);

  struct Case {
    int32_t seconds;
    bool accepted;
  } cases[] = {{0, false}, {-1, false}, {61, false}, {1, true}, {60, true}};
  for (const auto& c : cases) {
    t.SetBufferTime(7);
    if (c.accepted) {
      EXPECT_NO_THROW(t.SetBufferTime(c.seconds));
      EXPECT_EQ(t.BufferTime(), c.seconds);
    } else {
      try {
        t.SetBufferTime(c.seconds);
        ADD_FAILURE() << c.seconds << " accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "BufferTime range between 1 second and 60 seconds!");
      }
      EXPECT_EQ(t.BufferTime(), 7) << "a refused value changes nothing";
    }
  }
}

TEST_F(RecordingThreadTest, ParametersAreRefusedWhileRecording) {
  TVxRecordingThread t(0, nullptr);
  t.Format()->Assign(TVxWaveFormat::CreatePCM(44100, 16, 1).get());
  t.Format()->Validate();  // as the component hands it over
  t.SetBufferTime(1);
  t.StartRecording();
  EXPECT_TRUE(t.Recording());
  for (auto set : {std::function<void()>([&] { t.SetBufferTime(2); }),
                   std::function<void()>([&] { t.SetMaxRecordingTime(500); })}) {
    try {
      set();
      ADD_FAILURE() << "accepted while recording";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Stop recording before setting recording parameters !");
    }
  }
  EXPECT_EQ(t.BufferTime(), 1);
  EXPECT_EQ(t.MaxRecordingTime(), 0);
  t.StartRecording();  // a second start does nothing
  EXPECT_TRUE(t.Recording());
}

// A paused recording goes on in the same take: the sound while paused is left out, whole frames
// of the input on either side follow each other, and the limit counts only what was kept.
TEST_F(RecordingThreadTest, PauseLeavesOutTheSoundBetweenPauseAndResume) {
  // Paced by the clock, so that the device runs on while the take is paused: 8000 Hz mono,
  // buffers of 125 ms (2000 bytes), a limit of 1.5 s.
  UseRamp(8000, 1);
  ScopedEnv pace{{"FONORA_VIRTUAL_PACE", "realtime"}};
  TMemoryStream m;
  bool limit = false;
  {
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, 16, 1).get());
    t.Format()->Validate();
    t.SetBufferTime(1);
    t.SetMaxRecordingTime(1500);
    t.SetOnLimitReached([&](TObject*) { limit = true; });
    t.SetPaused(true);  // before the start: nothing to pause
    EXPECT_FALSE(t.Paused());
    t.StartRecording();
    ASSERT_TRUE(test::PumpUntil([&] { return t.BytesRecorded() >= 4000; }));
    t.SetPaused(true);
    EXPECT_TRUE(t.Paused());
    // The device runs on meanwhile (two buffers of it); none of it reaches the take.
    const int64_t deviceAtPause = t.DeviceBytes();
    ASSERT_TRUE(test::PumpUntil([&] { return t.DeviceBytes() >= deviceAtPause + 2 * 2000; }));
    const int64_t keptWhilePaused = t.BytesRecorded();
    EXPECT_LE(keptWhilePaused, deviceAtPause + 2000) << "at most the buffer being filled";
    t.SetPaused(false);
    EXPECT_FALSE(t.Paused());
    ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
    EXPECT_EQ(t.BytesRecorded(), 16 * 1500);
    EXPECT_GE(t.DeviceBytes(), 16 * 1500 + 2 * 2000) << "the paused time is not in the take";
  }
  // The ramp with one jump, where the pause left sound out.
  const auto& b = m.Bytes();
  ASSERT_EQ(b.size(), 16u * 1500);
  int jumps = 0;
  for (size_t off = 2; off + 2 <= b.size(); off += 2)
    if (GetLE16(&b[off]) != uint16_t(GetLE16(&b[off - 2]) + 1)) jumps++;
  EXPECT_EQ(jumps, 1);
}

// The limit: the rate per millisecond is truncated first; the buffer that reaches the limit
// is cut at it, and the limit is reported once.
TEST_F(RecordingThreadTest, RecordingStopsAtTheLimit) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint16_t channels;
    int32_t bufferTime, maxMs;
    int32_t bufferBytes;
    int64_t bytes;
    std::vector<int32_t> writes;  // sizes of the writes to the destination
  } cases[] = {
      // 176 bytes per millisecond: 176000 = 66150 + 66150 + 43700.
      {"limit inside the third buffer", 44100, 2, 3, 1000, 66150, 176000, {66150, 66150, 43700}},
      // 88 bytes per millisecond (88.2 truncated): 22050 bytes, ends exactly at buffer two.
      {"limit at a buffer's end, exactly", 8000, 1, 1, 250, 2000, 4000, {2000, 2000}},
      // Fewer than 1000 bytes per second: the limit is 0 bytes.
      {"byte rate below one per millisecond", 400, 1, 1, 1000, 100, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseRamp(c.rate, c.channels);
    // Notes the size of every write (made on the recording thread, read after it has ended).
    class LoggingStream : public TMemoryStream {
     public:
      int32_t Write(const void* Buffer, int32_t Count) override {
        Writes.push_back(Count);
        return TMemoryStream::Write(Buffer, Count);
      }
      std::vector<int32_t> Writes;
    } m;
    int limitEvents = 0;
    TObject* sender = nullptr;
    {
      auto t = std::make_unique<TVxRecordingThread>(0, &m);
      t->Format()->Assign(TVxWaveFormat::CreatePCM(c.rate, 16, c.channels).get());
      t->Format()->Validate();  // as the component hands it over
      t->SetBufferTime(c.bufferTime);
      t->SetOnLimitReached([&](TObject* s) {
        limitEvents++;
        sender = s;
      });
      t->SetMaxRecordingTime(c.maxMs);
      t->StartRecording();
      EXPECT_EQ(t->BufferBytes(), c.bufferBytes);
      ASSERT_TRUE(test::PumpUntil([&] { return limitEvents > 0; }));
      EXPECT_EQ(sender, t.get());
      EXPECT_EQ(t->BytesRecorded(), c.bytes);
      EXPECT_TRUE(t->Terminated());
    }
    ASSERT_TRUE(test::DrainDeliveries());
    EXPECT_EQ(limitEvents, 1);
    EXPECT_EQ(m.Size(), c.bytes);
    EXPECT_EQ(m.Writes, c.writes);
    ExpectRamp(m, c.channels);
  }
}

// The limit in bytes: computed in 64 bits, and rounded down to whole frames.
TEST_F(RecordingThreadTest, LimitBytes) {
  struct Case {
    uint32_t rate;
    uint16_t bits, channels;
    int32_t ms;
    int64_t limit;
  } cases[] = {
      {192000, 32, 8, 3600 * 1000, int64_t(6144) * 3600 * 1000},  // passes 32 bits
      {88200, 24, 2, 1, 528},                                     // 529 bytes per ms, 6-byte frames
      {88200, 24, 2, 7, 3702},                                    // 3703 rounded down
      {44100, 16, 2, 1000, 176000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    TVxRecordingThread t(0, nullptr);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(c.rate, c.bits, c.channels).get());
    t.Format()->Validate();  // as the component hands it over
    t.SetMaxRecordingTime(c.ms);
    t.StartRecording();
    EXPECT_EQ(t.LimitBytes(), c.limit);
  }
}

// Without a limit, destruction stops the device; everything the device handed back is
// written, in order, up to the destruction.
TEST_F(RecordingThreadTest, DestructionWritesEverythingRecorded) {
  TMemoryStream m;
  int stopped = 0;
  {
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(44100, 16, 2).get());
    t.Format()->Validate();  // as the component hands it over
    t.SetBufferTime(1);
    t.SetOnStopped([&](TObject*) { stopped++; });
    t.StartRecording();
    ASSERT_TRUE(test::PumpUntil([&] { return t.BytesRecorded() >= 10 * 22050; }));
  }
  EXPECT_EQ(stopped, 1);
  EXPECT_GE(m.Size(), 10 * 22050);
  ExpectRamp(m, 2);
}

TEST_F(RecordingThreadTest, DestroyingAThreadThatNeverStarted) {
  for (int i = 0; i < 50; i++) {
    int stopped = 0;
    auto t = std::make_unique<TVxRecordingThread>(0, nullptr);
    t->SetOnStopped([&](TObject*) { stopped++; });
    t.reset();
    EXPECT_EQ(stopped, 0);
  }
}

// A refused start releases what it took: nothing stays open, and the object can be destroyed.
TEST_F(RecordingThreadTest, FailedStartReleasesTheDevice) {
  struct Case {
    const char* what;
    uint32_t device;
    uint32_t rate;
    const char* message;
  } cases[] = {
      {"no such device", 3, 8000, "StartRecording: WaveInOpen() failed!"},
      // One byte per second over eight buffers: empty buffers, refused when queued.
      {"buffers too small", 0, 1, "AddRecBuffer: WaveInAddBuffer() failed!"},
  };
  ScopedEnv silence{{"FONORA_VIRTUAL_INPUT", "silence"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVxRecordingThread t(c.device, nullptr);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(c.rate, 8, 1).get());
    t.Format()->Validate();  // as the component hands it over
    for (int attempt = 0; attempt < 2; attempt++) {
      try {
        t.StartRecording();
        ADD_FAILURE() << "started";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.message);
      }
      EXPECT_FALSE(t.Recording());
      EXPECT_EQ(WaveOpenDeviceCount(), 0u);
    }
  }
}

// A failure on the recording thread reaches the main thread as an error event; the destructor
// does not wait for a thread that has already ended.
TEST_F(RecordingThreadTest, WriteFailureIsReportedAndDestructionEnds) {
  test::BrokenStream broken;
  std::vector<std::string> errors;
  auto t = std::make_unique<TVxRecordingThread>(0, &broken);
  t->SetOnError([&](const Exception& failure) { errors.push_back(failure.Message()); });
  t->StartRecording();
  ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "Stream write error");
  ASSERT_TRUE(test::PumpUntil([&] { return t->Finished(); }));
  EXPECT_FALSE(t->Terminated());
  t.reset();
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// A destination that takes Room bytes and then refuses, with Error as its reason.
class FillingStream : public TMemoryStream {
 public:
  FillingStream(int64_t room, int error) : fRoom(room), fError(error) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, fRoom - Size()));
    if (n < Count) SetLastError(fError);
    return n > 0 ? TMemoryStream::Write(Buffer, n) : -1;
  }

 private:
  int64_t fRoom;
  int fError;
};

// A destination that cannot take more: full disk is a failure with the system's reason; a
// destination at its largest size (EFBIG) ends the recording as its time limit does.
TEST(RecordingThreadFullDestination, EndsWithTheReason) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  struct Case {
    int error;
    std::string message;  // empty: ends as at the limit
  } cases[] = {{ENOSPC, "Stream write error: No space left on device"}, {EFBIG, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    FillingStream full(100000, c.error);
    std::vector<std::string> errors;
    int limitEvents = 0;
    {
      TVxRecordingThread t(0, &full);
      t.Format()->Validate();
      t.SetBufferTime(1);
      t.SetOnError([&](const Exception& failure) { errors.push_back(failure.Message()); });
      t.SetOnLimitReached([&](TObject*) { limitEvents++; });
      t.StartRecording();
      ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty() || limitEvents > 0; }));
      EXPECT_EQ(t.SizeLimitReached(), c.message.empty());
      if (c.message.empty()) {
        EXPECT_EQ(t.BytesRecorded(), 100000);
      }
    }
    ASSERT_TRUE(test::DrainDeliveries());
    EXPECT_EQ(full.Size(), 100000);
    if (c.message.empty()) {
      EXPECT_TRUE(errors.empty());
      EXPECT_EQ(limitEvents, 1);
    } else {
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0], c.message);
      EXPECT_EQ(limitEvents, 0);
    }
  }
}

// The level meter of a recording: a tone at half of full scale, in every PCM width, and the
// position as time.
TEST(RecordingThreadMeter, PeaksAndPosition) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  for (uint16_t bits : {8, 16, 24, 32}) {
    SCOPED_TRACE(bits);
    TMemoryStream m;
    bool limit = false;
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, bits, 2).get());
    t.Format()->Validate();
    t.SetBufferTime(1);
    t.SetMaxRecordingTime(500);
    t.SetOnLimitReached([&](TObject*) { limit = true; });
    EXPECT_EQ(t.PeakLevel(0), 0.0f);
    t.StartRecording();
    ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
    EXPECT_EQ(t.PositionMS(), 500);
    for (int c : {0, 1}) EXPECT_NEAR(t.PeakLevel(c), 0.5, 0.01) << "channel " << c;
    EXPECT_EQ(t.PeakLevel(2), 0.0f) << "no third channel";
  }
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// No delivery reaches a destroyed device thread, whichever thread destroyed it; an owner named
// as the events' owner withdraws the error reports too.
TEST(DeviceThreadDeliveries, NeverReachADestroyedThread) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  ASSERT_TRUE(test::DrainDeliveries());
  // The limit is reached and its event posted while the main thread delivers nothing; the
  // thread is then destroyed on another thread.
  std::atomic<int> limitEvents{0};
  TMemoryStream m;
  auto t = std::make_unique<TVxRecordingThread>(0, &m);
  t->Format()->Validate();
  t->SetBufferTime(1);
  t->SetMaxRecordingTime(10);
  t->SetOnLimitReached([&](TObject*) { limitEvents++; });
  t->StartRecording();
  while (!t->Finished()) std::this_thread::yield();  // no pumping: the event stays pending
  std::thread([&] { t.reset(); }).join();
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(limitEvents.load(), 0);

  // An error report withdrawn by the owner that named itself.
  int owner = 0;
  std::vector<std::string> errors;
  test::BrokenStream broken;
  {
    TVxRecordingThread r(0, &broken);
    r.SetEventOwner(&owner);
    r.SetOnError([&](const Exception& failure) { errors.push_back(failure.Message()); });
    r.StartRecording();
    while (!r.Finished()) std::this_thread::yield();
  }
  WithdrawNotifyEvents(&owner);
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// A destination that holds up its first write, as a recording thread that falls behind does.
class StallingStream : public TMemoryStream {
 public:
  explicit StallingStream(int StallMs) : fStallMs(StallMs) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    if (std::exchange(fFirst, false))
      std::this_thread::sleep_for(std::chrono::milliseconds(fStallMs));
    return TMemoryStream::Write(Buffer, Count);
  }

 private:
  int fStallMs;
  bool fFirst = true;
};

// Sound the device lost is reported once per loss, where it fell in the recording and how
// long it was, in the order of the recording; a loss beyond the limit is not in the recording
// and not reported.
TEST(RecordingThreadLosses, EachLossIsReportedWithItsPlaceAndLength) {
  // 8000 Hz 16-bit mono: 16 bytes per millisecond. 120 ms lost at 1 s of input time, 50 ms at
  // 2.5 s (2.38 s into the recording), 10 ms at 5 s (past the 4 s limit).
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "fast"},
                      {"FONORA_VIRTUAL_DROP", "50@2500,120@1000,10@5000"}};
  std::vector<TVxSoundLoss> losses;
  bool limit = false;
  {
    TMemoryStream m;
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, 16, 1).get());
    t.Format()->Validate();
    t.SetBufferTime(1);
    t.SetMaxRecordingTime(4000);
    t.SetOnSoundLost([&](const TVxSoundLoss& Loss) { losses.push_back(Loss); });
    t.SetOnLimitReached([&](TObject*) { limit = true; });
    t.StartRecording();
    ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
    EXPECT_EQ(t.LossCount(), 2);
    EXPECT_EQ(t.LostBytes(), 1920 + 800);
    EXPECT_EQ(m.Size(), 64000);
  }
  ASSERT_TRUE(test::DrainDeliveries());
  ASSERT_EQ(losses.size(), 2u);
  EXPECT_EQ(losses[0].AtByte, 16000);
  EXPECT_EQ(losses[0].Bytes, 1920);
  EXPECT_EQ(losses[1].AtByte, 38080);
  EXPECT_EQ(losses[1].Bytes, 800);
}

// A paced device whose buffers are all full loses what comes meanwhile: a recording thread
// held up for 1.5 s with 1 s of buffers loses about half a second, reported as one loss.
TEST(RecordingThreadLosses, ABackedUpDeviceReportsOneLossForTheStall) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "realtime"}};
  std::vector<TVxSoundLoss> losses;
  bool limit = false;
  {
    StallingStream m(1500);
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, 16, 1).get());
    t.Format()->Validate();
    t.SetBufferTime(1);
    t.SetMaxRecordingTime(1500);
    t.SetOnSoundLost([&](const TVxSoundLoss& Loss) { losses.push_back(Loss); });
    t.SetOnLimitReached([&](TObject*) { limit = true; });
    t.StartRecording();
    ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
  }
  ASSERT_TRUE(test::DrainDeliveries());
  // One loss for the stall (a machine too loaded to keep up may add others later on).
  ASSERT_GE(losses.size(), 1u);
  // The stall began once the first buffer (125 ms) was full; the other seven filled during it.
  EXPECT_EQ(losses[0].AtByte, 16000);
  EXPECT_GE(losses[0].Bytes, 16 * 300);
  EXPECT_LE(losses[0].Bytes, 16 * 1000);
  EXPECT_EQ(losses[0].Bytes % 2, 0) << "whole frames";
}

// A start on sound stores nothing until the first loud frame, then the pre-roll before it and
// everything after; the limit counts from the take's first byte, and losses of sound before
// the take are not reported while later ones move up with it. 0.7 s of silence, 1 s of sound.
TEST(RecordingThreadStartOnSound, TheTakeBeginsThePreRollBeforeTheFirstSound) {
  struct Case {
    const char* what;
    uint32_t rate;
    uint16_t channels;
    int32_t preRollMs;
    const char* drops;
    int64_t firstSound;  // frame of the take
    std::vector<TVxSoundLoss> losses;
  } cases[] = {
      // 11,025-byte buffers: frames split between buffers.
      {"a pre-roll of 300 ms", 22050, 2, 300, "", 6615, {}},
      {"no pre-roll", 22050, 2, 0, "", 0, {}},
      {"a pre-roll longer than the silence before", 22050, 2, 1000, "", 15435, {}},
      // 50 ms lost at 0.1 s fall before the take (which starts at 0.35 s of what came); 40 ms
      // lost at 1.2 s of input time fall 0.8 s into the take.
      {"losses before and in the take", 8000, 1, 300, "50@100,40@1200", 2400, {{12800, 640}}},
  };
  const std::string path = test::TempPath("start-on-sound.wav");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteWave(path, test::PcmRecord(c.rate, c.channels, 16),
                    test::SquarePieces16(c.rate, c.channels, {{0.7, 0}, {1.0, 16000}, {0.5, 0}}));
    const std::string input = "file:" + path;
    test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                        {"FONORA_VIRTUAL_INPUT", input.c_str()},
                        {"FONORA_VIRTUAL_PACE", "fast"},
                        {"FONORA_VIRTUAL_DROP", c.drops}};
    TMemoryStream m;
    std::vector<TVxSoundLoss> losses;
    bool limit = false;
    int64_t limitBytes = 0;
    {
      TVxRecordingThread t(0, &m);
      t.Format()->Assign(TVxWaveFormat::CreatePCM(c.rate, 16, c.channels).get());
      t.Format()->Validate();
      t.SetBufferTime(1);
      t.SetMaxRecordingTime(1000);
      t.SetStartOnSound(true, -40, c.preRollMs);
      t.SetOnSoundLost([&](const TVxSoundLoss& Loss) { losses.push_back(Loss); });
      t.SetOnLimitReached([&](TObject*) { limit = true; });
      EXPECT_FALSE(t.WaitingForSound()) << "before the start";
      t.StartRecording();
      ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
      EXPECT_FALSE(t.WaitingForSound());
      limitBytes = t.LimitBytes();
      EXPECT_EQ(t.BytesRecorded(), limitBytes);
    }
    ASSERT_TRUE(test::DrainDeliveries());
    EXPECT_EQ(int64_t(m.Bytes().size()), limitBytes) << "the limit counts from the take's start";
    EXPECT_EQ(test::SoundFrames16(m.Bytes(), c.channels).first, c.firstSound);
    ASSERT_EQ(losses.size(), c.losses.size());
    for (size_t i = 0; i < losses.size(); i++) {
      EXPECT_EQ(losses[i].AtByte, c.losses[i].AtByte);
      EXPECT_EQ(losses[i].Bytes, c.losses[i].Bytes);
    }
  }
  std::remove(path.c_str());
}

// Input that never passes the threshold: the recording waits, stores nothing and shows no
// time, while the meter shows the input's level (a square wave at -44 dBFS against -40).
TEST(RecordingThreadStartOnSound, QuietInputKeepsItWaitingWithTheMeterLive) {
  const std::string path = test::TempPath("start-on-sound-quiet.wav");
  test::WriteWave(path, test::PcmRecord(8000, 1, 16),
                  test::SquarePieces16(8000, 1, {{0.2, 0}, {1.0, 206}}));
  const std::string input = "file:" + path;
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", input.c_str()},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  TMemoryStream m;
  {
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, 16, 1).get());
    t.Format()->Validate();
    t.SetBufferTime(1);
    t.SetStartOnSound(true, -40, 300);
    t.StartRecording();
    EXPECT_THROW(t.SetStartOnSound(false, -40, 300), Exception) << "set while recording";
    ASSERT_TRUE(test::PumpUntil([&] { return t.DeviceBytes() >= 8 * 16000; }));
    EXPECT_TRUE(t.WaitingForSound());
    EXPECT_EQ(t.BytesRecorded(), 0);
    EXPECT_EQ(t.PositionMS(), 0);
    EXPECT_NEAR(t.PeakLevel(0), 206.0 / 32768, 1e-4);
  }
  EXPECT_EQ(m.Size(), 0);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace fonora
