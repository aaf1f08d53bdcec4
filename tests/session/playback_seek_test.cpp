// SPDX-License-Identifier: MIT
// Playback sessions that start at, or jump to, a place in the recording, on the virtual
// backend: what the output device gets is the recording from that place; a jump while paused
// stays paused; a jump at or past the end ends the playback with one end report; the position
// reported continues from the new place.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "devices/DeviceTestKit.h"
#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "session/PlaybackSession.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using test::DrainDeliveries;
using test::PumpUntil;

constexpr uint32_t kRate = 22050;

// 16-bit mono samples that never repeat within the recording: sample i holds i (mod 2^16,
// scrambled), so any offset shows.
std::vector<uint8_t> Counting(size_t Frames) {
  std::vector<uint8_t> out(Frames * 2);
  for (size_t i = 0; i < Frames; ++i) {
    const uint16_t v = uint16_t(i * 40503u);
    std::memcpy(&out[i * 2], &v, 2);
  }
  return out;
}

// A WAVE file of 16-bit mono PCM holding Bytes, as a byte stream at its start.
std::unique_ptr<TMemoryStream> WaveOf(const std::vector<uint8_t>& Bytes) {
  auto mem = std::make_unique<TMemoryStream>();
  {
    TVxTStream adapter(mem.get());
    auto pcm = TVxWaveFormat::CreatePCM16(kRate, 1);
    auto format = TVxWaveStreamFormat::CreateFrom(pcm.get());
    auto writer = TVxMMIOWaveStream::OpenWriteStream(&adapter, format.get());
    if (!writer ||
        writer->Write(MakeMemBlockAt(Bytes.data(), int32_t(Bytes.size()))) != int32_t(Bytes.size()))
      return nullptr;
  }
  mem->Seek(0, soFromBeginning);
  return mem;
}

// The sample bytes of the WAVE file at Path.
std::vector<uint8_t> SampleBytesOf(const fs::path& Path) {
  auto reader = TVxMMIOWaveStream::OpenReadFile(Path.string());
  if (!reader) return {};
  std::vector<uint8_t> out(size_t(reader->GetSize()));
  if (!out.empty() &&
      reader->Read(MakeMemBlockAt(out.data(), int32_t(out.size()))) != int32_t(out.size()))
    return {};
  return out;
}

class PlaybackSeekTest : public ::testing::Test {
 protected:
  fs::path fDir = fs::temp_directory_path() / ("fonora-seek-" + std::to_string(::getpid()));
  fs::path fOut = fDir / "played.wav";
  std::string fOutput = "file:" + fOut.string();
  std::vector<uint8_t> fSound = Counting(kRate * 2);  // two seconds
  int fEnded = 0;

  void SetUp() override { fs::create_directories(fDir); }
  void TearDown() override { fs::remove_all(fDir); }

  std::unique_ptr<PlaybackSession> Session(int64_t StartMS = 0) {
    PlaybackSettings p;
    p.source = WaveOf(fSound);
    p.startMS = StartMS;
    p.events.ended = [this] { ++fEnded; };
    auto s = std::make_unique<PlaybackSession>(std::move(p));
    return s->Ready() ? std::move(s) : nullptr;
  }
};

// The device gets the recording from the place asked, to its end, sample for sample.
TEST_F(PlaybackSeekTest, WhatPlaysIsTheRecordingFromTheStart) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_OUTPUT", fOutput.c_str()},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  for (int64_t ms : {int64_t(0), int64_t(1), int64_t(777), int64_t(1999)}) {
    SCOPED_TRACE(ms);
    fEnded = 0;
    auto session = Session(ms);
    ASSERT_NE(session, nullptr);
    session->Start();
    ASSERT_TRUE(PumpUntil([&] { return fEnded > 0; }));
    session.reset();  // the device closes and the captured file is finished
    ASSERT_TRUE(DrainDeliveries());
    EXPECT_EQ(fEnded, 1);
    const auto played = SampleBytesOf(fOut);
    const size_t from = size_t(ms * kRate / 1000) * 2;
    // The device plays whole buffers: silence may follow the recording's end.
    ASSERT_GE(played.size(), fSound.size() - from);
    EXPECT_EQ(std::memcmp(played.data(), fSound.data() + from, fSound.size() - from), 0);
  }
}

// A jump while paused keeps the playback paused at the new place; Resume plays from there to
// the end, which is reported once.
TEST_F(PlaybackSeekTest, AJumpWhilePausedStaysPaused) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_OUTPUT", fOutput.c_str()},
                      {"FONORA_VIRTUAL_PACE", "realtime"}};
  auto session = Session();
  ASSERT_NE(session, nullptr);
  session->Start();
  session->Pause();
  ASSERT_TRUE(session->Paused());
  ASSERT_TRUE(session->SeekMS(1900));
  EXPECT_TRUE(session->Playing());
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(session->PositionMS(), 1900);
  ASSERT_TRUE(DrainDeliveries());
  EXPECT_EQ(fEnded, 0) << "a paused playback does not end by a jump";
  // A second jump while still paused moves it again.
  ASSERT_TRUE(session->SeekMS(1800));
  EXPECT_TRUE(session->Paused());
  EXPECT_EQ(session->PositionMS(), 1800);
  session->Resume();
  EXPECT_FALSE(session->Paused());
  EXPECT_GE(session->PositionMS(), 1800);
  ASSERT_TRUE(PumpUntil([&] { return fEnded > 0; }));
  EXPECT_GE(session->PositionMS(), 1990) << "the position continues from the new place";
  session.reset();
  ASSERT_TRUE(DrainDeliveries());
  EXPECT_EQ(fEnded, 1);
  const auto played = SampleBytesOf(fOut);
  const size_t from = size_t(1800 * kRate / 1000) * 2;
  ASSERT_GE(played.size(), fSound.size() - from);
  EXPECT_EQ(std::memcmp(played.data(), fSound.data() + from, fSound.size() - from), 0);
}

// A jump at or past the end, running or paused, ends the playback as its end does: one end
// report, also when the thread it replaced had already reported its own end.
TEST_F(PlaybackSeekTest, AJumpPastTheEndEndsThePlaybackOnce) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_OUTPUT", "null"},
                      {"FONORA_VIRTUAL_PACE", "realtime"}};
  for (bool paused : {false, true}) {
    for (int64_t ms : {int64_t(2000), int64_t(60000)}) {
      SCOPED_TRACE(std::to_string(ms) + (paused ? " paused" : " running"));
      fEnded = 0;
      auto session = Session();
      ASSERT_NE(session, nullptr);
      session->Start();
      if (paused) session->Pause();
      ASSERT_TRUE(session->SeekMS(ms));
      ASSERT_TRUE(PumpUntil([&] { return fEnded > 0; }));
      ASSERT_TRUE(DrainDeliveries());
      EXPECT_EQ(fEnded, 1);
    }
  }
  // The old thread ended (its report queued, not yet delivered) before the jump: only the
  // new playback's end counts.
  test::ScopedEnv fast{{"FONORA_VIRTUAL_PACE", "fast"}};
  fEnded = 0;
  auto session = Session(1990);
  ASSERT_NE(session, nullptr);
  session->Start();
  ASSERT_TRUE(session->SeekMS(1995));
  ASSERT_TRUE(PumpUntil([&] { return fEnded > 0; }));
  ASSERT_TRUE(DrainDeliveries());
  EXPECT_EQ(fEnded, 1);
}

}  // namespace
}  // namespace fonora
