// SPDX-License-Identifier: MIT
// The drivers of today's WAVE forms: IEEE float, the extensible record and FLAC. Records that
// are damaged are refused, suggestions give a device a form it takes, conversions keep the
// samples (and mix down by speaker position), and FLAC gives back every bit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "acm/AcmTestKit.h"

namespace fonora {
namespace {

using namespace testkit;

// Checks the drivers for IEEE float, extensible and FLAC records from refusal to exact round trip.
// The helpers build records and sample bytes, and ask the ACM calls for names or whether a
// conversion opens. Most tests then walk a table of cases, each with a label or trace that names
// it on failure. Sample tests encode known values, convert them with ConvertAll and decode or
// compare the result. Random input comes from fixed seeds, and no test depends on another.
constexpr uint32_t kFL = 0x1, kFR = 0x2, kFC = 0x4, kLFE = 0x8, kBL = 0x10, kBR = 0x20;
// Interleaved channels follow the order of the mask bits, so in a 5.1 frame index 0 is front left
// and index 2 the centre.
constexpr uint32_t k51 = kFL | kFR | kFC | kLFE | kBL | kBR;

// Nothing is validated here, so that bad widths and a zero rate can be built too. For 44100 Hz, 32
// bits, stereo, the block align is 8 and the byte rate 352800.
AcmRecord FloatRecord(uint32_t rate, uint16_t bits, uint16_t ch) {
  uint16_t align = uint16_t(ch * bits / 8);
  return acm::MakeRecord(WAVE_FORMAT_IEEE_FLOAT, ch, rate, rate * align, align, bits);
}

// An extensible record; sub is the classic tag of the sub-format (1 PCM, 3 float).
AcmRecord ExtRecord(uint32_t rate, uint16_t container, uint16_t valid, uint16_t ch, uint32_t mask,
                    uint16_t sub = WAVE_FORMAT_PCM) {
  // The 22 extra bytes are the valid bits (2), the speaker mask (4) and the sub-format GUID (16).
  std::vector<uint8_t> e(22, 0);
  PutLE16(&e[0], valid);
  PutLE32(&e[2], mask);
  const uint8_t guid[16] = {uint8_t(sub),
                            uint8_t(sub >> 8),
                            0,
                            0,
                            0x00,
                            0x00,
                            0x10,
                            0x00,
                            0x80,
                            0x00,
                            0x00,
                            0xaa,
                            0x00,
                            0x38,
                            0x9b,
                            0x71};
  std::memcpy(&e[6], guid, 16);
  // Frames are sized by the container, not the valid bits: 20 bits in 24, stereo, takes 6 bytes.
  uint16_t align = uint16_t(ch * container / 8);
  return acm::MakeRecord(WAVE_FORMAT_EXTENSIBLE, ch, rate, rate * align, align, container, e);
}

// The FLAC driver itself fills in the extra data, so these records are what it suggests for PCM of
// that layout. The temporary PCM record lives until the call returns, which keeps its data pointer
// valid.
AcmRecord FlacRecord(uint32_t rate, uint16_t bits, uint16_t ch) {
  return SuggestFrom(acm::MakePcmRecord(rate, bits, ch).data(), WAVE_FORMAT_FLAC);
}

// Returns the driver's description of a record, or "<refused>" when the details call fails. That
// makes it both the name check and a validity check.
std::string NameOf(const AcmRecord& r) {
  ACMFORMATDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = wfx::FormatTag(r.data());
  // The struct takes a non-const pointer, so the call gets a copy and the caller's record stays
  // untouched.
  AcmRecord copy = r;
  d.pwfx = copy.data();
  d.cbwfx = DWORD(copy.size());
  if (acmFormatDetailsA(nullptr, &d, ACM_FORMATDETAILSF_FORMAT) != 0) return "<refused>";
  return d.szFormat;
}

std::string TagNameOf(uint16_t tag) {
  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = tag;
  if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG) != 0) return "<none>";
  return d.szFormatTag;
}

