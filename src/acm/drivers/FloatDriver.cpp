// SPDX-License-Identifier: MIT
// IEEE floating-point samples (tag 3), 32 or 64 bits, 1 to 8 channels, as audio editors
// export them. Decodes to any PCM format (resampled and mixed down as needed) and encodes
// PCM to 32- or 64-bit float of any layout, both through the Resampler. The record is the
// fixed 18 bytes without extra bytes.
#include <algorithm>

#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

class FloatDriver : public SampleDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_IEEE_FLOAT; }
  std::string TagName() const override { return "IEEE Float"; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize; }

 protected:
  bool Layout(const uint8_t* w, SampleLayout& l, uint16_t& validBits) const override {
    l.rate = wfx::SamplesPerSec(w);
    l.channels = wfx::Channels(w);
    l.bits = wfx::BitsPerSample(w);
    l.isFloat = true;
    validBits = l.bits;
    return (l.bits == 32 || l.bits == 64) && l.channels >= 1 && l.channels <= kMaxSampleChannels &&
           l.rate >= kMinSampleRate && l.rate <= kMaxSampleRate &&
           wfx::BlockAlign(w) == l.FrameBytes() && wfx::ExtraSize(w) == 0;
  }

  bool MakeFormat(const SampleLayout& pcm, const AcmRestriction& r, AcmRecord& out) const override {
    uint16_t ch = (r.flags & ACM_FORMATSUGGESTF_NCHANNELS) ? r.channels : pcm.channels;
    uint32_t rate = (r.flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? r.samplesPerSec : pcm.rate;
    uint16_t bits = (r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? r.bitsPerSample : 32;
    uint16_t align = uint16_t(ch * (bits / 8));
    out = MakeRecord(WAVE_FORMAT_IEEE_FLOAT, ch, rate, rate * align, align, bits);
    return true;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateFloatDriver() { return std::make_unique<FloatDriver>(); }

}  // namespace fonora::acm
