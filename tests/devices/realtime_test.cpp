// SPDX-License-Identifier: MIT
// The recording thread at real-time pacing, where the device is caught in the middle of a
// buffer when the recording is stopped.
#include <gtest/gtest.h>

#include "devices/DeviceTestKit.h"
#include "devices/TVxRecordingThread.h"

namespace fonora {
namespace {

TEST(RecordingThreadRealtime, StoppingWritesThePartlyFilledBuffer) {
  std::string ramp = test::TempPath("rt-ramp.wav");
  test::WriteWave(ramp, test::PcmRecord(8000, 1, 16), test::Ramp16(65536));
  std::string input = "file:" + ramp;
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_INPUT", input.c_str()},
                      {"FONORA_VIRTUAL_PACE", "realtime"}};
  TMemoryStream m;
  int64_t recorded = 0;
  int32_t bufferBytes = 0;
  {
    TVxRecordingThread t(0, &m);
    t.Format()->Assign(TVxWaveFormat::CreatePCM(8000, 16, 1).get());
    t.Format()->Validate();  // as the component hands it over
    // 6000-byte buffers of 375 ms; the device hands over 10 ms (160 bytes) at a time, so the
    // second buffer already holds 80 bytes when the first comes back.
    t.SetBufferTime(3);
    t.StartRecording();
    bufferBytes = t.BufferBytes();
    ASSERT_TRUE(test::PumpUntil([&] { return t.BytesRecorded() >= bufferBytes; }));
    // Destroyed here, while the second buffer is being filled.
  }
  recorded = m.Size();
  EXPECT_EQ(bufferBytes, 6000);
  EXPECT_GT(recorded, bufferBytes);
  EXPECT_NE(recorded % bufferBytes, 0) << "the partly filled buffer was written";
  const auto& b = m.Bytes();
  for (size_t off = 0; off + 2 <= b.size(); off += 2)
    ASSERT_EQ(GetLE16(&b[off]), off / 2) << "no gap, no repeat, at byte " << off;
  EXPECT_EQ(WaveOpenDeviceCount(), 0u);
  std::remove(ramp.c_str());
}

}  // namespace
}  // namespace fonora
