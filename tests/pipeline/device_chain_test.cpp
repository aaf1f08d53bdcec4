// SPDX-License-Identifier: MIT
// The factory's chains driven by the device threads, as the component and the fonora tool
// drive them: recording into a compressing chain with its write-behind thread, and playing a
// compressed file through a decoding chain.
#include <gtest/gtest.h>

#include <memory>

#include "audio/AudioTestKit.h"
#include "codec/FormatText.h"
#include "devices/TVxPlayingThread.h"
#include "devices/TVxRecordingThread.h"
#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "support/Deliveries.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {
namespace {

using namespace pipeline_test;

// Runs recording and playback from end to end on virtual audio devices, with a memory stream
// standing where the file would be. One test records a tone through a compressing chain until the
// time limit stops it, then decodes the result and measures its length. The other stores known
// bytes as GSM, plays them into a WAVE file and measures that. Both pump deliveries until a
// callback sets a flag, and both close the writing chain before rewinding the memory stream.
class DeviceChainTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVxStream> PlaybackChain(TVxTStream* Source) {
    TVxWaveStreamFactory f;
    // Only the tag is set, so the target asks for PCM without fixing a rate, channel count or
    // sample size. Callers must read the actual format from the returned chain.
    auto pcmOnly = TVxWaveFormat::CreateDefault();
    pcmOnly->SetFormatTag(WAVE_FORMAT_PCM);
    f.SetTargetFormat(pcmOnly.get());
    f.SetRealtime(true);
    return f.CreateReadStream(Source);
  }

  TVxSyncThreadScope fDelivery;
  test::ScopedEnv fEnv{{"FONORA_AUDIO", "virtual"},
                       {"FONORA_VIRTUAL_INPUT", "tone:440"},
                       {"FONORA_VIRTUAL_PACE", "fast"}};
};

TEST_F(DeviceChainTest, RecordingLimitEndsACompressedRecording) {
  auto input = TVxWaveFormat::CreatePCM(44100, 16, 2);
  auto target = ParseFormatText("ima-adpcm:22050:1");
  TVxMemoryStream mem;
  {
    TVxWaveStreamFactory f;
    f.SetTargetFormat(target.get());
    f.SetRealtime(true);
    f.SetBufferSizeMS(500);
    auto in = StreamFormatOf(input.get());
    auto chain = f.CreateWriteStream(&mem, in.get());
    ASSERT_NE(chain, nullptr);
    // The callbacks capture these by reference, so they are declared outside the recorder's scope
    // and outlive it.
    bool limit = false;
    std::string error;
    {
      TVxRecordingThread recorder(0, chain->AsTStream());
      recorder.Format()->Assign(input.get());
      recorder.SetMaxRecordingTime(2000);
      recorder.SetOnLimitReached([&](TObject*) { limit = true; });
      recorder.SetOnError([&](const Exception& f) { error = f.Message(); });
      recorder.StartRecording();
      // Waiting for either flag lets a device error end the wait at once, and the next check then
      // prints its message.
      ASSERT_TRUE(test::PumpUntil([&] { return limit || !error.empty(); }));
      EXPECT_EQ(error, "");
    }
  }
  mem.Stream()->Seek(0, 0);
  auto stored = HVxWaveStreamFactory::ReadStreamFormat(&mem);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->WaveFormat()->FormatTag(), WAVE_FORMAT_IMA_ADPCM);
  // Reading the format moved the stream past its start, so it is rewound before the chain parses
  // the header again.
  mem.Stream()->Seek(0, 0);
  auto back = PlaybackChain(&mem);
  ASSERT_NE(back, nullptr);
  auto* pcm = TVxWaveStreamFormat::FormatOf(back.get())->WaveFormat();
  // Bytes are divided by the chain's own byte rate, since the PCM format it chose is not fixed
  // here.
  EXPECT_NEAR(double(ReadAll(back.get()).size()) / pcm->AvgBytesPerSec(), 2.0, 0.05);
}

TEST_F(DeviceChainTest, PlayingThreadReadsADecodingChainToTheEnd) {
  // Two seconds of tone stored as GSM 6.10.
  auto mono8k = TVxWaveFormat::CreatePCM(8000, 16, 1);
  auto gsm = ParseFormatText("gsm");
  TVxMemoryStream mem;
  {
    TVxWaveStreamFactory f;
    f.SetTargetFormat(gsm.get());
    auto in = StreamFormatOf(mono8k.get());
    auto chain = f.CreateWriteStream(&mem, in.get());
    ASSERT_NE(chain, nullptr);
    // 8000 samples of 2 bytes give 16000 bytes a second, so 32000 bytes are two seconds.
    ASSERT_EQ(WriteAll(chain.get(), Pattern(32000)), 32000);
  }
  mem.Stream()->Seek(0, 0);
  const std::string played = ::testing::TempDir() + "/device_chain_played.wav";
  test::ScopedEnv out{{"FONORA_VIRTUAL_OUTPUT", ("file:" + played).c_str()}};
  auto chain = PlaybackChain(&mem);
  ASSERT_NE(chain, nullptr);
  bool done = false;
  std::string error;
  {
    TVxPlayingThread player(0, chain->AsTStream());
    player.Format()->Assign(TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat());
    player.SetOnPlayed([&](TObject*) { done = true; });
    player.SetOnError([&](const Exception& f) { error = f.Message(); });
    player.Play();
    ASSERT_TRUE(test::PumpUntil([&] { return done || !error.empty(); }));
    EXPECT_EQ(error, "");
  }
  chain.reset();
  // The output file holds what was played: two seconds, give or take a GSM frame.
  TFileStream file(played, fmOpenRead);
  TVxTStream bytes(&file);
  TVxWaveStreamFactory reader;
  auto back = reader.CreateReadStream(&bytes);
  ASSERT_NE(back, nullptr);
  // The tolerance of 0.05 seconds is 800 bytes at 16000 bytes a second.
  EXPECT_NEAR(double(back->GetSize()) / 16000, 2.0, 0.05);
  back.reset();
  DeleteFile(played);
}

}  // namespace
}  // namespace fonora