// The query flag only asks whether the conversion is possible. No stream is created, so there is
// no handle to close.
bool Opens(const AcmRecord& src, const AcmRecord& dst) {
  return acmStreamOpen(nullptr, nullptr, src.data(), dst.data(), nullptr, 0, 0,
                       ACM_STREAMOPENF_QUERY) == MMSYSERR_NOERROR;
}

// Interleaved samples of a given width from values in [-1, 1).
std::vector<uint8_t> Encode(const std::vector<double>& v, uint16_t bits, bool isFloat,
                            uint16_t container = 0) {
  // A container of 0 means the samples fill their width. A given container must not be narrower
  // than bits, or the shift below would be negative.
  if (container == 0) container = bits;
  size_t bytes = container / 8;
  std::vector<uint8_t> out(v.size() * bytes);
  for (size_t i = 0; i < v.size(); ++i) {
    uint8_t* p = &out[i * bytes];
    if (isFloat && bits == 32) {
      float f = float(v[i]);
      std::memcpy(p, &f, 4);
    } else if (isFloat) {
      // Any float width other than 32 is written as 8 bytes, so callers must pass 64.
      std::memcpy(p, &v[i], 8);
    } else {
      // Left-justified in the container, the unused low bits zero.
      int64_t s = std::llround(v[i] * double(1ll << (bits - 1)));
      // Full scale has no positive counterpart: at 16 bits 1.0 would give 32768, which is held to
      // 32767.
      s = std::clamp<int64_t>(s, -(1ll << (bits - 1)), (1ll << (bits - 1)) - 1);
      // The unsigned cast makes shifting a negative sample well defined. For 0.5 as 20 bits in 24,
      // 0x40000 moves up by 4 to 0x400000 and is stored as 00 00 40.
      uint64_t u = uint64_t(s) << (container - bits);
      for (size_t b = 0; b < bytes; ++b) p[b] = uint8_t(u >> (8 * b));
    }
  }
  return out;
}

