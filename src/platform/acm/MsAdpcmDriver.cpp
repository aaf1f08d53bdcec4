// Microsoft ADPCM (tag 2), the WAVE block layout: each block starts with a 7-byte header
// per channel; the extra bytes hold the samples per block and the predictor coefficient
// table. libavcodec's adpcm_ms codes with the standard table, so only records carrying
// exactly that table are accepted.
#include <cstring>

#include "platform/acm/AcmDriverKit.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 32;  // samples per block, coefficient count, 7 pairs
constexpr uint32_t kMaxBlock = 8192;
// Extra writes these pairs into every record made here and IsValidFormat compares against them, so
// changing a value changes both what is produced and what is accepted.
constexpr int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                         {240, 0}, {460, -208}, {392, -232}};

// Each data byte holds two samples, and the 7-byte header of a channel carries two more. A mono
// block of 256 gives (256 - 7) * 2 + 2 = 500. As with any unsigned subtraction, a block smaller
// than its headers would wrap, so ValidBlock has to hold.
uint32_t SamplesPerBlock(uint32_t blockAlign, uint16_t ch) {
  return (blockAlign - 7u * ch) * 2 / ch + 2;
}
// Data has to follow the headers, and the block must divide evenly among the channels so that each
// gets the same number of samples.
bool ValidBlock(uint32_t blockAlign, uint16_t ch) {
  return blockAlign > 7u * ch && blockAlign % ch == 0 && blockAlign <= kMaxBlock;
}
uint16_t StandardBlock(uint32_t rate, uint16_t ch) {
  uint32_t scale = rate <= 11025 ? 1 : rate <= 22050 ? 2 : rate <= 44100 ? 4 : 8;
  return static_cast<uint16_t>(256u * ch * scale);
}
// Builds the 32 extra bytes: sample count at 0, pair count at 2, then pair i at 4 + 4 * i, the
// last one ending at byte 31. Negative coefficients are stored as two's complement, so -256
// becomes 0xFF00.
std::vector<uint8_t> Extra(uint32_t spb) {
  std::vector<uint8_t> e(kExtra);
  PutLE16(&e[0], uint16_t(spb));
  PutLE16(&e[2], 7);
  for (int i = 0; i < 7; ++i) {
    PutLE16(&e[4 + 4 * i], uint16_t(kCoefficients[i][0]));
    PutLE16(&e[6 + 4 * i], uint16_t(kCoefficients[i][1]));
  }
  return e;
}

class MsAdpcmDriver : public CodecDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_ADPCM; }
  std::string TagName() const override { return "Microsoft ADPCM"; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u})
      for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(Make(rate, ch, StandardBlock(rate, ch)));
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    uint16_t ch = wfx::Channels(w);
    uint32_t rate = wfx::SamplesPerSec(w);
    if (wfx::FormatTag(w) != WAVE_FORMAT_ADPCM || ch < 1 || ch > 2 || rate < kMinRate ||
        rate > kMaxRate || wfx::BitsPerSample(w) != 4 || wfx::ExtraSize(w) != kExtra)
      return false;
    uint16_t ba = wfx::BlockAlign(w);
    if (!ValidBlock(ba, ch)) return false;
    uint32_t spb = SamplesPerBlock(ba, ch);
    // One comparison covers the sample count, the pair count and the whole table. The extra size
    // was checked above, so the compared length equals the declared one.
    return std::memcmp(wfx::Extra(w), Extra(spb).data(), kExtra) == 0;
  }

 protected:
  uint16_t CodecBits() const override { return 4; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                  AcmRecord& out) const override {
    uint16_t block = StandardBlock(rate, ch);
    // A destination hint that is already a valid record of this rate and channel count passes on
    // its block size; otherwise the standard block is used.
    if (r.hint && r.hintSize >= kWaveFormatExSize + kExtra) {
      AcmRecord h(r.hint, r.hint + kWaveFormatExSize + kExtra);
      if (IsValidFormat(h.data()) && wfx::Channels(h.data()) == ch &&
          wfx::SamplesPerSec(h.data()) == rate)
        block = wfx::BlockAlign(h.data());
    }
    out = Make(rate, ch, block);
    return true;
  }
  std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t* dst) const override {
    return MakeBlockEncoder(Setup(dst));
  }
  std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t* src) const override {
    return MakeBlockDecoder(Setup(src));
  }

 private:
  static AcmRecord Make(uint32_t rate, uint16_t ch, uint16_t block) {
    uint32_t spb = SamplesPerBlock(block, ch);
    // Rounded down where it does not divide evenly; 8000 Hz mono with block 256 gives 8000 * 256 /
    // 500 = 4096 bytes per second.
    return MakeRecord(WAVE_FORMAT_ADPCM, ch, rate, uint32_t(uint64_t(rate) * block / spb), block, 4,
                      Extra(spb));
  }
  static AvCoderSetup Setup(const uint8_t* w) {
    AvCoderSetup s;
    s.codecName = "adpcm_ms";
    s.rate = wfx::SamplesPerSec(w);
    s.channels = wfx::Channels(w);
    s.blockAlign = wfx::BlockAlign(w);
    s.samplesPerBlock = SamplesPerBlock(s.blockAlign, s.channels);
    s.bitsPerCodedSample = 4;
    // The codec gets the table rebuilt from the block size, which for an accepted record is byte
    // for byte what its extra bytes hold.
    s.extradata = Extra(s.samplesPerBlock);
    return s;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateMsAdpcmDriver() { return std::make_unique<MsAdpcmDriver>(); }

}  // namespace fonora::acm
