// SPDX-License-Identifier: MIT
// Microsoft ADPCM (tag 2), the WAVE block layout: each block starts with a 7-byte header
// per channel; the extra bytes hold the samples per block and the predictor coefficient
// table. libavcodec's adpcm_ms codes with the standard table, so only records carrying
// exactly that table are accepted.
#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 32;  // samples per block, coefficient count, 7 pairs
constexpr int16_t kCoefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                         {240, 0}, {460, -208}, {392, -232}};

class MsAdpcmDriver : public AdpcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_ADPCM; }
  std::string TagName() const override { return "Microsoft ADPCM"; }

 protected:
  const char* CoderName() const override { return "adpcm_ms"; }
  uint16_t ExtraBytes() const override { return kExtra; }
  bool ValidBlock(uint32_t blockAlign, uint16_t ch) const override {
    return blockAlign > 7u * ch && blockAlign % ch == 0 && blockAlign <= kMaxBlock;
  }
  uint32_t SamplesPerBlock(uint32_t blockAlign, uint16_t ch) const override {
    return (blockAlign - 7u * ch) * 2 / ch + 2;
  }
  std::vector<uint8_t> Extra(uint32_t spb) const override {
    std::vector<uint8_t> e(kExtra);
    PutLE16(&e[0], uint16_t(spb));
    PutLE16(&e[2], 7);
    for (int i = 0; i < 7; ++i) {
      PutLE16(&e[4 + 4 * i], uint16_t(kCoefficients[i][0]));
      PutLE16(&e[6 + 4 * i], uint16_t(kCoefficients[i][1]));
    }
    return e;
  }
  // The coder gets the extra bytes (samples per block and coefficient table) as extradata.
  AvCoderSetup Setup(const uint8_t* w, bool encoding) const override {
    AvCoderSetup s = AdpcmDriver::Setup(w, encoding);
    s.extradata = Extra(s.samplesPerBlock);
    return s;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateMsAdpcmDriver() { return std::make_unique<MsAdpcmDriver>(); }

}  // namespace fonora::acm
