// SPDX-License-Identifier: MIT
// Chains with conversion steps through the codec manager.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "acm/AcmDriverBases.h"
#include "codec/FormatText.h"
#include "codec/TVxACMConversionStream.h"
#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"

namespace fonora {
namespace {

using namespace pipeline_test;

// Interleaved 16-bit PCM: a 440 Hz sine on every channel.
std::vector<uint8_t> Tone(uint32_t rate, uint16_t channels, double seconds) {
  const size_t frames = static_cast<size_t>(rate * seconds);
  std::vector<uint8_t> out(frames * channels * 2);
  for (size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440 * double(i) / rate));
    for (uint16_t c = 0; c < channels; ++c) std::memcpy(&out[(i * channels + c) * 2], &v, 2);
  }
  return out;
}

std::unique_ptr<TVxWaveFormat> TagOnly(uint16_t tag) {
  auto f = TVxWaveFormat::CreateDefault();
  f->SetFormatTag(tag);
  return f;
}

// Checks the order of a recording chain: the writer stores Target, every later member is a
// writing-side conversion stream whose inner stream is the member before it, and the front
// accepts Input.
void ExpectWriteChainOrder(TVxStream* Chain, TVxWaveFormat* Input, uint16_t StoredTag) {
  auto* combined = dynamic_cast<TVxCombinedStream*>(Chain);
  ASSERT_NE(combined, nullptr);
  ASSERT_GE(combined->Count(), 2);
  auto stored = TVxWaveStreamFormat::FormatOf(combined->Streams(0))->WaveFormat();
  EXPECT_EQ(stored->FormatTag(), StoredTag);
  for (int32_t i = 1; i < combined->Count(); ++i) {
    auto* conv = dynamic_cast<TVxACMConversionStream*>(combined->Streams(i));
    ASSERT_NE(conv, nullptr) << "member " << i;
    EXPECT_TRUE(conv->Writing());
  }
  auto front = TVxWaveStreamFormat::FormatOf(combined->Last())->WaveFormat();
  EXPECT_TRUE(front->Matches(*Input)) << "the front of the chain accepts the input";
  EXPECT_EQ(front->AvgBytesPerSec(), Input->AvgBytesPerSec());
}

TEST(WaveStreamFactoryConversion, ConversionOptionsFollowRealtime) {
  TVxWaveStreamFactory f;
  EXPECT_EQ(f.ConversionOptions(), StreamOptionBit(asoNonRealtime));
  f.SetRealtime(true);
  EXPECT_EQ(f.ConversionOptions(), 0u);
  f.Reset();
  EXPECT_EQ(f.ConversionOptions(), StreamOptionBit(asoNonRealtime));
}

// Record to each target, then play back through a PCM-only read chain: the recording chain's
// order holds, the stored format is the target, and about the same length of sound returns.
TEST(WaveStreamFactoryConversion, RecordThenPlayBack) {
  const char* targets[] = {"ima-adpcm:22050:1", "ms-adpcm", "alaw:8000:1",
                           "ulaw:44100:2",      "gsm",      "mp3:44100:2:128",
                           "pcm:22050:8:1"};
  auto input = TVxWaveFormat::CreatePCM(44100, 16, 2);
  const double seconds = 1.5;
  const auto tone = Tone(44100, 2, seconds);
  for (const char* text : targets) {
    for (bool threaded : {false, true}) {
      SCOPED_TRACE(std::string(text) + (threaded ? " threaded" : ""));
      auto target = ParseFormatText(text);
      TVxMemoryStream mem;
      {
        TVxWaveStreamFactory f;
        f.SetTargetFormat(target.get());
        if (threaded) f.SetBufferSizeMS(300);
        auto in = StreamFormatOf(input.get());
        auto chain = f.CreateWriteStream(&mem, in.get());
        ASSERT_NE(chain, nullptr);
        if (!threaded) ExpectWriteChainOrder(chain.get(), input.get(), target->FormatTag());
        for (size_t at = 0; at < tone.size(); at += 17640) {
          const auto n = static_cast<int32_t>(std::min<size_t>(17640, tone.size() - at));
          ASSERT_EQ(chain->Write(MakeMemBlockAt(tone.data() + at, n)), n);
        }
      }
      mem.Stream()->Seek(0, 0);
      auto stored = HVxWaveStreamFactory::ReadStreamFormat(&mem);
      ASSERT_NE(stored, nullptr);
      EXPECT_TRUE(stored->WaveFormat()->Matches(*target));

      mem.Stream()->Seek(0, 0);
      TVxWaveStreamFactory player;
      auto pcmOnly = TagOnly(WAVE_FORMAT_PCM);
      player.SetTargetFormat(pcmOnly.get());
      player.SetRealtime(true);
      auto chain = player.CreateReadStream(&mem);
      ASSERT_NE(chain, nullptr);
      auto* combined = dynamic_cast<TVxCombinedStream*>(chain.get());
      if (target->FormatTag() == WAVE_FORMAT_PCM) {
        EXPECT_EQ(combined, nullptr) << "stored PCM plays as it is";
      } else {
        ASSERT_NE(combined, nullptr);
        for (int32_t i = 1; i < combined->Count(); ++i) {
          auto* conv = dynamic_cast<TVxACMConversionStream*>(combined->Streams(i));
          ASSERT_NE(conv, nullptr);
          EXPECT_FALSE(conv->Writing());
        }
      }
      auto* pcm = TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat();
      EXPECT_EQ(pcm->FormatTag(), WAVE_FORMAT_PCM);
      bool ok = false;
      const auto back = ReadAll(chain.get(), &ok);
      EXPECT_TRUE(ok);
      const double playedSeconds = double(back.size()) / pcm->AvgBytesPerSec();
      // Codecs pad to whole blocks or frames; MP3 adds its encoder delay.
      EXPECT_NEAR(playedSeconds, seconds, 0.1);
    }
  }
}

