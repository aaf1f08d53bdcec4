// The extensible record (tag 0xFFFE) that current tools write for more than two channels,
// more than 16 bits or floating point: 22 extra bytes with the valid bits per sample, the
// channel mask (speaker positions) and the sub-format GUID. The PCM and IEEE-float
// sub-formats are decoded: containers of 8 to 32 bits (32 or 64 for float), valid bits up to
// the container, 1 to 8 channels. Samples convert at the container's width (the unused low
// bits are zero), mixed down by their speaker positions when the target has fewer channels.
// Nothing is encoded to this form: PCM and float records say the same for one or two
// channels.
#include <algorithm>
#include <cstring>

#include "acm/AcmDriverBases.h"
#include "acm/drivers/Drivers.h"

namespace fonora::acm {
namespace {

constexpr uint16_t kExtra = 22;

// The sub-format GUIDs of the classic tags: the tag in the first two bytes, then this.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71};

// The classic tag the sub-format names, or 0 when it names another.
uint16_t SubFormatTag(const uint8_t* w) {
  const uint8_t* guid = wfx::Extra(w) + 6;
  if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0) return 0;
  return GetLE16(guid);
}

class ExtensibleDriver : public SampleDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_EXTENSIBLE; }
  std::string TagName() const override { return "Extensible"; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }

  // The sub-format's name first: "PCM, 48,000 Hz, 24 Bit, 6 Channels"; valid bits below the
  // container are named with it: "PCM, 96,000 Hz, 20 Bit in 24, Stereo".
  std::string FormatName(const uint8_t* w) const override {
    SampleLayout l;
    // A record the layout refuses early (a rate or channel count out of range) is still named
    // by what it says, with its container bits as the valid ones.
    uint16_t valid = 0;
    Layout(w, l, valid);
    if (valid == 0) valid = l.bits;
    std::string bits = std::to_string(valid) + " Bit";
    if (valid != l.bits) bits += " in " + std::to_string(l.bits);
    return std::string(l.isFloat ? "IEEE Float" : "PCM") + ", " + GroupedNumber(l.rate) + " Hz, " +
           bits + ", " + ChannelsName(l.channels);
  }

 protected:
  bool Layout(const uint8_t* w, SampleLayout& l, uint16_t& validBits) const override {
    l.rate = wfx::SamplesPerSec(w);
    l.channels = wfx::Channels(w);
    l.bits = wfx::BitsPerSample(w);
    if (l.channels < 1 || l.channels > kMaxSampleChannels || l.rate < kMinSampleRate ||
        l.rate > kMaxSampleRate || wfx::ExtraSize(w) != kExtra)
      return false;
    // The extra bytes are read only now that their count is known to be the extension's.
    uint16_t sub = SubFormatTag(w);
    l.isFloat = sub == WAVE_FORMAT_IEEE_FLOAT;
    bool container = l.isFloat
                         ? (l.bits == 32 || l.bits == 64)
                         : sub == WAVE_FORMAT_PCM && l.bits >= 8 && l.bits <= 32 && l.bits % 8 == 0;
    validBits = GetLE16(wfx::Extra(w));
    // Writers that leave the valid bits at 0 mean the whole container.
    if (validBits == 0) validBits = l.bits;
    l.channelMask = GetLE32(wfx::Extra(w) + 2);
    return container && validBits <= l.bits && wfx::BlockAlign(w) == l.FrameBytes();
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreateExtensibleDriver() { return std::make_unique<ExtensibleDriver>(); }

}  // namespace fonora::acm