// Inverse of Encode at 16 bits. The cast to int16_t restores the sign before scaling to [-1, 1).
std::vector<double> Decode16(const std::vector<uint8_t>& pcm) {
  std::vector<double> v(pcm.size() / 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(GetLE16(&pcm[2 * i])) / 32768.0;
  return v;
}

TEST(WideFormats, DamagedRecordsAreRefused) {
  // The record is taken by value, so each case damages its own copy in one chosen way.
  auto with = [](AcmRecord r, auto change) {
    change(r);
    return r;
  };
  // Shortens the buffer and cbSize together, so the record agrees with itself and only lacks
  // extension bytes; 21 is one short of the 22 needed.
  auto shortExtra = [](uint16_t n) {
    AcmRecord r = ExtRecord(48000, 24, 24, 2, kFL | kFR);
    r.resize(kWaveFormatExSize + n);
    wfx::SetExtraSize(r.data(), n);
    return r;
  };
  struct Case {
    const char* name;
    AcmRecord record;
  } cases[] = {
      {"extensible without extension", shortExtra(0)},
      {"extensible with a cbSize too small", shortExtra(21)},
      {"extensible with no channels",
       with(ExtRecord(48000, 24, 24, 2, 3), [](AcmRecord& r) { wfx::SetChannels(r.data(), 0); })},
      {"valid bits above the container", ExtRecord(48000, 16, 20, 2, kFL | kFR)},
      {"container of 20 bits", ExtRecord(48000, 20, 20, 2, kFL | kFR)},
      {"unknown sub-format", ExtRecord(48000, 16, 16, 2, kFL | kFR, 0x0055)},
      {"float sub-format of 24 bits", ExtRecord(48000, 24, 24, 2, 3, WAVE_FORMAT_IEEE_FLOAT)},
      {"nine channels", ExtRecord(48000, 16, 16, 9, 0)},
      {"block align of another layout",
       with(ExtRecord(48000, 24, 24, 6, k51),
            [](AcmRecord& r) { wfx::SetBlockAlign(r.data(), 12); })},
      {"float of 16 bits", FloatRecord(44100, 16, 2)},
      {"float with no channels",
       with(FloatRecord(44100, 32, 2), [](AcmRecord& r) { wfx::SetChannels(r.data(), 0); })},
      {"float with a zero rate", FloatRecord(0, 32, 2)},
      {"flac of 8 bits", with(FlacRecord(44100, 16, 2),
                              [](AcmRecord& r) {
                                // STREAMINFO stores the sample width minus one in five bits: the
                                // lowest bit of byte 12 and the top four of byte 13. Clearing the
                                // first and writing 0x70 gives 00111, which is 7 and so means 8
                                // bits.
                                wfx::Extra(r.data())[12] &= 0xFE;
                                wfx::Extra(r.data())[13] = 0x70;
                              })},
      {"flac whose STREAMINFO names another rate",
       with(FlacRecord(44100, 16, 2),
            [](AcmRecord& r) { wfx::SetSamplesPerSec(r.data(), 48000); })},
      {"flac with three channels",
       with(FlacRecord(44100, 16, 2), [](AcmRecord& r) { wfx::SetChannels(r.data(), 3); })},
  };
  AcmRecord pcm = acm::MakePcmRecord(48000, 16, 2);
  // Each damaged record must fail at all three entry points: format details, opening a stream and
  // asking for a suggestion.
  for (const auto& c : cases) {
    ASSERT_FALSE(c.record.empty()) << c.name;
    EXPECT_EQ(NameOf(c.record), "<refused>") << c.name;
    EXPECT_FALSE(Opens(c.record, pcm)) << c.name;
    // Only the tag is set, and the flag marks it as the one field the driver must honour. The rest
    // of the 64 bytes is room for the answer.
    std::vector<uint8_t> dst(64, 0);
    wfx::SetFormatTag(dst.data(), WAVE_FORMAT_PCM);
    EXPECT_NE(acmFormatSuggest(nullptr, c.record.data(), dst.data(), DWORD(dst.size()),
                               ACM_FORMATSUGGESTF_WFORMATTAG),
              0u)
        << c.name;
  }
}

TEST(WideFormats, NamesInTheCodecManagersStyle) {
  EXPECT_EQ(TagNameOf(WAVE_FORMAT_IEEE_FLOAT), "IEEE Float");
  EXPECT_EQ(TagNameOf(WAVE_FORMAT_EXTENSIBLE), "Extensible");
  EXPECT_EQ(TagNameOf(WAVE_FORMAT_FLAC), "FLAC");
  // An extensible record is named after its sub-format. The width reads "20 Bit in 24" when the
  // valid bits are fewer than the container's, and valid bits of 0 count as the full container.
  struct Case {
    AcmRecord record;
    const char* name;
  } cases[] = {
      {FloatRecord(44100, 32, 2), "44,100 Hz, 32 Bit, Stereo"},
      {FloatRecord(96000, 64, 1), "96,000 Hz, 64 Bit, Mono"},
      {ExtRecord(48000, 24, 24, 6, k51), "PCM, 48,000 Hz, 24 Bit, 6 Channels"},
      {ExtRecord(96000, 24, 20, 2, kFL | kFR), "PCM, 96,000 Hz, 20 Bit in 24, Stereo"},
      {ExtRecord(44100, 32, 0, 2, kFL | kFR), "PCM, 44,100 Hz, 32 Bit, Stereo"},
      {ExtRecord(44100, 32, 32, 2, 3, WAVE_FORMAT_IEEE_FLOAT),
       "IEEE Float, 44,100 Hz, 32 Bit, Stereo"},
      {FlacRecord(48000, 24, 2), "48,000 Hz, 24 Bit, Stereo"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameOf(c.record), c.name);
}

// What a device that takes PCM gets when only the PCM tag is asked for: at most two
// channels and 24 bits, the rate kept (within the PCM range).
TEST(WideFormats, PlaybackSuggestionsFitEveryDevice) {
  // The expected width follows the container: 12 bits in 16 give 16, and 20 in 24 give 24. Float
  // and 32-bit containers come down to 24, and 192000 Hz comes down to 96000.
  struct Case {
    const char* name;
    AcmRecord src;
    uint32_t rate;
    uint16_t bits, ch;
  } cases[] = {
      {"float 32 stereo", FloatRecord(44100, 32, 2), 44100, 24, 2},
      {"float 64 mono", FloatRecord(48000, 64, 1), 48000, 24, 1},
      {"float at 192 kHz", FloatRecord(192000, 32, 2), 96000, 24, 2},
      {"6 channels of 24 bits", ExtRecord(48000, 24, 24, 6, k51), 48000, 24, 2},
      {"24 bits in 32", ExtRecord(44100, 32, 24, 2, kFL | kFR), 44100, 24, 2},
      {"32-bit integer", ExtRecord(44100, 32, 32, 2, kFL | kFR), 44100, 24, 2},
      {"20 bits in 24", ExtRecord(96000, 24, 20, 1, kFC), 96000, 24, 1},
      {"16 bits", ExtRecord(22050, 16, 16, 2, kFL | kFR), 22050, 16, 2},
      {"12 bits in 16", ExtRecord(22050, 16, 12, 2, kFL | kFR), 22050, 16, 2},
      {"8 bits", ExtRecord(8000, 8, 8, 1, kFC), 8000, 8, 1},
      {"float sub-format, 8 channels", ExtRecord(48000, 32, 32, 8, 0, WAVE_FORMAT_IEEE_FLOAT),
       48000, 24, 2},
      {"flac 24 bits", FlacRecord(48000, 24, 2), 48000, 24, 2},
  };
  for (const auto& c : cases) {
    AcmRecord s = SuggestFrom(c.src.data(), WAVE_FORMAT_PCM);
    ASSERT_FALSE(s.empty()) << c.name;
    EXPECT_EQ(wfx::SamplesPerSec(s.data()), c.rate) << c.name;
    EXPECT_EQ(wfx::BitsPerSample(s.data()), c.bits) << c.name;
    EXPECT_EQ(wfx::Channels(s.data()), c.ch) << c.name;
    // A suggestion is only of use if the source can really be converted to it.
    EXPECT_TRUE(Opens(c.src, s)) << c.name;
  }
  // Restricted fields are kept: any PCM format the PCM driver has is reachable.
  AcmRecord s = SuggestFrom(ExtRecord(48000, 24, 24, 6, k51).data(), WAVE_FORMAT_PCM, 1, 44100, 32);
  ASSERT_FALSE(s.empty());
  AcmRecord want = acm::MakePcmRecord(44100, 32, 1);
  // The suggestion comes back in the short PCM form, so only that many leading bytes of the full
  // record are compared.
  EXPECT_EQ(s, AcmRecord(want.begin(), want.begin() + kPcmWaveFormatSize));
  // PCM has up to eight channels (files keep theirs; devices are offered two at most).
  EXPECT_FALSE(SuggestFrom(FloatRecord(44100, 32, 2).data(), WAVE_FORMAT_PCM, 6).empty());
  // An empty record is how SuggestFrom shows that no format fits the request.
  EXPECT_TRUE(SuggestFrom(FloatRecord(44100, 32, 2).data(), WAVE_FORMAT_PCM, 9).empty());
}

// Samples come through at the precision of the target, whatever their container.
TEST(WideFormats, SamplesSurviveTheirContainer) {
  std::vector<double> v;
  // The fixed seed repeats the same values on each run. Staying within 0.99 keeps them clear of
  // clipping, which would add an error of its own.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-0.99, 0.99);
  for (int i = 0; i < 2 * 5000; ++i) v.push_back(u(rng));
  // Each case holds the same values v, written in the layout its record describes.
  struct Case {
    const char* name;
    AcmRecord src;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"float 32", FloatRecord(44100, 32, 2), Encode(v, 32, true)},
      {"float 64", FloatRecord(44100, 64, 2), Encode(v, 64, true)},
      {"extensible float", ExtRecord(44100, 32, 32, 2, kFL | kFR, WAVE_FORMAT_IEEE_FLOAT),
       Encode(v, 32, true)},
      {"extensible 24", ExtRecord(44100, 24, 24, 2, kFL | kFR), Encode(v, 24, false)},
      {"extensible 24 in 32", ExtRecord(44100, 32, 24, 2, kFL | kFR), Encode(v, 24, false, 32)},
      {"extensible 20 in 24", ExtRecord(44100, 24, 20, 2, kFL | kFR), Encode(v, 20, false, 24)},
      {"extensible 16", ExtRecord(44100, 16, 16, 2, 0), Encode(v, 16, false)},
  };
  // Rate and channels match the sources, so no resampling or mixing blurs the comparison sample by
  // sample.
  AcmRecord pcm = acm::MakePcmRecord(44100, 16, 2);
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    ASSERT_TRUE(ConvertAll(c.src.data(), pcm.data(), c.bytes, out)) << c.name;
    // Must hold before the loop, which indexes the decoded samples by the length of v.
    ASSERT_EQ(out.size(), v.size() * 2) << c.name;
    auto got = Decode16(out);
    double worst = 0;
    for (size_t i = 0; i < v.size(); ++i) worst = std::max(worst, std::abs(got[i] - v[i]));
    // Slightly more than one 16-bit step, so rounding and truncation both pass, while a misread
    // container or swapped channels would be far outside.
    EXPECT_LE(worst, 1.01 / 32768) << c.name;
  }
}

