// SPDX-License-Identifier: MIT
// The playing thread on the virtual output device, writing what it plays to a WAVE file.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

#include "devices/DeviceTestKit.h"
#include "devices/TVxPlayingThread.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

using test::ScopedEnv;

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> d(n);
  for (size_t i = 0; i < n; i++) d[i] = static_cast<uint8_t>(1 + i % 251);  // never 0
  return d;
}

class PlayingThreadTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::remove(fOutPath.c_str());
    EXPECT_EQ(WaveOpenDeviceCount(), 0u) << "a device was left open";
  }
  // What the output device played, read back from its file (finished when the device closed).
  std::vector<uint8_t> Played() {
    std::vector<uint8_t> record, data;
    EXPECT_TRUE(test::ReadWave(fOutPath, &record, &data));
    EXPECT_EQ(record, test::PcmRecord(44100, 2, 16));
    return data;
  }

  std::string fOutPath = test::TempPath("played.wav");
  std::string fOutput = "file:" + fOutPath;
  ScopedEnv fEnv{{"FONORA_AUDIO", "virtual"},
                 {"FONORA_VIRTUAL_OUTPUT", fOutput.c_str()},
                 {"FONORA_VIRTUAL_PACE", "fast"}};
};

TEST_F(PlayingThreadTest, Defaults) {
  TVxPlayingThread t(0, nullptr);
  EXPECT_EQ(t.BufferCount(), 32);
  EXPECT_EQ(t.BufferBytes(), 8000);
  EXPECT_FALSE(t.Playing());
  EXPECT_FALSE(t.Paused());
  EXPECT_EQ(t.Format()->SamplesPerSec(), 44100u);
  EXPECT_EQ(t.Format()->Channels(), 2);
  EXPECT_EQ(t.Format()->BitsPerSample(), 16);
}

