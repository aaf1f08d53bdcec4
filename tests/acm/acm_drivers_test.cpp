// SPDX-License-Identifier: MIT
// Every driver against real signals: what goes in as a sine comes back as that sine, with
// the length it had.
#include <gtest/gtest.h>

#include "acm/AcmTestKit.h"

namespace fonora {
namespace {

using namespace testkit;

// Runs sines and raw bytes through the ACM drivers and back, and measures what returns. One
// parameterised test encodes 440 Hz into each coded format and decodes it again; another sends
// 1000 Hz between pairs of PCM formats. The plain tests compare exact bytes and check which
// formats read their data to count samples. Records from MakePcmRecord or SuggestFrom describe the
// two ends of a conversion, and ConvertAll carries the bytes between them. No test keeps state for
// another, so order does not matter.
struct RoundTrip {
  const char* name;
  uint16_t tag;
  uint32_t rate;
  uint16_t channels;
  double minCorrelation;
};
// Shown by its name where a failing case or a test listing prints the parameter.
void PrintTo(const RoundTrip& c, std::ostream* os) { *os << c.name; }

class CodecRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(CodecRoundTrip, SineKeepsFrequencyShapeAndLength) {
  const RoundTrip& c = GetParam();
  AcmRecord pcm = acm::MakePcmRecord(c.rate, 16, c.channels);
  // The driver picks the coded record's details, such as block size; the checks below make sure it
  // kept the rate and channel count.
  AcmRecord coded = SuggestFrom(pcm.data(), c.tag);
  ASSERT_FALSE(coded.empty());
  EXPECT_EQ(wfx::Channels(coded.data()), c.channels);
  EXPECT_EQ(wfx::SamplesPerSec(coded.data()), c.rate);

  // 1.3 s: not a whole number of codec blocks, so the end goes through the remainder rule.
  auto in = Sine(c.rate, c.channels, 1.3, 440);
  std::vector<uint8_t> enc, dec;
  // Both conversions are fatal on failure because everything below measures dec.
  ASSERT_TRUE(ConvertAll(pcm.data(), coded.data(), in, enc));
  ASSERT_TRUE(ConvertAll(coded.data(), pcm.data(), enc, dec));

  // Both buffers hold 16-bit samples, so a frame is two bytes per channel.
  size_t inFrames = in.size() / (2u * c.channels), outFrames = dec.size() / (2u * c.channels);
  uint32_t block = wfx::FormatTag(coded.data()) == WAVE_FORMAT_MPEGLAYER3 ? 1152 : 0;
  // The first extra field of these formats is the samples per block. MS ADPCM is tested by tag
  // because its coefficient table makes its extra data longer than two bytes.
  if (wfx::ExtraSize(coded.data()) == 2 || c.tag == WAVE_FORMAT_ADPCM)
    block = GetLE16(wfx::Extra(coded.data()));
  // Decoding may add up to one block or 30 ms, whichever is longer. A-law at 8000 Hz has no block
  // and gets 240 frames; MP3 at the same rate gets 1152.
  size_t slack = std::max<size_t>(block, c.rate * 30 / 1000);
  // Padding at the end is allowed, but losing even one input frame is not.
  EXPECT_GE(outFrames, inFrames);
  EXPECT_LE(outFrames, inFrames + slack);