// Suggests formats of its own tag but never opens a conversion.
class RefusingDriver : public AcmDriver {
 public:
  static constexpr uint16_t kTag = 0xFFE7;
  static AcmRecord Record() { return acm::MakeRecord(kTag, 1, 8000, 16000, 2, 16); }
  uint16_t FormatTag() const override { return kTag; }
  std::string TagName() const override { return "Refusing"; }
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
  uint32_t MaxFormatSize() const override { return 18; }
  std::vector<AcmRecord> StandardFormats() const override { return {Record()}; }
  bool IsValidFormat(const uint8_t* w) const override {
    return wfx::FormatTag(w) == kTag && wfx::Channels(w) == 1 && wfx::SamplesPerSec(w) == 8000 &&
           wfx::BlockAlign(w) == 2 && wfx::ExtraSize(w) == 0;
  }
  bool Suggest(const uint8_t* src, const AcmRestriction&, AcmRecord& out) const override {
    out = wfx::FormatTag(src) == kTag ? acm::MakeRecord(WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16)
                                      : Record();
    return true;
  }
  std::unique_ptr<AcmConverter> Open(const uint8_t*, const uint8_t*) const override {
    return nullptr;
  }
};

TEST(WaveStreamFactoryConversion, RefusedConversionStreamLeavesNoChain) {
  ASSERT_TRUE(AcmRegisterDriver(std::make_unique<RefusingDriver>()));
  auto mono8k = TVxWaveFormat::CreatePCM(8000, 16, 1);
  auto refusing = TVxWaveFormat::CreateDefault();
  const AcmRecord r = RefusingDriver::Record();
  std::memcpy(refusing->Data(), r.data(), r.size());
  refusing->MarkComplete();

  for (bool threaded : {false, true}) {
    SCOPED_TRACE(threaded ? "threaded" : "plain");
    // Recording into the refusing format: the path exists, its converter does not.
    TVxMemoryStream mem;
    TVxWaveStreamFactory f;
    f.SetTargetFormat(refusing.get());
    if (threaded) f.SetBufferSizeMS(100);
    auto in = StreamFormatOf(mono8k.get());
    EXPECT_EQ(f.CreateWriteStream(&mem, in.get()), nullptr);

    // Playing a file stored in it: the reader is made and taken down again.
    auto file = MakeWave(refusing.get(), Pattern(3200));
    ASSERT_NE(file, nullptr);
    auto pcmOnly = TagOnly(WAVE_FORMAT_PCM);
    f.SetTargetFormat(pcmOnly.get());
    EXPECT_EQ(f.CreateReadStream(file.get()), nullptr);
  }
  AcmUnregisterDriver(RefusingDriver::kTag);
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// A stream that takes writes and seeks but reads nothing back (a blob written in pieces, a
// pipe-like target).
class WriteOnlyMemory : public TVxMemoryStream {
 public:
  int32_t Read(const TVxMemBlock&) override { return -1; }
};

// A FLAC recording's file states its true length: a "fact" chunk with every sample frame
// recorded and the mean byte rate of its data, also when the stream below cannot be read
// back (the count comes from the data's end as it was written).
TEST(WaveStreamFactoryConversion, FlacRecordingsStoreTheirCountAndMeanRate) {
  const double seconds = 2.5;
  const auto tone = Tone(22050, 1, seconds);
  auto input = TVxWaveFormat::CreatePCM(22050, 16, 1);
  auto target = ParseFormatText("flac:22050:16:1");
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable" : "write-only");
    std::unique_ptr<TVxMemoryStream> mem =
        readable ? std::make_unique<TVxMemoryStream>() : std::make_unique<WriteOnlyMemory>();
    {
      TVxWaveStreamFactory f;
      f.SetTargetFormat(target.get());
      auto in = StreamFormatOf(input.get());
      auto chain = f.CreateWriteStream(mem.get(), in.get());
      ASSERT_NE(chain, nullptr);
      for (size_t at = 0; at < tone.size(); at += 4410) {
        const auto n = static_cast<int32_t>(std::min<size_t>(4410, tone.size() - at));
        ASSERT_EQ(chain->Write(MakeMemBlockAt(tone.data() + at, n)), n);
      }
      EXPECT_TRUE(chain->Finish());
    }
    const std::vector<uint8_t>& file = mem->MemoryStream()->Bytes();
    // "fmt " with the 52-byte record, then "fact", then "data".
    ASSERT_GT(file.size(), 92u);
    ASSERT_EQ(std::string(file.begin() + 72, file.begin() + 76), "fact");
    EXPECT_EQ(GetLE32(&file[80]), uint32_t(tone.size() / 2));
    const uint32_t data = GetLE32(&file[88]);
    EXPECT_EQ(GetLE32(&file[28]), uint32_t(std::lround(data / seconds)));
  }
}

}  // namespace
}  // namespace fonora