// Six channels become two by speaker position: a front-left signal stays on the left, the
// centre goes to both sides equally, and the length is kept.
TEST(WideFormats, MoreChannelsMixDownBySpeakerPosition) {
  const size_t frames = 4800;
  // Puts a 440 Hz tone of amplitude 0.5 on one channel and silence on the other five, so whatever
  // comes out is due to that speaker alone.
  auto sixWith = [&](int channel) {
    std::vector<double> v(frames * 6, 0.0);
    for (size_t i = 0; i < frames; ++i)
      v[i * 6 + channel] = 0.5 * std::sin(2 * M_PI * 440 * i / 48000.0);
    return Encode(v, 24, false);
  };
  AcmRecord six = ExtRecord(48000, 24, 24, 6, k51), stereo = acm::MakePcmRecord(48000, 16, 2);
  // Sums the squares of one side of interleaved stereo by starting at its index and stepping by
  // two.
  auto energy = [&](const std::vector<double>& x, int ch) {
    double e = 0;
    for (size_t i = ch; i < x.size(); i += 2) e += x[i] * x[i];
    return e;
  };
  std::vector<uint8_t> out;
  ASSERT_TRUE(ConvertAll(six.data(), stereo.data(), sixWith(0), out));
  ASSERT_EQ(out.size(), frames * 4);
  auto left = Decode16(out);
  // At full gain the tone has an energy of about 4800 * 0.125 = 600, so this asks for a gain above
  // roughly 0.4.
  EXPECT_GT(energy(left, 0), 100.0);
  // Allows for stray low-bit noise only: one sample that is off by one step adds about 1e-9.
  EXPECT_LT(energy(left, 1), 1e-6);
  out.clear();
  ASSERT_TRUE(ConvertAll(six.data(), stereo.data(), sixWith(2), out));
  auto centre = Decode16(out);
  // The centre is shared between two sides, so the bound is lower than for front left; it only
  // rules out a lost channel. The next check compares the sides to within 0.1 percent.
  EXPECT_GT(energy(centre, 0), 10.0);
  EXPECT_NEAR(energy(centre, 0), energy(centre, 1), energy(centre, 0) * 1e-3);
  // Down to mono and resampled in the same step.
  out.clear();
  AcmRecord mono = acm::MakePcmRecord(44100, 16, 1);
  ASSERT_TRUE(ConvertAll(six.data(), mono.data(), sixWith(0), out));
  // 4800 frames at 48000 Hz become 4410 at 44100, with two frames of leeway for the resampler.
  EXPECT_NEAR(double(out.size() / 2), frames * 44100.0 / 48000, 2);
}

