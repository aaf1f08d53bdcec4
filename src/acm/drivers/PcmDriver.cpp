// SPDX-License-Identifier: MIT
// The PCM converter: between any two PCM formats of 8000 to 96000 Hz, 8/16/24/32 bits and
// one to eight channels (more than two in their default speaker order). Sample format,
// channel and rate conversion run through the Resampler. The standard formats a chooser
// lists stay mono and stereo.
#include <algorithm>
#include <cstring>

#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

// Offers and checks PCM format records and opens converters between two of them. StandardFormats
// builds its list from this table and kBits, while IsValidFormat and Suggest take whatever
// ValidBits and ValidLayout let through, so an accepted rate need not appear here. The driver
// keeps no state, so calls may come in any order.
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr uint16_t kBits[] = {8, 16, 24, 32};

bool ValidBits(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool ValidLayout(uint16_t channels, uint32_t rate) {
  return channels >= 1 && channels <= kMaxSampleChannels && rate >= kMinRate && rate <= kMaxRate;
}

class PcmDriver : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_PCM; }
  std::string TagName() const override { return "PCM"; }
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CONVERTER; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    // 8 rates, 4 widths and 2 channel counts give 64 records, mono before stereo.
    for (uint32_t rate : kRates)
      for (uint16_t bits : kBits)
        for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(MakePcmRecord(rate, bits, ch));
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    // The block must be packed: 24-bit stereo needs 2 * 24 / 8 = 6 bytes. The average byte rate is
    // not compared.
    return wfx::FormatTag(w) == WAVE_FORMAT_PCM && ValidBits(wfx::BitsPerSample(w)) &&
           ValidLayout(wfx::Channels(w), wfx::SamplesPerSec(w)) &&
           wfx::BlockAlign(w) == wfx::Channels(w) * wfx::BitsPerSample(w) / 8;
  }

  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override {
    if (!IsValidFormat(src)) return false;
    if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, WAVE_FORMAT_PCM)) return false;
    // A field the caller does not restrict is copied from the source: 44100 Hz 16-bit stereo
    // restricted to one channel gives 44100 Hz 16-bit mono. A restricted value out of range fails
    // below, with out untouched, and is not rounded.
    uint16_t ch = (r.flags & ACM_FORMATSUGGESTF_NCHANNELS) ? r.channels : wfx::Channels(src);
    uint32_t rate =
        (r.flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) ? r.samplesPerSec : wfx::SamplesPerSec(src);
    uint16_t bits =
        (r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? r.bitsPerSample : wfx::BitsPerSample(src);
    if (!ValidBits(bits) || !ValidLayout(ch, rate)) return false;
    out = MakePcmRecord(rate, bits, ch);
    return true;
  }

  std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const override {
    if (!IsValidFormat(src) || !IsValidFormat(dst)) return nullptr;
    return MakeSampleConverter(PcmLayout(src), PcmLayout(dst));
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreatePcmDriver() { return std::make_unique<PcmDriver>(); }

}  // namespace fonora::acm
