// The PCM converter: between any two PCM formats of 8000 to 96000 Hz, 8/16/24/32 bits and
// one or two channels. Sample format, channel and rate conversion run through the Resampler.
#include <algorithm>
#include <cstring>

#include "acm/AcmDriverKit.h"
#include "acm/Resampler.h"

namespace fonora::acm {
namespace {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr uint16_t kBits[] = {8, 16, 24, 32};

bool ValidBits(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool ValidLayout(uint16_t channels, uint32_t rate) {
  return channels >= 1 && channels <= 2 && rate >= kMinRate && rate <= kMaxRate;
}

SampleLayout LayoutOf(const uint8_t* w) {
  SampleLayout l;
  l.rate = wfx::SamplesPerSec(w);
  l.channels = wfx::Channels(w);
  l.bits = wfx::BitsPerSample(w);
  return l;
}

class PcmConverter : public AcmConverter {
 public:
  PcmConverter(const uint8_t* src, const uint8_t* dst, std::unique_ptr<Resampler> r)
      : fInRate(wfx::SamplesPerSec(src)),
        fOutRate(wfx::SamplesPerSec(dst)),
        fInFrame(wfx::BlockAlign(src)),
        fOutFrame(wfx::BlockAlign(dst)),
        fR(std::move(r)) {}

  uint32_t DestinationSize(uint32_t n) const override {
    uint64_t frames = n / fInFrame;
    return static_cast<uint32_t>((fR->OutFramesFor(frames) + fR->Slack()) * fOutFrame);
  }
  uint32_t SourceSize(uint32_t d) const override {
    uint64_t out = d / fOutFrame;
    if (out <= fR->Slack() + 1) return 0;
    return static_cast<uint32_t>((out - fR->Slack() - 1) * fInRate / fOutRate * fInFrame);
  }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    uint32_t frames = srcLen / fInFrame;
    uint32_t done = 0;
    while (done < frames) {
      uint32_t room = (dstLen - dstUsed) / fOutFrame;
      uint32_t n = std::min(frames - done, fR->InFramesFitting(room));
      if (n == 0) break;
      int got = fR->Run(src + size_t(done) * fInFrame, n, dst + dstUsed, room);
      if (got < 0) return MMSYSERR_ERROR;
      dstUsed += uint32_t(got) * fOutFrame;
      done += n;
    }
    srcUsed = done * fInFrame;
    if (mode == Mode::kBlockAlign || done < frames) return MMSYSERR_NOERROR;
    // A partial sample frame carries no sound and is used up.
    srcUsed = srcLen;
    if (mode == Mode::kEnd && fR->Slack() > 0) {
      // Flush the delay line; what does not fit comes with the next call.
      for (;;) {
        uint32_t room =
            std::min((dstLen - dstUsed) / fOutFrame, fR->OutFramesFor(Resampler::kMaxFrames));
        if (room == 0) return MMSYSERR_NOERROR;
        int got = fR->Run(nullptr, 0, dst + dstUsed, room);
        if (got < 0) return MMSYSERR_ERROR;
        if (got == 0) break;
        dstUsed += uint32_t(got) * fOutFrame;
      }
      // Any later data is a new stream.
      if (!fR->Restart()) return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

 private:
  uint32_t fInRate, fOutRate;
  uint32_t fInFrame, fOutFrame;
  std::unique_ptr<Resampler> fR;
};

class PcmDriver : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return WAVE_FORMAT_PCM; }
  std::string TagName() const override { return "PCM"; }
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CONVERTER; }
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize; }

  std::vector<AcmRecord> StandardFormats() const override {
    std::vector<AcmRecord> v;
    for (uint32_t rate : kRates)
      for (uint16_t bits : kBits)
        for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(MakePcmRecord(rate, bits, ch));
    return v;
  }

  bool IsValidFormat(const uint8_t* w) const override {
    return wfx::FormatTag(w) == WAVE_FORMAT_PCM && ValidBits(wfx::BitsPerSample(w)) &&
           ValidLayout(wfx::Channels(w), wfx::SamplesPerSec(w)) &&
           wfx::BlockAlign(w) == wfx::Channels(w) * wfx::BitsPerSample(w) / 8;
  }

  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override {
    if (!IsValidFormat(src)) return false;
    if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, WAVE_FORMAT_PCM)) return false;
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
    auto r = Resampler::Create(LayoutOf(src), LayoutOf(dst));
    if (!r) return nullptr;
    return std::make_unique<PcmConverter>(src, dst, std::move(r));
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreatePcmDriver() { return std::make_unique<PcmDriver>(); }

}  // namespace fonora::acm
