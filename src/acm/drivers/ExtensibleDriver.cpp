// SPDX-License-Identifier: MIT
// The extensible record (tag 0xFFFE) that current tools write for more than two channels,
// more than 16 bits or floating point: 22 extra bytes with the valid bits per sample, the
// channel mask (speaker positions) and the sub-format GUID. The PCM and IEEE-float
// sub-formats are decoded: containers of 8 to 32 bits (32 or 64 for float), valid bits up to
// the container, 1 to 8 channels. Samples convert at the container's width (the unused low
// bits are zero), mixed down by their speaker positions when the target has fewer channels.
// Nothing is encoded to this form: PCM and float records say the same for one or two
// channels. A codec sub-format (FLAC, as ffmpeg writes it for more than two channels, 24 bits
// or rates above 48 kHz) is handed to its codec's driver as the codec's classic record.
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

// The classic record of an extensible one whose sub-format is a codec of its own (FLAC, as
// ffmpeg writes it for more than two channels, more than 16 bits or more than 48 kHz): the same
// fields under the sub-format's tag, with the codec's bytes that follow the extension as its
// extra bytes. Empty for the PCM and float sub-formats and for a foreign GUID.
AcmRecord CodecRecordOf(const uint8_t* w) {
  if (wfx::ExtraSize(w) < kExtra) return {};
  const uint16_t sub = SubFormatTag(w);
  if (sub == 0 || sub == WAVE_FORMAT_PCM || sub == WAVE_FORMAT_IEEE_FLOAT ||
      sub == WAVE_FORMAT_EXTENSIBLE)
    return {};
  const uint16_t rest = uint16_t(wfx::ExtraSize(w) - kExtra);
  AcmRecord r(w, w + kWaveFormatExSize);
  r.insert(r.end(), wfx::Extra(w) + kExtra, wfx::Extra(w) + kExtra + rest);
  wfx::SetFormatTag(r.data(), sub);
  wfx::SetExtraSize(r.data(), rest);
  return r;
}

class ExtensibleDriver : public SampleDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_EXTENSIBLE; }
  std::string TagName() const override { return "Extensible"; }
  // The records this driver makes (none) and suggests from; a codec sub-format's longer record
  // is only ever read, never made.
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + kExtra; }

  // A codec sub-format is the codec's business: its driver answers for the classic record.
  bool IsValidFormat(const uint8_t* w) const override {
    AcmRecord plain;
    if (const AcmDriver* d = CodecOf(w, plain)) return d->IsValidFormat(plain.data());
    return SampleDriver::IsValidFormat(w);
  }
  bool PairsWith(const uint8_t* own, const uint8_t* pcm) const override {
    AcmRecord plain;
    if (const AcmDriver* d = CodecOf(own, plain)) return d->PairsWith(plain.data(), pcm);
    return SampleDriver::PairsWith(own, pcm);
  }
  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override {
    AcmRecord plain;
    if (wfx::FormatTag(src) == WAVE_FORMAT_EXTENSIBLE)
      if (const AcmDriver* d = CodecOf(src, plain)) return d->Suggest(plain.data(), r, out);
    return SampleDriver::Suggest(src, r, out);
  }
  std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const override {
    AcmRecord plain;
    if (wfx::FormatTag(src) == WAVE_FORMAT_EXTENSIBLE)
      if (const AcmDriver* d = CodecOf(src, plain)) return d->Open(plain.data(), dst);
    return SampleDriver::Open(src, dst);
  }
  bool FindStart(const uint8_t* w, uint64_t sample, uint64_t dataBytes, const AcmDataReader& read,
                 AcmStartPoint& point) const override {
    AcmRecord plain;
    if (const AcmDriver* d = CodecOf(w, plain))
      return d->FindStart(plain.data(), sample, dataBytes, read, point);
    return SampleDriver::FindStart(w, sample, dataBytes, read, point);
  }
  bool StreamSamples(const uint8_t* w, uint64_t dataBytes, const AcmDataReader& read,
                     uint64_t& samples) const override {
    AcmRecord plain;
    if (const AcmDriver* d = CodecOf(w, plain))
      return d->StreamSamples(plain.data(), dataBytes, read, samples);
    return false;
  }
  bool TellsStreamSamples(const uint8_t* w) const override {
    AcmRecord plain;
    const AcmDriver* d = CodecOf(w, plain);
    return d != nullptr && d->TellsStreamSamples(plain.data());
  }
  bool VariableRate(const uint8_t* w) const override {
    AcmRecord plain;
    const AcmDriver* d = CodecOf(w, plain);
    return d != nullptr && d->VariableRate(plain.data());
  }

  // The sub-format's name first: "PCM, 48,000 Hz, 24 Bit, 6 Channels"; valid bits below the
  // container are named with it: "PCM, 96,000 Hz, 20 Bit in 24, Stereo". A codec sub-format
  // is named by its codec: "FLAC, 48,000 Hz, 24 Bit, 6 Channels".
  std::string FormatName(const uint8_t* w) const override {
    AcmRecord plain;
    if (const AcmDriver* d = CodecOf(w, plain))
      return d->TagName() + ", " + d->FormatName(plain.data());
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
  // The driver of a codec sub-format, with the classic record in plain; nullptr otherwise.
  const AcmDriver* CodecOf(const uint8_t* w, AcmRecord& plain) const {
    plain = CodecRecordOf(w);
    if (plain.empty()) return nullptr;
    const AcmDriver* d = AcmFindDriver(wfx::FormatTag(plain.data()));
    return d == this ? nullptr : d;
  }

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
