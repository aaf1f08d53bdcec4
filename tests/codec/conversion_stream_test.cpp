// SPDX-License-Identifier: MIT
// Conversion streams on both sides, alone and in chains along a conversion path.
#include <gtest/gtest.h>

#include <cmath>

#include "acm/AcmTestKit.h"
#include "codec/CodecTestKit.h"

namespace fonora {
namespace {

using namespace testkit;

// Drives conversion streams against memory streams that stand at the inner end, where the encoded
// bytes are kept. A writer converts what it is given and passes it inward, holding back a
// remainder that is converted when it is destroyed; a reader pulls encoded bytes from the inner
// stream and hands out the converted ones. The tests cover refused set-ups, transfers at the
// edges, block boundaries, complete round trips through chains, and failures of the codec or the
// inner stream. An inner stream must outlive the converter on top of it.
std::unique_ptr<TVxWaveFormat> Pcm(uint32_t rate, uint16_t bits, uint16_t ch) {
  auto f = TVxWaveFormat::CreatePCM(rate, bits, ch);
  f->Validate();
  return f;
}

// Just the tag is asked for; block size and byte rate come from the codec's suggestion for 16-bit
// PCM of the same rate and channels.
std::unique_ptr<TVxWaveFormat> Coded(uint16_t tag, uint32_t rate, uint16_t ch) {
  auto src = Pcm(rate, 16, ch);
  auto t = TVxWaveFormat::CreateDefault();
  t->SetFormatTag(tag);
  return HVxACMFormat::SuggestFormat(src.get(), t.get());
}

TEST(ConversionStream, SetUpRefusals) {
  auto pcm44 = Pcm(44100, 16, 2);
  TFormatMemStream inner(pcm44.get());
  auto gsm = TVxWaveFormat::CreateDefault();
  gsm->SetFormatTag(WAVE_FORMAT_GSM610);
  // This format has its tag set and nothing else, so it is not complete enough to be a target.
  EXPECT_EQ(TVxACMConversionStream::CreateReader(&inner, gsm.get(), kNonRealtime), nullptr);
  auto ima = Coded(WAVE_FORMAT_IMA_ADPCM, 22050, 1);
  TFormatMemStream imaSink(ima.get());
  auto pcm8 = Pcm(22050, 8, 1);
  EXPECT_EQ(TVxACMConversionStream::CreateWriter(pcm8.get(), &imaSink, kNonRealtime), nullptr);
  // A plain stream reports no wave format, which leaves the reader nothing to convert from.
  TVxStream noFormat;
  EXPECT_EQ(TVxACMConversionStream::CreateReader(&noFormat, pcm44.get(), 0), nullptr);
}

TEST(ConversionStream, SidesBlocksAndEmptyTransfers) {
  auto pcm = Pcm(8000, 16, 1);
  auto gsm = Coded(WAVE_FORMAT_GSM610, 8000, 1);
  TFormatMemStream sink(gsm.get());
  auto w = TVxACMConversionStream::CreateWriter(pcm.get(), &sink, kNonRealtime);
  ASSERT_NE(w, nullptr);
  TFormatMemStream source(gsm.get(), std::vector<uint8_t>(650, 0));
  auto r = TVxACMConversionStream::CreateReader(&source, pcm.get(), kNonRealtime);
  ASSERT_NE(r, nullptr);
  uint8_t byte = 0;
  // A stream works in one direction. Using the wrong side, a bad address or a negative size is a
  // caller's mistake and throws, whereas failures during a transfer are reported as -1.
  EXPECT_THROW(w->Read(MakeMemBlockAt(&byte, 1)), Exception);
  EXPECT_THROW(r->Write(MakeMemBlockAt(&byte, 1)), Exception);
  EXPECT_THROW(r->Read(MakeMemBlock(0, 1)), Exception);
  EXPECT_THROW(r->Read(MakeMemBlockAt(&byte, -1)), Exception);
  EXPECT_THROW(w->Write(MakeMemBlock(kNoAddress, 1)), Exception);
  // An empty transfer returns 0 before the inner stream is touched, so the read count stays 0.
  EXPECT_EQ(r->Read(MakeMemBlockAt(&byte, 0)), 0);
  EXPECT_EQ(source.Reads, 0);
  EXPECT_EQ(w->Write(MakeMemBlockAt(&byte, 0)), 0);
  EXPECT_EQ(w->GetPosition(), -1);
  EXPECT_FALSE(w->Seek(SeekRequestBeginning(0)));
  // The reader reports the format it delivers, PCM, and not the GSM format of its inner stream.
  auto* f = dynamic_cast<TVxWaveStreamFormat*>(r->GetFormat());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->WaveFormat()->Matches(*pcm));
}

TEST(ConversionStream, OneReadServedBySeveralConversionsThenTheEnd) {
  auto pcm = Pcm(8000, 16, 1);
  auto gsm = Coded(WAVE_FORMAT_GSM610, 8000, 1);
  std::vector<uint8_t> enc;
  ASSERT_TRUE(ConvertAll(pcm->Data(), gsm->Data(), Sine(8000, 1, 2.0, 440), enc));
  // 2 seconds at 8000 Hz are 16000 samples, which is exactly 50 blocks of 320, so no padding blurs
  // the 32000 bytes expected below.
  ASSERT_EQ(enc.size(), 50u * 65);
  TFormatMemStream source(gsm.get(), enc);
  auto r = TVxACMConversionStream::CreateReader(&source, pcm.get(), kNonRealtime);
  std::vector<uint8_t> buf(100000);
  EXPECT_EQ(r->Read(MakeMemBlockAt(buf.data(), 100000)), 32000);
  // More than two inner reads show that a single call keeps refilling and converting until the
  // request is met or the source ends.
  EXPECT_GT(source.Reads, 2);
  // The end is lasting: further reads keep returning 0 and do not turn into errors.
  EXPECT_EQ(r->Read(MakeMemBlockAt(buf.data(), 100)), 0);
  EXPECT_EQ(r->Read(MakeMemBlockAt(buf.data(), 100)), 0);
}

TEST(ConversionStream, ShortReadsOfTheInnerStreamNeverSplitABlock) {
  auto pcm = Pcm(22050, 16, 1);
  auto ima = Coded(WAVE_FORMAT_IMA_ADPCM, 22050, 1);
  auto in = Sine(22050, 1, 1.0, 440);
  std::vector<uint8_t> enc, whole, choppy;
  ASSERT_TRUE(ConvertAll(pcm->Data(), ima->Data(), in, enc));
  TFormatMemStream a(ima.get(), enc), b(ima.get(), enc);
  b.ReadChunk = 100;  // less than a block of 512
  // At 100 bytes a read, a block of 512 is complete only with the sixth read. Converting earlier
  // would pad a partial block and shift what follows, so both readers must deliver identical
  // bytes.
  auto ra = TVxACMConversionStream::CreateReader(&a, pcm.get(), kNonRealtime);
  auto rb = TVxACMConversionStream::CreateReader(&b, pcm.get(), kNonRealtime);
  ASSERT_TRUE(ReadAll(ra.get(), whole));
  ASSERT_TRUE(ReadAll(rb.get(), choppy));
  EXPECT_EQ(choppy, whole);
}

TEST(ConversionStream, DestroyingAWriterConvertsWhatIsPending) {
  auto pcm = Pcm(8000, 16, 1);
  auto gsm = Coded(WAVE_FORMAT_GSM610, 8000, 1);
  // A block takes 640 bytes of PCM. 1930 bytes are three blocks and a rest, giving 4 * 65; 9000
  // bytes are 14 blocks and a rest, giving 15 * 65.
  struct Case {
    size_t bytes, wantOut;
  } cases[] = {
      {0, 0},                  // nothing written, nothing converted
      {100, 65},               // less than one block: the rest, padded to a block
      {640 * 3 + 10, 65 * 4},  // whole blocks and a rest
      {9000, 65 * 15},         // more than the buffer holds
  };
  for (const auto& c : cases) {
    TFormatMemStream sink(gsm.get());
    {
      auto w = TVxACMConversionStream::CreateWriter(pcm.get(), &sink, kNonRealtime);
      // 16000 bytes are one second of 16-bit mono at 8000 Hz, so the division turns the byte count
      // into a duration.
      ASSERT_TRUE(WriteAll(w.get(), Sine(8000, 1, c.bytes / 16000.0, 440)));
    }
    // The size is checked after the inner scope has destroyed the writer, since the last block
    // reaches the sink only then.
    EXPECT_EQ(sink.Bytes.size(), c.wantOut) << c.bytes;
  }
}

// N ms of a sine through a writing-side chain to each codec, and back through a reading-side
// chain, come out as N ms: within one codec block or 30 ms.
struct LossCase {
  const char* name;
  uint16_t tag;  // 1: a PCM target of the given layout
  uint32_t rate;
  // The bits are used for a PCM target alone; for a codec the value is not read.
  uint16_t ch, bits;
};
// Shown by its name where a failing case or a test listing prints the parameter.
void PrintTo(const LossCase& c, std::ostream* os) { *os << c.name; }

class NothingLost : public ::testing::TestWithParam<LossCase> {};

TEST_P(NothingLost, ChainsDeliverAllTheSound) {
  const LossCase& c = GetParam();
  auto source = Pcm(44100, 16, 2);
  std::unique_ptr<TVxWaveFormat> target =
      c.tag == WAVE_FORMAT_PCM ? Pcm(c.rate, c.bits, c.ch) : Coded(c.tag, c.rate, c.ch);
  ASSERT_NE(target, nullptr);
  // At 8000 Hz, 37 ms are 296 samples, less than one GSM block, so that sound depends wholly on
  // the final flush. The longer run also passes through many full blocks.
  for (int ms : {37, 1234}) {
    auto in = Sine(44100, 2, ms / 1000.0, 440);
    TFormatMemStream store(target.get());
    auto w = WriteChain(source.get(), &store);
    ASSERT_FALSE(w.empty());
    // The last stream in the chain is the device end, the one that accepts the source format.
    ASSERT_TRUE(WriteAll(w.back().get(), in, 1000));
    // Must come before reading: each converter flushes into the next one while that is still
    // alive, and the store has all its bytes only afterwards. Writing does not move the store's
    // read position, so the reader starts at the front.
    DestroyChain(w);
    auto r = ReadChain(&store, source.get());
    ASSERT_FALSE(r.empty());
    std::vector<uint8_t> out;
    ASSERT_TRUE(ReadAll(r.back().get(), out));
    // A frame of 16-bit stereo is 4 bytes, and 44.1 frames make a millisecond.
    double inMs = ms, outMs = out.size() / 4 / 44.1;
    double block = 0;
    // For these codecs the extra data begins with the samples per block: 320 at 8000 Hz are 40 ms.
    if (c.tag == WAVE_FORMAT_IMA_ADPCM || c.tag == WAVE_FORMAT_ADPCM || c.tag == WAVE_FORMAT_GSM610)
      block = GetLE16(wfx::Extra(target->Data())) * 1000.0 / c.rate;
    // An MP3 frame has 1152 samples from 32000 Hz up and 576 below: 26.1 ms at 44100 Hz, where the
    // 30 ms floor applies, and 52.2 ms at 11025 Hz.
    if (c.tag == WAVE_FORMAT_MPEGLAYER3) block = (c.rate >= 32000 ? 1152 : 576) * 1000.0 / c.rate;
    double slack = std::max(block, 30.0);
    EXPECT_GE(outMs, inMs - 1) << ms;  // resampling rounds to output samples
    EXPECT_LE(outMs, inMs + slack) << ms;
    // 37 ms hold only some 16 periods of the tone, too few to judge its pitch within 2 Hz.
    if (ms > 1000) {
      EXPECT_NEAR(DominantHz(Channel0(out, 2), 44100, 300, 600), 440, 2) << ms;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Drivers, NothingLost,
    ::testing::Values(LossCase{"pcm_resampled", WAVE_FORMAT_PCM, 22050, 1, 8},
                      LossCase{"pcm_upsampled", WAVE_FORMAT_PCM, 96000, 2, 24},
                      LossCase{"alaw", WAVE_FORMAT_ALAW, 8000, 1, 8},
                      LossCase{"mulaw", WAVE_FORMAT_MULAW, 44100, 2, 8},
                      LossCase{"ima_adpcm", WAVE_FORMAT_IMA_ADPCM, 22050, 1, 4},
                      LossCase{"ms_adpcm", WAVE_FORMAT_ADPCM, 44100, 2, 4},
                      LossCase{"gsm", WAVE_FORMAT_GSM610, 8000, 1, 0},
                      LossCase{"mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 0},
                      LossCase{"mp3_low_rate", WAVE_FORMAT_MPEGLAYER3, 11025, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A codec that fails its third conversion, as one does on damaged data.
class FailingDriver : public acm::CodecDriver {
 public:
  static constexpr uint16_t kTag = 0xFFF1;
  uint16_t FormatTag() const override { return kTag; }
  uint32_t MaxFormatSize() const override { return 18; }
  // Accepts one layout exactly, the one FailingFormat builds; a change to either must be made in
  // both.
  bool IsValidFormat(const uint8_t* w) const override {
    return wfx::FormatTag(w) == kTag && wfx::Channels(w) == 1 && wfx::BlockAlign(w) == 2 &&
           wfx::ExtraSize(w) == 0 && wfx::SamplesPerSec(w) == 8000;
  }

 protected:
  uint16_t CodecBits() const override { return 16; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction&,
                  AcmRecord& out) const override {
    out = acm::MakeRecord(kTag, ch, rate, rate * 2, 2, 16);
    return true;
  }
  struct Conv : AcmConverter {
    // Counted per converter, so every newly opened one gets two good conversions before its
    // failure.
    int calls = 0;
    uint32_t DestinationSize(uint32_t n) const override { return n; }
    uint32_t SourceSize(uint32_t d) const override { return d; }
    MMRESULT Convert(const uint8_t* s, uint32_t n, uint8_t* d, uint32_t room, Mode, uint32_t& used,
                     uint32_t& made) override {
      if (++calls == 3) return MMSYSERR_ERROR;
      // Copies whole 2-byte samples only, limited by the smaller side: 7 bytes offered with room
      // for 10 give 6.
      used = made = std::min(n, room) & ~1u;
      std::memcpy(d, s, made);
      return 0;
    }
  };
  std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t*) const override {
    return std::make_unique<Conv>();
  }
  std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t*) const override {
    return std::make_unique<Conv>();
  }
};

std::unique_ptr<TVxWaveFormat> FailingFormat() {
  auto f = TVxWaveFormat::CreateDefault();
  AcmRecord r = acm::MakeRecord(FailingDriver::kTag, 1, 8000, 16000, 2, 16);
  std::memcpy(f->Data(), r.data(), r.size());
  // Without this the format would count as incomplete and no stream would open with it.
  f->MarkComplete();
  return f;
}

TEST(ConversionStream, FailuresMidStreamGiveMinusOne) {
  AcmRegisterDriver(std::make_unique<FailingDriver>());
  auto pcm = Pcm(8000, 16, 1);
  auto bad = FailingFormat();
  // 5 seconds are 80000 bytes, enough for both directions to reach the third conversion.
  auto data = Sine(8000, 1, 5.0, 440);
  {  // the codec fails while writing
    TFormatMemStream sink(bad.get());
    auto w = TVxACMConversionStream::CreateWriter(pcm.get(), &sink, kNonRealtime);
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(WriteAll(w.get(), data, 4000));
  }
  {  // the codec fails while reading
    TFormatMemStream source(bad.get(), data);
    auto r = TVxACMConversionStream::CreateReader(&source, pcm.get(), kNonRealtime);
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadAll(r.get(), out, 4000));
  }
  // The driver list is shared by the whole process, so the driver is removed once the streams
  // using it are gone, and later tests do not find it.
  AcmUnregisterDriver(FailingDriver::kTag);

  auto gsm = Coded(WAVE_FORMAT_GSM610, 8000, 1);
  {  // the inner stream fails while reading
    TFormatMemStream source(gsm.get(), std::vector<uint8_t>(65 * 100, 0));
    // The first inner read succeeds and the second fails. The 100 blocks would decode to 64000
    // bytes, but one request for 60000 needs more than the first read brings.
    source.FailAfter = 1;
    auto r = TVxACMConversionStream::CreateReader(&source, pcm.get(), kNonRealtime);
    std::vector<uint8_t> out;
    EXPECT_FALSE(ReadAll(r.get(), out, 60000));
  }
  {  // the inner stream takes fewer bytes than given
    TFormatMemStream sink(gsm.get());
    // The sink reports half of each block as taken; the writer has to treat that as a failure, or
    // bytes would be lost silently.
    sink.ShortWrites = true;
    auto w = TVxACMConversionStream::CreateWriter(pcm.get(), &sink, kNonRealtime);
    EXPECT_FALSE(WriteAll(w.get(), data, 4000));
  }
  {  // damaged MP3 data: garbage after a valid start
    auto mp3 = Coded(WAVE_FORMAT_MPEGLAYER3, 8000, 1);
    std::vector<uint8_t> enc;
    ASSERT_TRUE(ConvertAll(pcm->Data(), mp3->Data(), data, enc));
    // The first third stays intact so decoding can start; the rest follows a fixed pattern, which
    // keeps the run repeatable.
    for (size_t i = enc.size() / 3; i < enc.size(); ++i) enc[i] = uint8_t(i * 37);
    TFormatMemStream source(mp3.get(), enc);
    auto r = TVxACMConversionStream::CreateReader(&source, pcm.get(), kNonRealtime);
    ASSERT_NE(r, nullptr);
    std::vector<uint8_t> out;
    bool ok = ReadAll(r.get(), out, 4000);
    // The decoder either skips what it cannot sync on or reports the error; it never
    // hands out more than the stream could hold.
    if (ok) {
      // The allowance of 16000 bytes is one second of sound on top of the 5 seconds encoded.
      EXPECT_LE(out.size(), data.size() + 16000u);
    }
  }
}

}  // namespace
}  // namespace fonora
