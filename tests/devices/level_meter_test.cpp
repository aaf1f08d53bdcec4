// SPDX-License-Identifier: MIT
// The level meter against known levels: every channel carries its own level, and buffers of
// every size (the recording thread's own odd sizes among them) split frames and samples
// anywhere; each reading must show each channel's level, on its own channel.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/DeviceTestKit.h"
#include "devices/TVxLevelMeter.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

// Levels that every sample width holds exactly, a different one on each channel.
constexpr double kLevels[] = {0.875, 0.25, 0.5, 0.125, 0.75, 0.375};

// Frames whose samples alternate between +level and -level of their channel.
std::vector<uint8_t> Signal(uint16_t channels, uint16_t bits, uint32_t frames) {
  const uint32_t bytes = bits / 8;
  std::vector<uint8_t> out(size_t(frames) * channels * bytes);
  uint8_t* p = out.data();
  for (uint32_t f = 0; f < frames; f++)
    for (uint16_t c = 0; c < channels; c++, p += bytes) {
      const double v = (f % 2 ? -1 : 1) * kLevels[c];
      if (bits == 8) {
        p[0] = uint8_t(128 + int(v * 128));
        continue;
      }
      const auto s = uint32_t(int64_t(v * double(int64_t(1) << (bits - 1))));
      for (uint32_t b = 0; b < bytes; b++) p[b] = uint8_t(s >> (8 * b));
    }
  return out;
}

TEST(LevelMeter, EveryChannelReadsItsOwnLevelWhereverBuffersSplitFrames) {
  struct Format {
    uint32_t rate;
    uint16_t bits, channels;
  };
  const Format formats[] = {{22050, 16, 1}, {44100, 16, 2}, {8000, 8, 2},
                            {48000, 24, 2}, {96000, 32, 4}, {11025, 16, 6}};
  for (const Format& f : formats) {
    const uint32_t frameBytes = f.channels * f.bits / 8;
    const uint32_t byteRate = f.rate * frameBytes;
    // The recording thread's buffers at the component's default buffer time (3 s in 8
    // buffers: 16537 bytes at 22050 Hz mono), at 1 s and 4 s, and sizes that cut a frame
    // anywhere, down to a buffer smaller than a frame.
    const uint32_t sizes[] = {byteRate * 3 / 8,
                              byteRate / 8,
                              byteRate * 4 / 8,
                              1001,
                              7,
                              frameBytes + 1,
                              frameBytes > 1 ? frameBytes - 1 : 1};
    for (uint32_t size : sizes) {
      SCOPED_TRACE(::testing::Message() << f.rate << " Hz " << f.bits << " bits " << f.channels
                                        << " channels, buffers of " << size << " bytes");
      const std::vector<uint8_t> signal = Signal(f.channels, f.bits, f.rate);
      TVxLevelMeter m;
      m.SetFormat(f.channels, f.bits, byteRate);
      uint64_t fed = 0;
      int readings = 0;
      for (size_t off = 0; off < signal.size(); off += size) {
        const auto n = uint32_t(std::min<size_t>(size, signal.size() - off));
        m.Update(signal.data() + off, n);
        fed += n;
        // Once a frame is complete, every reading shows every level.
        if (fed < frameBytes) continue;
        readings++;
        for (int c = 0; c < f.channels; c++)
          ASSERT_NEAR(m.PeakLevel(c), kLevels[c], 1e-6)
              << "channel " << c << " after " << fed << " bytes";
      }
      EXPECT_GT(readings, 0);
      EXPECT_EQ(m.Bytes(), int64_t(signal.size()));
      EXPECT_EQ(m.PositionMS(), 1000);
      EXPECT_EQ(m.PeakLevel(f.channels), 0.0f) << "a channel the format lacks";
    }
  }
}

// A new format starts a new stream of frames: bytes held from the last one are not metered.
TEST(LevelMeter, SettingTheFormatDropsAHeldPartialFrame) {
  TVxLevelMeter m;
  m.SetFormat(2, 16, 4 * 8000);
  const std::vector<uint8_t> loud = Signal(2, 16, 2);
  m.Update(loud.data(), 3);  // a frame's first three bytes stay held
  m.SetFormat(2, 16, 4 * 8000);
  const std::vector<uint8_t> silence(8, 0);
  m.Update(silence.data(), 8);
  EXPECT_EQ(m.PeakLevel(0), 0.0f);
  EXPECT_EQ(m.PeakLevel(1), 0.0f);
}

// The recording thread at the component's default format (22050 Hz, 16 bits, mono, 3 seconds
// of buffers: 16537 bytes each): a tone at half of full scale reads half of full scale also
// when the last buffer metered starts inside a sample (the second one, at byte 16537).
TEST(LevelMeter, RecordingThreadBuffersOfAnOddSizeReadTheTonesLevel) {
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", "tone:440"},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  TMemoryStream m;
  bool limit = false;
  TVxRecordingThread t(0, &m);
  t.Format()->Assign(TVxWaveFormat::CreatePCM(22050, 16, 1).get());
  t.Format()->Validate();
  t.SetBufferTime(3);
  // 44 bytes per millisecond: 30800 bytes, ending inside the second buffer.
  t.SetMaxRecordingTime(700);
  t.SetOnLimitReached([&](TObject*) { limit = true; });
  t.StartRecording();
  ASSERT_EQ(t.BufferBytes(), 16537);
  ASSERT_TRUE(test::PumpUntil([&] { return limit; }));
  EXPECT_EQ(t.BytesRecorded(), 30800);
  EXPECT_NEAR(t.PeakLevel(0), 0.5, 0.01);
}

}  // namespace
}  // namespace fonora
