// SPDX-License-Identifier: MIT
// 24-bit stereo through the PortAudio backend into a PulseAudio null sink that takes 24-bit
// samples at the same rate (started by scripts/with-pulse-null-sink with FONORA_PULSE_SINK_*),
// so the server passes the samples unchanged: what the sink's monitor records must be, once
// aligned, exactly what was played. The playing thread's 8000-byte buffers end inside 6-byte
// frames, so every buffer boundary is a chance to lose the frames' step.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <unordered_map>

#include "devices/DeviceTestKit.h"
#include "devices/TVxPlayingThread.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

constexpr uint32_t kRate = 48000;
constexpr uint32_t kFrame = 6;

// Two channels of distinct, never-silent 24-bit samples: a pseudo-random walk, so that any
// shift by a byte or a channel shows.
std::vector<uint8_t> Signal(uint32_t frames) {
  std::vector<uint8_t> d(size_t(frames) * kFrame);
  uint32_t x = 12345;
  for (uint32_t i = 0; i < frames; i++) {
    for (int c = 0; c < 2; c++) {
      x = x * 1664525u + 1013904223u;
      int32_t v = int32_t(x >> 9) - (1 << 22);  // within half of full scale
      if (v == 0) v = 1;
      uint8_t* p = &d[size_t(i) * kFrame + c * 3];
      p[0] = uint8_t(v);
      p[1] = uint8_t(v >> 8);
      p[2] = uint8_t(v >> 16);
    }
  }
  return d;
}

TEST(Pulse24, PlayedFramesReachTheSinkUnchanged) {
  const auto played = Signal(kRate * 2);
  TMemoryStream source;
  source.WriteBuffer(played.data(), int32_t(played.size()));
  source.SetPosition(0);
  TMemoryStream heard;
  int done = 0;
  {
    TVxRecordingThread rec(0, &heard);
    rec.Format()->Assign(TVxWaveFormat::CreatePCM(kRate, 24, 2).get());
    rec.Format()->Validate();
    rec.SetBufferTime(1);
    rec.StartRecording();
    {
      TVxPlayingThread t(0, &source);
      t.Format()->SetSamplesPerSec(kRate);
      t.Format()->SetBitsPerSample(24);
      t.Format()->SetChannels(2);
      t.SetOnPlayed([&](TObject*) { done++; });
      t.Play();
      ASSERT_TRUE(test::PumpUntil([&] { return done > 0; }));
    }
    // Let the monitor deliver what it still holds.
    const int64_t until = rec.BytesRecorded() + kRate * kFrame / 2;
    ASSERT_TRUE(test::PumpUntil([&] { return rec.BytesRecorded() >= until; }));
  }
  ASSERT_TRUE(test::DrainDeliveries());
  const auto& got = heard.Bytes();
  ASSERT_EQ(got.size() % kFrame, 0u);
  // Aligned by the offset at which eight played frames a quarter of a second in appear (the
  // server may still be settling at the very start of a stream).
  const size_t from = kRate / 4 * kFrame;
  const size_t probe = 8 * kFrame;
  size_t at = SIZE_MAX;
  for (size_t off = 0; off + probe <= got.size(); off += kFrame)
    if (std::memcmp(&got[off], &played[from], probe) == 0) {
      at = off;
      break;
    }
  ASSERT_NE(at, SIZE_MAX) << "the played frames never reached the monitor in step";
  // Half a second from there: a dozen buffer boundaries, each ending inside a frame. Every
  // frame heard is a played frame whole, and they come in the order played. Silence may stand
  // between them and frames may be missing where the server ran late on a loaded machine, but
  // a frame shifted by a byte or mixed from two would match no played frame.
  const size_t compare = std::min<size_t>(kRate / 2 * kFrame, got.size() - at);
  ASSERT_GE(compare, kRate / 4 * kFrame);
  auto key = [](const uint8_t* p) {
    uint64_t k = 0;
    std::memcpy(&k, p, kFrame);
    return k;
  };
  std::unordered_map<uint64_t, size_t> frameNumber;
  for (size_t f = 0; f < played.size() / kFrame; f++)
    frameNumber.emplace(key(&played[f * kFrame]), f);
  size_t next = from / kFrame, matched = 0;
  for (size_t off = at; off < at + compare; off += kFrame) {
    const uint64_t k = key(&got[off]);
    if (k == 0) continue;  // silence
    const auto it = frameNumber.find(k);
    ASSERT_NE(it, frameNumber.end())
        << "a frame out of step at heard byte " << off - at << " after the alignment point";
    ASSERT_GE(it->second, next) << "frames out of order at heard byte " << off - at;
    next = it->second + 1;
    matched++;
  }
  EXPECT_GE(matched, compare / kFrame / 2) << "most of the half second should be heard";
}

}  // namespace
}  // namespace fonora
