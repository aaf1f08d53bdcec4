// SPDX-License-Identifier: MIT
// Playback chains that start in the middle of a recording: for every stored format, what a
// chain built at a position delivers is the sound the whole decoded recording holds from that
// position on, aligned to within one block or frame (exactly where the format allows). And the
// playing time a chain reports: that of the sound it decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>

#include "acm/AcmDriverKit.h"
#include "codec/FormatText.h"
#include "codec/UVxACM.h"
#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"

namespace fonora {
namespace {

using namespace pipeline_test;

// A sweep with a slow wobble: no two stretches of it look alike, so an alignment that is
// off by any number of samples shows.
double Signal(size_t i, uint32_t rate) {
  const double t = double(i) / rate;
  return 0.45 * std::sin(2 * M_PI * (150 * t + 120 * t * t)) + 0.2 * std::sin(2 * M_PI * 37 * t);
}

// Interleaved samples of Signal in the layout of Format (PCM of 16 or 24 bits, or 32-bit
// float), every channel alike.
std::vector<uint8_t> Samples(TVxWaveFormat* Format, double Seconds) {
  const uint32_t rate = Format->SamplesPerSec();
  const uint16_t ch = Format->Channels(), bytes = Format->BitsPerSample() / 8;
  const size_t frames = size_t(rate * Seconds);
  std::vector<uint8_t> out(frames * ch * bytes);
  for (size_t i = 0; i < frames; ++i) {
    const double v = Signal(i, rate);
    uint8_t sample[4];
    if (Format->FormatTag() == WAVE_FORMAT_IEEE_FLOAT) {
      const float f = float(v);
      std::memcpy(sample, &f, 4);
    } else {
      const int32_t s = int32_t(std::lround(v * ((1 << (bytes * 8 - 1)) - 1)));
      for (uint16_t b = 0; b < bytes; ++b) sample[b] = uint8_t(s >> (8 * b));
    }
    for (uint16_t c = 0; c < ch; ++c) std::memcpy(&out[(i * ch + c) * bytes], sample, bytes);
  }
  return out;
}

// The first channel of PCM bytes (16 or 24 bits) as numbers.
std::vector<int32_t> FirstChannel(const std::vector<uint8_t>& Bytes, TVxWaveFormat* Format) {
  const uint32_t frame = Format->BlockAlign(), bytes = Format->BitsPerSample() / 8;
  std::vector<int32_t> out(Bytes.size() / frame);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t* p = &Bytes[i * frame];
    int32_t v = 0;
    for (uint32_t b = 0; b < bytes; ++b) v |= int32_t(p[b]) << (8 * b);
    const int shift = 32 - int(bytes) * 8;
    out[i] = int32_t(uint32_t(v) << shift) >> shift;  // sign-extended
  }
  return out;
}

struct Case {
  const char* stored;  // the stored format, as a format text
  bool encode;         // stored through the codec from 16-bit PCM, else written as it is
  int32_t frame;       // sample frames of the format's block or frame: the alignment allowed
  bool exact;          // the sound from the position is the reference's, bit for bit
};

// The stored recording, the chain's output format and the whole decoded reference.
struct Stored {
  std::unique_ptr<TVxMemoryStream> file;
  std::unique_ptr<TVxWaveFormat> output;
  std::vector<uint8_t> reference;
};

// The record of a format text; a float record gets its block and byte rate from its layout
// (a codec's record is completed by the codec manager when it encodes).
std::unique_ptr<TVxWaveFormat> CompleteFormat(const char* Text) {
  auto f = ParseFormatText(Text);
  if (f->FormatTag() != WAVE_FORMAT_IEEE_FLOAT) return f;
  const uint16_t align = uint16_t(f->Channels() * f->BitsPerSample() / 8);
  const auto r = acm::MakeRecord(f->FormatTag(), f->Channels(), f->SamplesPerSec(),
                                 f->SamplesPerSec() * align, align, f->BitsPerSample());
  TMemoryStream m;
  m.WriteBuffer(r.data(), int32_t(r.size()));
  m.Seek(0, 0);
  return TVxWaveFormat::LoadFromStream(&m, int32_t(r.size()));
}

Stored MakeStored(const Case& c, double Seconds) {
  Stored s;
  auto stored = CompleteFormat(c.stored);
  if (c.encode) {
    auto input = TVxWaveFormat::CreatePCM16(stored->SamplesPerSec(), stored->Channels());
    s.file = std::make_unique<TVxMemoryStream>();
    TVxWaveStreamFactory f;
    f.SetTargetFormat(stored.get());
    auto in = StreamFormatOf(input.get());
    auto chain = f.CreateWriteStream(s.file.get(), in.get());
    if (!chain) return s;
    const auto pcm = Samples(input.get(), Seconds);
    if (WriteAll(chain.get(), pcm) != int32_t(pcm.size())) return s;
    chain.reset();
    s.file->Stream()->Seek(0, 0);
  } else {
    s.file = MakeWave(stored.get(), Samples(stored.get(), Seconds));
    if (!s.file) return s;
  }
  TVxWaveStreamFactory f;
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  f.SetTargetFormat(pcm.get());
  auto chain = f.CreateReadStream(s.file.get());
  if (!chain) return s;
  s.output = TVxWaveFormat::CreateDefault();
  s.output->Assign(TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat());
  s.reference = ReadAll(chain.get());
  s.file->Stream()->Seek(0, 0);
  return s;
}

// The lag (in sample frames, within +-Range) at which Got best matches Reference from
// Start, by the smallest mean absolute difference over the stretch compared.
int32_t BestLag(const std::vector<int32_t>& Got, const std::vector<int32_t>& Reference,
                int64_t Start, int32_t Range, size_t Skip, double* Error) {
  const size_t n = std::min<size_t>(4096, Got.size() > Skip ? Got.size() - Skip : 0);
  int32_t best = 0;
  double bestError = 1e300;
  for (int32_t lag = -Range; lag <= Range; ++lag) {
    const int64_t from = Start + lag + int64_t(Skip);
    if (from < 0 || from + int64_t(n) > int64_t(Reference.size())) continue;
    double e = 0;
    for (size_t i = 0; i < n; ++i) e += std::abs(double(Got[Skip + i]) - Reference[from + i]);
    e /= double(std::max<size_t>(n, 1));
    if (e < bestError) {
      bestError = e;
      best = lag;
    }
  }
  *Error = bestError;
  return best;
}

class ReadFromPosition : public ::testing::TestWithParam<Case> {};

TEST_P(ReadFromPosition, SoundStartsAtThePosition) {
  const Case& c = GetParam();
  const double seconds = 3.0;
  Stored s = MakeStored(c, seconds);
  ASSERT_NE(s.file, nullptr);
  ASSERT_NE(s.output, nullptr);
  ASSERT_FALSE(s.reference.empty());
  const uint32_t rate = s.output->SamplesPerSec();
  const uint32_t frameBytes = s.output->BlockAlign();
  const auto reference = FirstChannel(s.reference, s.output.get());
  // The peak of the stored sound in the output's units, for the lossy codecs' tolerance.
  const double peak = 0.65 * ((1 << (s.output->BitsPerSample() - 1)) - 1);

  for (int64_t ms : {int64_t(37), int64_t(1501), int64_t(seconds * 1000) - 130}) {
    SCOPED_TRACE(std::string(c.stored) + " at " + std::to_string(ms) + " ms");
    s.file->Stream()->Seek(0, 0);
    TVxWaveStreamFactory f;
    auto pcm = TVxWaveFormat::CreateDefault();
    pcm->SetFormatTag(WAVE_FORMAT_PCM);
    f.SetTargetFormat(pcm.get());
    auto chain = f.CreateReadStreamAt(s.file.get(), ms);
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat()->Matches(*s.output));
    bool ok = false;
    const auto bytes = ReadAll(chain.get(), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(bytes.size() % frameBytes, 0u);
    const auto got = FirstChannel(bytes, s.output.get());
    const int64_t start = ms * rate / 1000;
    ASSERT_GT(got.size(), 0u);

    double error = 0;
    // A lossy codec entered in the middle settles within its first block.
    const size_t skip = c.exact ? 0 : size_t(c.frame);
    const int32_t lag = BestLag(got, reference, start, 2 * c.frame, skip, &error);
    std::cout << "[ position ] " << c.stored << " at " << ms << " ms: sound starts " << lag
              << " sample frames from the position (mean difference " << error << ")\n";
    EXPECT_LE(std::abs(lag), c.frame) << "the sound starts within one block or frame";
    // What plays runs on to the end of the recording.
    EXPECT_NEAR(double(got.size()), double(int64_t(reference.size()) - start - lag), c.frame);
    if (c.exact) {
      EXPECT_EQ(lag, 0);
      const size_t n = std::min(bytes.size(), s.reference.size() - size_t(start) * frameBytes);
      EXPECT_EQ(std::memcmp(bytes.data(), s.reference.data() + start * frameBytes, n), 0)
          << "the same bytes as the reference from the position";
    } else {
      EXPECT_LT(error, peak * 0.02) << "the same sound as the reference from the position";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ReadFromPosition,
    ::testing::Values(
        Case{"pcm:44100:16:2", false, 1, true}, Case{"pcm:48000:24:2", false, 1, true},
        Case{"float:44100:32:2", false, 1, true}, Case{"alaw:8000:1", true, 1, true},
        Case{"ulaw:22050:2", true, 1, true}, Case{"ima-adpcm:22050:2", true, 1017, true},
        Case{"ms-adpcm:22050:1", true, 1012, true}, Case{"gsm", true, 320, false},
        Case{"mp3:44100:2:128", true, 1152, false}, Case{"mp3:22050:1:64", true, 576, false},
        Case{"flac:44100:16:2", true, 4608, true}, Case{"flac:48000:24:1", true, 4608, true}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.stored;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// Decoding begins close before the position, not at the start of the data: the block that
// holds it, or a frame at most a few frames before it.
TEST(ReadFromPositionStart, DecodingBeginsNearThePosition) {
  struct Want {
    const char* stored;
    int64_t before;  // sample frames the start may lie before the position, at most
  };
  for (const Want& w :
       {Want{"ima-adpcm:22050:2", 1017}, Want{"gsm", 320}, Want{"mp3:44100:2:128", 3 * 1152},
        Want{"mp3:22050:1:64", 4 * 576}, Want{"flac:44100:16:2", 4608}}) {
    SCOPED_TRACE(w.stored);
    Stored s = MakeStored(Case{w.stored, true, 1, true}, 3.0);
    ASSERT_NE(s.file, nullptr);
    auto reader = TVxMMIOWaveStream::OpenReadStream(s.file.get());
    ASSERT_NE(reader, nullptr);
    TVxWaveFormat* format = TVxWaveStreamFormat::FormatOf(reader.get())->WaveFormat();
    const int64_t dataBytes = reader->DataStream()->Cursor().Size;
    TVxCodedReader read = [&](int64_t Offset, uint8_t* Buffer, int32_t Size) -> int64_t {
      if (!reader->Seek(TVxSeekRequest{int32_t(Offset), sorBeginning})) return -1;
      return reader->Read(MakeMemBlockAt(Buffer, Size));
    };
    for (int64_t sample :
         {int64_t(format->SamplesPerSec() / 2), int64_t(format->SamplesPerSec() * 2)}) {
      RVxDecodeStart start;
      ASSERT_TRUE(HVxACMFormat::FindDecodeStart(format, sample, dataBytes, read, start));
      EXPECT_LE(start.Sample, sample);
      EXPECT_LT(sample - start.Sample, w.before) << sample;
      EXPECT_GT(start.Byte, 0) << sample;
      EXPECT_LT(start.Byte, dataBytes);
    }
  }
}

// A position at or past the end gives a chain that holds nothing; the stored data are
// untouched, so the same file still plays from the start.
TEST(ReadFromPositionEnd, AtOrPastTheEndHoldsNothing) {
  for (const char* text :
       {"pcm:22050:16:1", "ima-adpcm:22050:1", "mp3:44100:1:64", "flac:44100:16:1"}) {
    SCOPED_TRACE(text);
    Stored s = MakeStored(Case{text, std::string(text).rfind("pcm", 0) != 0, 1, true}, 1.0);
    ASSERT_NE(s.file, nullptr);
    for (int64_t ms : {int64_t(1000), int64_t(1200), int64_t(3600000)}) {
      s.file->Stream()->Seek(0, 0);
      TVxWaveStreamFactory f;
      auto pcm = TVxWaveFormat::CreateDefault();
      pcm->SetFormatTag(WAVE_FORMAT_PCM);
      f.SetTargetFormat(pcm.get());
      auto chain = f.CreateReadStreamAt(s.file.get(), ms);
      ASSERT_NE(chain, nullptr) << ms;
      bool ok = false;
      // MP3's last frame reaches a little beyond the recorded length.
      EXPECT_LE(ReadAll(chain.get(), &ok).size(), size_t(1152 * s.output->BlockAlign())) << ms;
      EXPECT_TRUE(ok);
    }
  }
}

// The playing time a read chain reports with its stored format (the time every report of a
// stored recording shows) is the time of the sound the chain decodes: FLAC and MP3, whose
// header's byte rate is a guess or a mean, are counted from the stream (whole frames only, a
// tag after the last frame passed over); a fact count or the byte rate stays the rule of the
// other formats. The chain still decodes from the start after the count.
TEST(StoredPlayingTime, FramedStreamsReportTheSoundTheyDecode) {
  struct Want {
    const char* stored;
    bool counted;   // from the stream
    int32_t frame;  // sample frames of the format's frame (the step a cut takes off)
  };
  for (const Want& w : {Want{"flac:22050:16:1", true, 4608}, Want{"flac:44100:24:2", true, 4608},
                        Want{"flac:8000:16:2", true, 4608}, Want{"mp3:44100:2:128", true, 1152},
                        Want{"mp3:22050:1:64", true, 576}, Want{"mp3:8000:1:16", true, 576},
                        Want{"ima-adpcm:22050:1", false, 0}, Want{"gsm", false, 0}}) {
    SCOPED_TRACE(w.stored);
    Stored s = MakeStored(Case{w.stored, true, 1, true}, 1.5);
    ASSERT_NE(s.file, nullptr);
    ASSERT_NE(s.output, nullptr);
    const uint32_t rate = s.output->SamplesPerSec();
    const int64_t decoded = int64_t(s.reference.size() / s.output->BlockAlign());
    auto chainOf = [&](TVxMemoryStream* File) {
      File->Stream()->Seek(0, 0);
      TVxWaveStreamFactory f;
      auto pcm = TVxWaveFormat::CreateDefault();
      pcm->SetFormatTag(WAVE_FORMAT_PCM);
      f.SetTargetFormat(pcm.get());
      return f.CreateReadChain(File);
    };
    RVxChain chain = chainOf(s.file.get());
    ASSERT_NE(chain.Stream, nullptr);
    ASSERT_NE(chain.Stored.Format, nullptr);
    EXPECT_EQ(ReadAll(chain.Stream.get()).size(), s.reference.size());
    if (!w.counted) {
      EXPECT_EQ(chain.Stored.StreamSamples, -1);
      EXPECT_GE(chain.Stored.PlayingMs, 1500);  // a fact count of whole blocks
      EXPECT_LT(chain.Stored.PlayingMs, 1500 + 100);
      continue;
    }
    EXPECT_EQ(chain.Stored.StreamSamples, decoded);
    EXPECT_EQ(chain.Stored.PlayingMs, decoded * 1000 / rate);
    EXPECT_GE(chain.Stored.PlayingMs, 1500);

    // The same data cut inside its last frame, and with a tag after its last frame.
    const auto& bytes = s.file->MemoryStream()->Bytes();
    TVxMemoryStream cut;
    cut.MemoryStream()->WriteBuffer(bytes.data(), int32_t(bytes.size() - 100));
    RVxChain cutChain = chainOf(&cut);
    ASSERT_NE(cutChain.Stored.Format, nullptr);
    EXPECT_LT(cutChain.Stored.StreamSamples, decoded);
    EXPECT_GE(cutChain.Stored.StreamSamples, decoded - w.frame);
    if (w.stored[0] == 'm') {
      EXPECT_EQ(cutChain.Stored.StreamSamples, decoded - w.frame);  // one whole frame less
    }

    auto reader = TVxMMIOWaveStream::OpenReadStream(s.file.get());
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> data = ReadAll(reader.get());
    const std::string tag = "TAG" + std::string(125, 'x');
    data.insert(data.end(), tag.begin(), tag.end());
    auto tagged = MakeWave(TVxWaveStreamFormat::FormatOf(reader.get())->WaveFormat(), data);
    reader.reset();
    ASSERT_NE(tagged, nullptr);
    EXPECT_EQ(chainOf(tagged.get()).Stored.StreamSamples, decoded);
  }
}

}  // namespace
}  // namespace fonora