// FLAC gives back every bit: noise (the hardest case), silence (frames of a few bytes),
// odd lengths, both widths and layouts, through buffers of several sizes.
TEST(WideFormats, FlacRoundTripIsBitExact) {
  std::mt19937 rng(11);
  // srcBuf is the buffer size handed to ConvertAll. The 2000 and 64 byte cases are not whole
  // numbers of PCM frames (3 and 6 bytes), and 64 splits the 5994 input bytes into many small
  // pieces.
  struct Case {
    uint32_t rate;
    uint16_t bits, ch;
    size_t frames;
    bool silent;
    DWORD srcBuf;
  } cases[] = {
      {44100, 16, 2, 44100 + 17, false, 8192}, {48000, 24, 2, 30000, false, 8192},
      {8000, 16, 1, 1, false, 8192},           {96000, 24, 1, 4608 * 3, false, 2000},
      {22050, 16, 2, 22050 * 20, true, 8192},  {44100, 24, 2, 999, true, 64},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/" +
                 std::to_string(c.ch) + " frames " + std::to_string(c.frames));
    AcmRecord pcm = acm::MakePcmRecord(c.rate, c.bits, c.ch);
    AcmRecord flac = SuggestFrom(pcm.data(), WAVE_FORMAT_FLAC);
    ASSERT_FALSE(flac.empty());
    EXPECT_EQ(wfx::BitsPerSample(flac.data()), c.bits);
    // The vector starts as zeros, which is already the silent case; otherwise each byte is
    // overwritten with noise.
    std::vector<uint8_t> in(c.frames * c.ch * (c.bits / 8));
    if (!c.silent)
      for (auto& b : in) b = uint8_t(rng());
    std::vector<uint8_t> coded, back;
    ASSERT_TRUE(ConvertAll(pcm.data(), flac.data(), in, coded, c.srcBuf));
    ASSERT_TRUE(ConvertAll(flac.data(), pcm.data(), coded, back, c.srcBuf));
    // Comparing inside EXPECT_TRUE reports just the two sizes on failure instead of dumping the
    // buffers.
    EXPECT_TRUE(back == in) << "sizes " << back.size() << " / " << in.size();
    if (c.silent) {
      // Silence must shrink more than fifty times: the 5994 bytes of the short case may take at
      // most 119, including any stream overhead.
      EXPECT_LT(coded.size() * 50, in.size());
    }
  }
  // FLAC converts only to and from PCM of its own layout.
  AcmRecord flac = FlacRecord(44100, 16, 2);
  // Each of the three pairs differs from the FLAC record in one property only: width, rate, then
  // channel count.
  EXPECT_FALSE(Opens(flac, acm::MakePcmRecord(44100, 24, 2)));
  EXPECT_FALSE(Opens(flac, acm::MakePcmRecord(48000, 16, 2)));
  EXPECT_FALSE(Opens(acm::MakePcmRecord(44100, 16, 1), flac));
}

