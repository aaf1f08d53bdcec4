// SPDX-License-Identifier: MIT
// The PortAudio backend against a PulseAudio server with a null sink (started by
// scripts/with-pulse-null-sink): recording from the sink's monitor, playing into the sink.
// Byte counts are exact; durations are checked against the clock with a margin for a shared
// machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "devices/DeviceTestKit.h"
#include "devices/TVxPlayingThread.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A sine tone of 16-bit stereo at 44100 Hz.
std::vector<uint8_t> Tone(double seconds, double hz) {
  size_t frames = static_cast<size_t>(seconds * 44100);
  std::vector<uint8_t> d(frames * 4);
  for (size_t i = 0; i < frames; i++) {
    auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * i / 44100.0));
    PutLE16(&d[i * 4], static_cast<uint16_t>(v));
    PutLE16(&d[i * 4 + 2], static_cast<uint16_t>(v));
  }
  return d;
}

double Rms16(const std::vector<uint8_t>& b) {
  double sum = 0;
  size_t n = b.size() / 2;
  for (size_t i = 0; i < n; i++) {
    double v = static_cast<int16_t>(GetLE16(&b[2 * i]));
    sum += v * v;
  }
  return n ? std::sqrt(sum / n) : 0;
}

TEST(PulseDevices, TheServersDevicesAreListed) {
  ASSERT_GE(waveInGetNumDevs(), 1u) << WaveLastErrorDetail();
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  WAVEINCAPS in;
  ASSERT_EQ(waveInGetDevCaps(WAVE_MAPPER, &in), MMSYSERR_NOERROR);
  EXPECT_TRUE(in.fDefault);
  EXPECT_FALSE(in.szPname.empty());
}

// The server's devices carry ALSA's descriptions; a device is found by its short name even
// where the name is part of another's, and a part two devices share is refused naming both.
TEST(PulseDevices, DevicesAreNamedAsPeopleKnowThem) {
  WAVEINCAPS pulse;
  UINT id = 0;
  ASSERT_EQ(waveInFindDevice("pulse", &id), MMSYSERR_NOERROR) << WaveLastErrorDetail();
  ASSERT_EQ(waveInGetDevCaps(id, &pulse), MMSYSERR_NOERROR);
  EXPECT_EQ(pulse.szHostName, "pulse");
  EXPECT_EQ(pulse.szPname, "PulseAudio Sound Server (pulse)");
  ASSERT_EQ(waveInFindDevice("sound server (pulse", &id), MMSYSERR_NOERROR);
  EXPECT_EQ(waveInFindDevice("PulseAudio", &id), MMSYSERR_INVALPARAM);
  EXPECT_NE(WaveLastErrorDetail().find("\"PulseAudio Sound Server (pulse)\""), std::string::npos)
      << WaveLastErrorDetail();
  EXPECT_NE(WaveLastErrorDetail().find("(default)\""), std::string::npos) << WaveLastErrorDetail();
}

// Recording with a limit: exactly the limit's bytes, after about the limit's time. The format
// differs from the server's (8000 Hz mono 8-bit against 44100 Hz stereo 16-bit): the host
// converts, and the rate stays right.
TEST(PulseDevices, RecordingFromTheMonitorTakesItsTime) {
  struct Case {
    uint32_t rate;
    uint16_t bits, channels;
    int32_t ms;
    int64_t bytes;
  } cases[] = {{44100, 16, 2, 2000, 352000}, {8000, 8, 1, 2000, 16000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    TMemoryStream m;
    int limit = 0;
    Clock::time_point start, end;
    {
      TVxRecordingThread t(WAVE_MAPPER, &m);
      t.Format()->Assign(TVxWaveFormat::CreatePCM(c.rate, c.bits, c.channels).get());
      t.Format()->Validate();
      t.SetBufferTime(1);
      t.SetMaxRecordingTime(c.ms);
      t.SetOnLimitReached([&](TObject*) {
        end = Clock::now();
        limit++;
      });
      start = Clock::now();
      t.StartRecording();
      ASSERT_TRUE(test::PumpUntil([&] { return limit > 0; }));
    }
    EXPECT_EQ(m.Size(), c.bytes);
    double took = Seconds(end - start);
    EXPECT_GT(took, c.ms / 1000.0 * 0.8);
    EXPECT_LT(took, c.ms / 1000.0 * 1.6);
  }
}

// Playing two seconds into the sink takes about two seconds; the end is reported once. A
// recording from the monitor meanwhile hears the tone.
TEST(PulseDevices, PlayingIntoTheSinkIsHeardOnTheMonitor) {
  auto tone = Tone(2.0, 440);
  TMemoryStream source;
  source.WriteBuffer(tone.data(), int32_t(tone.size()));
  source.SetPosition(0);
  TMemoryStream heard;
  int played = 0;
  Clock::time_point start, end;
  {
    TVxRecordingThread rec(WAVE_MAPPER, &heard);
    rec.Format()->Assign(TVxWaveFormat::CreatePCM(44100, 16, 2).get());
    rec.Format()->Validate();
    rec.SetBufferTime(1);
    rec.StartRecording();
    {
      TVxPlayingThread t(WAVE_MAPPER, &source);
      t.SetOnPlayed([&](TObject*) {
        end = Clock::now();
        played++;
      });
      start = Clock::now();
      t.Play();
      ASSERT_TRUE(test::PumpUntil([&] { return played > 0; }));
    }
  }
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(played, 1);
  double took = Seconds(end - start);
  EXPECT_GT(took, 1.8);
  EXPECT_LT(took, 3.0);
  EXPECT_GT(heard.Size(), 44100 * 4);
  EXPECT_GT(Rms16(heard.Bytes()), 1000.0) << "the tone reached the monitor";
  EXPECT_EQ(WaveOpenDeviceCount(), 0u);
}

TEST(PulseDevices, AFormatTheDeviceCannotTakeIsRefused) {
  auto record = test::PcmRecord(700000, 1, 16);  // far above any rate the server takes
  HWAVEOUT h = nullptr;
  EXPECT_NE(waveOutOpen(&h, WAVE_MAPPER, record.data(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
}  // namespace fonora
