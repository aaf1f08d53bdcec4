// SPDX-License-Identifier: MIT
// IMA ADPCM (tag 0x11), the WAVE block layout: each block starts with a 4-byte header per
// channel and holds 4-bit samples; the extra bytes give the samples per block. Coding
// through libavcodec's adpcm_ima_wav.
#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

class ImaAdpcmDriver : public AdpcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_IMA_ADPCM; }
  std::string TagName() const override { return "IMA ADPCM"; }

 protected:
  const char* CoderName() const override { return "adpcm_ima_wav"; }
  uint16_t ExtraBytes() const override { return 2; }
  bool ValidBlock(uint32_t blockAlign, uint16_t ch) const override {
    return blockAlign > 4u * ch && blockAlign % (4u * ch) == 0 && blockAlign <= kMaxBlock;
  }
  uint32_t SamplesPerBlock(uint32_t blockAlign, uint16_t ch) const override {
    return (blockAlign - 4u * ch) * 8 / (4u * ch) + 1;
  }
  std::vector<uint8_t> Extra(uint32_t spb) const override {
    return {uint8_t(spb), uint8_t(spb >> 8)};
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateImaAdpcmDriver() { return std::make_unique<ImaAdpcmDriver>(); }

}  // namespace fonora::acm