  auto a = Channel0(in, c.channels), b = Channel0(dec, c.channels);
  EXPECT_NEAR(DominantHz(b, c.rate, 300, 600), 440, 2);
  // The threshold is set per codec: 0.999 for the companded formats, down to 0.9 for GSM.
  EXPECT_GE(BestCorrelation(a, b, 64), c.minCorrelation);
}

// The name of each case becomes part of the test name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Drivers, CodecRoundTrip,
    ::testing::Values(RoundTrip{"alaw_8k_mono", WAVE_FORMAT_ALAW, 8000, 1, 0.999},
                      RoundTrip{"mulaw_44k_stereo", WAVE_FORMAT_MULAW, 44100, 2, 0.999},
                      RoundTrip{"ima_22k_mono", WAVE_FORMAT_IMA_ADPCM, 22050, 1, 0.99},
                      RoundTrip{"ima_44k_stereo", WAVE_FORMAT_IMA_ADPCM, 44100, 2, 0.99},
                      RoundTrip{"msadpcm_22k_mono", WAVE_FORMAT_ADPCM, 22050, 1, 0.99},
                      RoundTrip{"msadpcm_44k_stereo", WAVE_FORMAT_ADPCM, 44100, 2, 0.99},
                      RoundTrip{"gsm_8k_mono", WAVE_FORMAT_GSM610, 8000, 1, 0.9},
                      RoundTrip{"mp3_44k_stereo", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 0.98},
                      RoundTrip{"mp3_22k_mono", WAVE_FORMAT_MPEGLAYER3, 22050, 1, 0.98},
                      RoundTrip{"mp3_8k_mono", WAVE_FORMAT_MPEGLAYER3, 8000, 1, 0.95}),
    [](const auto& info) { return std::string(info.param.name); });

// The first three values describe the source, the to* values the target.
struct PcmCase {
  uint32_t rate;
  uint16_t bits, channels;
  uint32_t toRate;
  uint16_t toBits, toChannels;
};
// "44100_16_2_to_22050_16_1": the test's name and how a failing case prints.
std::string PcmCaseName(const PcmCase& c) {
  return std::to_string(c.rate) + "_" + std::to_string(c.bits) + "_" + std::to_string(c.channels) +
         "_to_" + std::to_string(c.toRate) + "_" + std::to_string(c.toBits) + "_" +
         std::to_string(c.toChannels);
}
void PrintTo(const PcmCase& c, std::ostream* os) { *os << PcmCaseName(c); }

class PcmConversion : public ::testing::TestWithParam<PcmCase> {};

// Out to the format under test and back to 16 bits at its rate: the sine survives and the
// length scales with the rate.
TEST_P(PcmConversion, SineSurvivesAndLengthScales) {
  // Up to three conversions are chained, because the sine is made and measured in 16 bits. For
  // 8000_8_1_to_96000_24_2 they are 16 to 8 bits at 8000 Hz, then the conversion under test, then
  // 24 to 16 bits at 96000 Hz.
  const PcmCase& c = GetParam();
  AcmRecord from16 = acm::MakePcmRecord(c.rate, 16, c.channels);
  AcmRecord from = acm::MakePcmRecord(c.rate, c.bits, c.channels);
  AcmRecord to = acm::MakePcmRecord(c.toRate, c.toBits, c.toChannels);
  AcmRecord to16 = acm::MakePcmRecord(c.toRate, 16, c.toChannels);
  auto in16 = Sine(c.rate, c.channels, 0.77, 1000);
  std::vector<uint8_t> in, out, out16;
  // A 16-bit end needs no helper conversion, so the tested step is then not mixed with another.
  if (c.bits == 16)
    in = in16;
  else
    ASSERT_TRUE(ConvertAll(from16.data(), from.data(), in16, in));
  ASSERT_TRUE(ConvertAll(from.data(), to.data(), in, out));
  if (c.toBits == 16)
    out16 = out;
  else
    ASSERT_TRUE(ConvertAll(to.data(), to16.data(), out, out16));
  double seconds = double(out16.size() / (2u * c.toChannels)) / c.toRate;
  // The tolerance of 2 ms is 16 frames at 8000 Hz, where 0.77 s is 6160 frames.
  EXPECT_NEAR(seconds, 0.77, 0.002);
  EXPECT_NEAR(DominantHz(Channel0(out16, c.toChannels), c.toRate, 900, 1100), 1000, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PcmConversion,
    ::testing::Values(PcmCase{44100, 16, 2, 22050, 16, 1}, PcmCase{22050, 16, 1, 44100, 16, 2},
                      PcmCase{8000, 8, 1, 96000, 24, 2}, PcmCase{48000, 24, 2, 48000, 32, 1},
                      PcmCase{96000, 32, 2, 8000, 8, 1}, PcmCase{11025, 16, 1, 11025, 8, 1}),
    [](const auto& info) { return PcmCaseName(info.param); });

TEST(PcmConverter, SameFormatCopiesBytesExactly) {
  AcmRecord f = acm::MakePcmRecord(44100, 16, 2);
  auto in = Sine(44100, 2, 0.25, 440);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ConvertAll(f.data(), f.data(), in, out));
  EXPECT_EQ(out, in);
}

TEST(PcmConverter, TwentyFourBitKeepsTheLowByte) {
  AcmRecord f24 = acm::MakePcmRecord(8000, 24, 1), f32 = acm::MakePcmRecord(8000, 32, 1);
  // Two little-endian samples at the extremes: 0x830201 is negative, 0x7FFFFF the largest positive
  // value.
  std::vector<uint8_t> in = {0x01, 0x02, 0x83, 0xFF, 0xFF, 0x7F}, out, back;
  ASSERT_TRUE(ConvertAll(f24.data(), f32.data(), in, out));
  // Widening puts a zero byte below each sample, so 0x830201 becomes 0x83020100 and keeps its sign
  // and scale.
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 0x01, 0x02, 0x83, 0, 0xFF, 0xFF, 0x7F}));
  ASSERT_TRUE(ConvertAll(f32.data(), f24.data(), out, back));
  EXPECT_EQ(back, in);
}

// A format whose driver says its data cannot tell its length answers so for any data without
// reading it (describing many recordings relies on it); the framed formats may count theirs.
TEST(StreamSamples, OnlyFormatsThatMayTellTheirLengthReadTheirData) {
  const AcmRecord pcm = acm::MakePcmRecord(8000, 16, 1);
  const struct {
    uint16_t tag;
    bool tells;
  } cases[] = {{WAVE_FORMAT_PCM, false},       {WAVE_FORMAT_ALAW, false},
               {WAVE_FORMAT_MULAW, false},     {WAVE_FORMAT_IMA_ADPCM, false},
               {WAVE_FORMAT_ADPCM, false},     {WAVE_FORMAT_GSM610, false},
               {WAVE_FORMAT_MPEGLAYER3, true}, {WAVE_FORMAT_FLAC, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const AcmRecord coded = c.tag == WAVE_FORMAT_PCM ? pcm : SuggestFrom(pcm.data(), c.tag);
    ASSERT_FALSE(coded.empty());
    EXPECT_EQ(AcmTellsStreamSamples(coded.data()), c.tells);
    // The formats that may count their samples are free to call the reader, so the checks below do
    // not apply to them.
    if (c.tells) continue;
    // Nothing, a fragment, an ordinary size and one beyond 32 bits must all get the same answer.
    for (uint64_t bytes : {uint64_t{0}, uint64_t{1}, uint64_t{4096}, uint64_t{1} << 40}) {
      bool read = false;
      // The reader only notes that it was called and reports failure; the flag is fresh for each
      // size, so a failing one can be named.
      const AcmDataReader reader = [&read](uint64_t, uint8_t*, uint32_t) -> int64_t {
        read = true;
        return -1;
      };
      uint64_t samples = 0;
      EXPECT_NE(AcmStreamSamples(coded.data(), bytes, reader, samples), MMSYSERR_NOERROR);
      EXPECT_FALSE(read) << bytes << " bytes";
    }
  }
}

}  // namespace
}  // namespace fonora
