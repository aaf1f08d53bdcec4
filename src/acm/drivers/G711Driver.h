// SPDX-License-Identifier: MIT
// CCITT G.711 (A-law and u-law): 8-bit companded samples, one byte per sample and channel.
// The A-law and u-law drivers differ only in tag, name and libavcodec coder.
#pragma once

#include "acm/AcmDriverBases.h"

namespace fonora::acm {

// Describes companded formats as records and fills in the coder settings for them, converting no
// samples itself. Listed and suggested formats both come from Make, so they agree on block size
// and byte rate. Tag, name and coder are set in the constructor and only read afterwards.
class G711Driver : public BlockCodecDriver {
 public:
  G711Driver(uint16_t tag, std::string name, const char* coder)
      : fTag(tag), fName(std::move(name)), fCoder(coder) {}

  uint16_t FormatTag() const override { return fTag; }
  std::string TagName() const override { return fName; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    for (uint32_t rate : {8000u, 11025u, 22050u, 44100u})
      for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(Make(rate, ch));
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    uint16_t ch = wfx::Channels(w);
    uint32_t rate = wfx::SamplesPerSec(w);
    // The byte rate is not compared, so a record that misstates it still passes, while one with
    // extra bytes is refused.
    return wfx::FormatTag(w) == fTag && ch >= 1 && ch <= 2 && rate >= kMinRate &&
           rate <= kMaxRate && wfx::BitsPerSample(w) == 8 && wfx::BlockAlign(w) == ch &&
           wfx::ExtraSize(w) == 0;
  }

 protected:
  uint16_t CodecBits() const override { return 8; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction&,
                  AcmRecord& out) const override {
    out = Make(rate, ch);
    return true;
  }
  AvCoderSetup Setup(const uint8_t* w, bool) const override {
    AvCoderSetup s;
    s.codecName = fCoder;
    s.rate = wfx::SamplesPerSec(w);
    s.channels = wfx::Channels(w);
    // A block is one sample frame: 1 byte in mono, 2 in stereo.
    s.blockAlign = s.channels;
    s.samplesPerBlock = 1;
    s.variableFrames = true;
    return s;
  }

 private:
  AcmRecord Make(uint32_t rate, uint16_t ch) const {
    // 44100 Hz stereo gives 88200 bytes per second in blocks of 2.
    return MakeRecord(fTag, ch, rate, rate * ch, ch, 8);
  }

  uint16_t fTag;
  std::string fName;
  // Only the pointer is kept, so the string must outlive the driver, as a literal does.
  const char* fCoder;
};

}  // namespace fonora::acm