// The first buffers, the count in flight, the single played event, and what reached the
// device: the source and no silence after it, whether the end met a first buffer or a refill.
TEST_F(PlayingThreadTest, PlaysTheSourceAndReportsTheEndOnce) {
  struct Case {
    int32_t size;
    int32_t headers;  // buffers Play queues
    int32_t played;   // bytes the device plays
  } cases[] = {
      {0, 1, 0},          // one empty buffer
      {16000, 3, 16000},  // 8000, 8000 and an empty one
      {20000, 3, 20000},  // 8000, 8000, 4000
      // 32 full buffers, five full refills, a sixth with the last 4000 bytes only.
      {300000, 32, 300000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    auto source = Pattern(c.size);
    TMemoryStream m;
    m.WriteBuffer(source.data(), c.size);
    m.SetPosition(0);
    int played = 0;
    TObject* sender = nullptr;
    {
      TVxPlayingThread t(0, &m);
      t.SetOnPlayed([&](TObject* s) {
        played++;
        sender = s;
      });
      t.Play();
      EXPECT_TRUE(t.Playing());
      EXPECT_EQ(t.HeaderCount(), c.headers);
      ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
      EXPECT_EQ(sender, &t);
      EXPECT_TRUE(t.EndOfData());
      EXPECT_EQ(t.InFlight(), 0);
      t.Play();  // playing (ended) already: nothing happens
      EXPECT_EQ(t.HeaderCount(), c.headers);
    }
    ASSERT_TRUE(test::DrainDeliveries());
    EXPECT_EQ(played, 1);
    auto got = Played();
    ASSERT_EQ(got.size(), size_t(c.played));
    EXPECT_TRUE(std::equal(source.begin(), source.end(), got.begin()));
    EXPECT_TRUE(std::all_of(got.begin() + c.size, got.end(), [](uint8_t b) { return b == 0; }));
  }
}

// Frames of 3 and 6 bytes: buffers of whole frames, and every frame played once, with no
// silence after the end.
TEST_F(PlayingThreadTest, WideFramesPlayWholeAndEndWithTheSound) {
  for (uint16_t channels : {1, 2}) {
    SCOPED_TRACE(channels);
    auto source = Pattern(size_t(300000 / (3 * channels)) * 3 * channels);
    TMemoryStream m;
    m.WriteBuffer(source.data(), int32_t(source.size()));
    m.SetPosition(0);
    int played = 0;
    {
      TVxPlayingThread t(0, &m);
      t.Format()->SetChannels(channels);
      t.Format()->SetSamplesPerSec(22050);
      t.Format()->SetBitsPerSample(24);
      t.SetOnPlayed([&](TObject*) { played++; });
      t.Play();
      EXPECT_EQ(t.BufferBytes(), 7998);
      ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
    }
    ASSERT_TRUE(test::DrainDeliveries());
    std::vector<uint8_t> record, data;
    ASSERT_TRUE(test::ReadWave(fOutPath, &record, &data));
    EXPECT_EQ(record, test::PcmRecord(22050, channels, 24));
    EXPECT_EQ(data, source);
  }
}

TEST_F(PlayingThreadTest, PauseAndResume) {
  ScopedEnv paced{{"FONORA_VIRTUAL_PACE", "realtime"}};
  auto source = Pattern(44100);  // a quarter second
  TMemoryStream m;
  m.WriteBuffer(source.data(), int32_t(source.size()));
  m.SetPosition(0);
  int played = 0;
  TVxPlayingThread t(0, &m);
  t.SetOnPlayed([&](TObject*) { played++; });
  t.Pause();  // idle: nothing
  EXPECT_FALSE(t.Paused());
  t.Play();
  t.Pause();
  t.Pause();
  EXPECT_TRUE(t.Paused());
  EXPECT_TRUE(t.Playing());
  t.Resume();
  EXPECT_FALSE(t.Paused());
  t.Resume();  // playing and not paused: nothing
  ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
}

TEST_F(PlayingThreadTest, ResumeWithoutPlayPlays) {
  auto source = Pattern(12000);
  TMemoryStream m;
  m.WriteBuffer(source.data(), int32_t(source.size()));
  m.SetPosition(0);
  int played = 0;
  {
    TVxPlayingThread t(0, &m);
    t.SetOnPlayed([&](TObject*) { played++; });
    t.Resume();
    EXPECT_TRUE(t.Playing());
    ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
  }
  EXPECT_EQ(Played(), source);
}

// Paused and destroyed: the device is released without playing on; the file holds less than
// the source.
TEST_F(PlayingThreadTest, DestroyingWhilePaused) {
  ScopedEnv paced{{"FONORA_VIRTUAL_PACE", "realtime"}};
  auto source = Pattern(441000);  // 2.5 seconds
  TMemoryStream m;
  m.WriteBuffer(source.data(), int32_t(source.size()));
  m.SetPosition(0);
  int played = 0;
  {
    TVxPlayingThread t(0, &m);
    t.SetOnPlayed([&](TObject*) { played++; });
    t.Play();
    t.Pause();
  }
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(played, 0);
  auto got = Played();
  EXPECT_LT(got.size(), source.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), source.begin()));
}

TEST_F(PlayingThreadTest, DestroyingAThreadThatNeverPlayed) {
  for (int i = 0; i < 50; i++) std::make_unique<TVxPlayingThread>(0, nullptr).reset();
}

TEST_F(PlayingThreadTest, FailedPlayReleasesTheDevice) {
  TMemoryStream m;
  m.SetSize(1000);
  TVxPlayingThread t(7, &m);
  try {
    t.Play();
    ADD_FAILURE() << "played";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Play: WaveOutOpen() failed!");
  }
  EXPECT_FALSE(t.Playing());

  // A source that raises while Play queues the first buffers: the opened device is released.
  test::BrokenStream broken;
  TVxPlayingThread u(0, &broken);
  EXPECT_THROW(u.Play(), Exception);
  EXPECT_FALSE(u.Playing());
  EXPECT_EQ(WaveOpenDeviceCount(), 0u);
}

