// SPDX-License-Identifier: MIT
// GSM 6.10 (tag 0x31), the WAVE variant: 8000 Hz mono, 65-byte blocks of 320 samples (two
// GSM frames packed together). Encoding through libavcodec's libgsm_ms, decoding through
// its gsm_ms decoder.
#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

// Offers a single fixed record and accepts no other layout, so coder settings come from these
// constants instead of from the record. Make supplies that record both as the standard format and
// as the answer to a matching MakeFormat request.
constexpr uint16_t kExtra = 2;
constexpr uint16_t kBlock = 65;
constexpr uint16_t kSamplesPerBlock = 320;
constexpr uint32_t kRate = 8000;

class Gsm610Driver : public BlockCodecDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_GSM610; }
  std::string TagName() const override { return "GSM 6.10"; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }
  std::vector<AcmRecord> StandardFormats() const override { return {Make()}; }

  bool IsValidFormat(const uint8_t* w) const override {
    // The extra size is tested before the extra bytes are read, so the order of these conditions
    // matters.
    return wfx::FormatTag(w) == WAVE_FORMAT_GSM610 && wfx::Channels(w) == 1 &&
           wfx::SamplesPerSec(w) == kRate && wfx::BlockAlign(w) == kBlock &&
           wfx::BitsPerSample(w) == 0 && wfx::ExtraSize(w) == kExtra &&
           GetLE16(wfx::Extra(w)) == kSamplesPerBlock;
  }

 protected:
  uint16_t CodecBits() const override { return 0; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction&,
                  AcmRecord& out) const override {
    // No resampling or mixing is done here; any other rate or channel count is refused and out
    // stays untouched.
    if (rate != kRate || ch != 1) return false;
    out = Make();
    return true;
  }
  // Every valid record is the one layout.
  AvCoderSetup Setup(const uint8_t*, bool encoding) const override {
    AvCoderSetup s;
    // The two directions use differently named coders.
    s.codecName = encoding ? "libgsm_ms" : "gsm_ms";
    s.rate = kRate;
    s.channels = 1;
    s.blockAlign = kBlock;
    s.samplesPerBlock = kSamplesPerBlock;
    return s;
  }

 private:
  static AcmRecord Make() {
    // Multiplying first keeps the integer division exact: 8000 * 65 / 320 = 1625 bytes per second.
    // The extra bytes hold 320 low byte first, as 0x40, 0x01.
    return MakeRecord(WAVE_FORMAT_GSM610, 1, kRate, kRate * kBlock / kSamplesPerBlock, kBlock, 0,
                      {uint8_t(kSamplesPerBlock), uint8_t(kSamplesPerBlock >> 8)});
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateGsm610Driver() { return std::make_unique<Gsm610Driver>(); }

}  // namespace fonora::acm