TEST(WideFormats, FlacIsOfferedForChoice) {
  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = WAVE_FORMAT_FLAC;
  ASSERT_EQ(acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG), 0u);
  // The size reported for the tag must cover the fixed header plus the 34 bytes of STREAMINFO.
  EXPECT_EQ(d.cbFormatSize, kWaveFormatExSize + 34);
  EXPECT_EQ(d.cStandardFormats, 36u);
  for (DWORD i = 0; i < d.cStandardFormats; ++i) {
    // Room for the 52 bytes or so of a FLAC record; cbfwx below tells the driver how much it may
    // write.
    std::vector<uint8_t> buf(64);
    ACMFORMATDETAILSA f{};
    f.cbStruct = sizeof f;
    f.dwFormatTag = WAVE_FORMAT_FLAC;
    f.dwFormatIndex = i;
    f.pwfx = buf.data();
    f.cbwfx = DWORD(buf.size());
    ASSERT_EQ(acmFormatDetailsA(nullptr, &f, ACM_FORMATDETAILSF_INDEX), 0u);
    // The buffer is larger than the record, so it is cut to the size the record itself declares.
    AcmRecord r(buf.begin(), buf.begin() + wfx::RecordSize(buf.data()));
    AcmRecord pcm = acm::MakePcmRecord(wfx::SamplesPerSec(r.data()), wfx::BitsPerSample(r.data()),
                                       wfx::Channels(r.data()));
    // FLAC opens only against PCM of its own layout, which is why pcm is built from the fields of
    // r. Each listed format must work for both encoding and decoding.
    EXPECT_TRUE(Opens(pcm, r) && Opens(r, pcm)) << f.szFormat;
  }
}

}  // namespace
}  // namespace fonora