// A read failing on the playing thread reaches the main thread as an error event, and the
// destructor does not wait for the quit message to be taken.
TEST_F(PlayingThreadTest, ReadFailureOnTheThreadIsReported) {
  // A stream that serves the first buffers and raises afterwards.
  class FailsLater : public TMemoryStream {
   public:
    int32_t Read(void* Buffer, int32_t Count) override {
      if (++fReads > 32) throw Exception("Source read failed");
      return TMemoryStream::Read(Buffer, Count);
    }

   private:
    int fReads = 0;
  } source;
  source.SetSize(1000000);
  std::vector<std::string> errors;
  auto t = std::make_unique<TVxPlayingThread>(0, &source);
  t->SetOnError([&](const Exception& failure) { errors.push_back(failure.Message()); });
  t->Play();
  ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty(); }));
  EXPECT_EQ(errors[0], "Source read failed");
  ASSERT_TRUE(test::PumpUntil([&] { return t->Finished(); }));
  t.reset();
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(errors.size(), 1u);
}

// A read that fails (-1, as a chain answers for a damaged block) is an error, not the end of
// the data: no played event comes.
TEST_F(PlayingThreadTest, AFailingReadIsAnErrorNotTheEnd) {
  class FailsLater : public TMemoryStream {
   public:
    int32_t Read(void* Buffer, int32_t Count) override {
      if (++fReads > 40) {
        SetLastError(EIO);
        return -1;
      }
      return TMemoryStream::Read(Buffer, Count);
    }

   private:
    int fReads = 0;
  } source;
  source.SetSize(1000000);
  std::vector<std::string> errors;
  int played = 0;
  {
    TVxPlayingThread t(0, &source);
    t.SetOnError([&](const Exception& failure) { errors.push_back(failure.Message()); });
    t.SetOnPlayed([&](TObject*) { played++; });
    t.Play();
    ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty() || played > 0; }));
    // Reads 33 to 40 refilled the first eight buffers back; the ninth back met the failure.
    EXPECT_EQ(t.PositionMS(), 9 * 8000 * 1000 / 176400);
  }
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(played, 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Stream read error: Input/output error");
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// The output device fails (its file cannot take the sound): the buffers come back, the next
// write is refused, and the playing thread reports that in the main thread, with the device's
// reason beside the message (the reason is per thread: the main thread has none of its own).
TEST(PlayingThreadDeviceFailure, IsReportedAsAnErrorWithTheDevicesReason) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_OUTPUT", "file:/dev/full"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  TMemoryStream m;
  m.SetSize(1000000);
  std::vector<std::string> errors, details;
  {
    TVxPlayingThread t(0, &m);
    t.SetOnError([&](const Exception& failure) {
      errors.push_back(failure.Message());
      details.push_back(failure.Detail());
    });
    t.Play();
    ASSERT_TRUE(test::PumpUntil([&] { return !errors.empty(); }));
  }
  EXPECT_EQ(errors[0], "WaveOutWrite() failed!");
  EXPECT_EQ(details[0], "the output file has no room for its header");
  EXPECT_EQ(WaveLastErrorDetail(), "") << "the main thread's own reason stays its own";
  EXPECT_EQ(WaveOpenDeviceCount(), 0u);
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// The component's pattern: the handler of the end event destroys the thread that sent it.
TEST(DeviceThreadsDestroyedByTheirOwnEvent, InTheHandler) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_OUTPUT", "null"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  TMemoryStream source;
  source.SetSize(100000);
  auto player = std::make_unique<TVxPlayingThread>(0, &source);
  player->SetOnPlayed([&](TObject* sender) {
    EXPECT_EQ(sender, player.get());
    player.reset();
  });
  player->Play();
  ASSERT_TRUE(test::PumpUntil([&] { return !player; }));

  TMemoryStream recorded;
  auto recorder = std::make_unique<TVxRecordingThread>(0, &recorded);
  recorder->Format()->Validate();
  recorder->SetMaxRecordingTime(500);
  recorder->SetOnLimitReached([&](TObject* sender) {
    EXPECT_EQ(sender, recorder.get());
    recorder.reset();
  });
  recorder->StartRecording();
  ASSERT_TRUE(test::PumpUntil([&] { return !recorder; }));
  EXPECT_EQ(recorded.Size(), 176 * 500);
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(WaveOpenDeviceCount(), 0u);
}

}  // namespace
}  // namespace fonora
