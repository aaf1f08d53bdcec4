// IMA ADPCM (tag 0x11), the WAVE block layout: each block starts with a 4-byte header per
// channel and holds 4-bit samples; the extra bytes give the samples per block. Coding
// through libavcodec's adpcm_ima_wav.
#include "platform/acm/AcmDriverKit.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 2;
constexpr uint32_t kMaxBlock = 8192;

// Bytes after the headers hold two samples each, shared among the channels, and each header
// carries one more sample. A mono block of 256 gives (256 - 4) * 8 / 4 + 1 = 505. The block must
// be larger than its headers, or the unsigned subtraction wraps.
uint32_t SamplesPerBlock(uint32_t blockAlign, uint16_t ch) {
  return (blockAlign - 4u * ch) * 8 / (4u * ch) + 1;
}
// Sample data is interleaved in 4-byte groups per channel, so a block has to be a whole number of
// such groups, with at least one behind the headers.
bool ValidBlock(uint32_t blockAlign, uint16_t ch) {
  return blockAlign > 4u * ch && blockAlign % (4u * ch) == 0 && blockAlign <= kMaxBlock;
}
// 256 bytes per channel up to 11,025 Hz, doubled with every doubling of the rate.
uint16_t StandardBlock(uint32_t rate, uint16_t ch) {
  uint32_t scale = rate <= 11025 ? 1 : rate <= 22050 ? 2 : rate <= 44100 ? 4 : 8;
  // The largest result is 256 * 2 * 8 = 4096, which fits 16 bits and stays below kMaxBlock.
  return static_cast<uint16_t>(256u * ch * scale);
}

class ImaAdpcmDriver : public CodecDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_IMA_ADPCM; }
  std::string TagName() const override { return "IMA ADPCM"; }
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
    if (wfx::FormatTag(w) != WAVE_FORMAT_IMA_ADPCM || ch < 1 || ch > 2 || rate < kMinRate ||
        rate > kMaxRate || wfx::BitsPerSample(w) != 4 || wfx::ExtraSize(w) != kExtra)
      return false;
    uint16_t ba = wfx::BlockAlign(w);
    // ValidBlock goes first because SamplesPerBlock relies on its lower bound. The stored sample
    // count has to match the derived one exactly.
    return ValidBlock(ba, ch) && GetLE16(wfx::Extra(w)) == SamplesPerBlock(ba, ch);
  }

 protected:
  uint16_t CodecBits() const override { return 4; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                  AcmRecord& out) const override {
    uint16_t block = StandardBlock(rate, ch);
    // Keep the block size of a destination that is already such a format.
    if (r.hint && r.hintSize >= kWaveFormatExSize + kExtra) {
      // The size test above guarantees the extra bytes are there to copy, and IsValidFormat reads
      // them. A hint with another rate or channel count is ignored and the standard block stays.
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
    // The average byte rate is rounded down: 8000 Hz mono with block 256 gives 8000 * 256 / 505 =
    // 4055. The sample count follows as two bytes, low byte first.
    return MakeRecord(WAVE_FORMAT_IMA_ADPCM, ch, rate, uint32_t(uint64_t(rate) * block / spb),
                      block, 4, {uint8_t(spb), uint8_t(spb >> 8)});
  }
  static AvCoderSetup Setup(const uint8_t* w) {
    AvCoderSetup s;
    s.codecName = "adpcm_ima_wav";
    s.rate = wfx::SamplesPerSec(w);
    s.channels = wfx::Channels(w);
    s.blockAlign = wfx::BlockAlign(w);
    // Derived from the block size; for a record that passed IsValidFormat this equals the count in
    // its extra bytes.
    s.samplesPerBlock = SamplesPerBlock(s.blockAlign, s.channels);
    s.bitsPerCodedSample = 4;
    return s;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateImaAdpcmDriver() { return std::make_unique<ImaAdpcmDriver>(); }

}  // namespace fonora::acm
