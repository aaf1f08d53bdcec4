// The PCM converter: between any two PCM formats of 8000 to 96000 Hz, 8/16/24/32 bits and
// one or two channels. Sample format, channel and rate conversion run through libswresample.
#include <algorithm>
#include <cstring>

#include "acm/AcmDriverKit.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace fonora::acm {
namespace {

constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000, 96000};
constexpr uint16_t kBits[] = {8, 16, 24, 32};
// Sample frames handed to libswresample at once; bounds the scratch buffers.
constexpr uint32_t kChunk = 4096;

bool ValidBits(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool ValidLayout(uint16_t channels, uint32_t rate) {
  return channels >= 1 && channels <= 2 && rate >= kMinRate && rate <= kMaxRate;
}

AVSampleFormat SampleFormatOf(uint16_t bits) {
  switch (bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_S32;  // 24-bit samples are widened to 32 around libswresample
  }
}

class PcmConverter : public AcmConverter {
 public:
  PcmConverter(const uint8_t* src, const uint8_t* dst)
      : fInRate(wfx::SamplesPerSec(src)),
        fOutRate(wfx::SamplesPerSec(dst)),
        fInBits(wfx::BitsPerSample(src)),
        fOutBits(wfx::BitsPerSample(dst)),
        fInCh(wfx::Channels(src)),
        fOutCh(wfx::Channels(dst)),
        fInFrame(wfx::BlockAlign(src)),
        fOutFrame(wfx::BlockAlign(dst)) {
    // The resampler's delay line holds a few dozen input samples; what it may flush at the
    // end, in output frames.
    fSlack = fInRate == fOutRate ? 0 : uint32_t((64ull * fOutRate + fInRate - 1) / fInRate) + 16;
  }
  ~PcmConverter() override { swr_free(&fSwr); }

  bool Init() {
    AVChannelLayout in, out;
    av_channel_layout_default(&in, fInCh);
    av_channel_layout_default(&out, fOutCh);
    if (swr_alloc_set_opts2(&fSwr, &out, SampleFormatOf(fOutBits), int(fOutRate), &in,
                            SampleFormatOf(fInBits), int(fInRate), 0, nullptr) < 0)
      return false;
    if (swr_init(fSwr) < 0) return false;
    if (fInBits == 24) fInWide.resize(size_t(kChunk) * fInCh * 4);
    if (fOutBits == 24) fOutWide.resize(size_t(OutFramesFor(kChunk) + fSlack) * fOutCh * 4);
    return true;
  }

  uint32_t DestinationSize(uint32_t n) const override {
    uint64_t frames = n / fInFrame;
    return static_cast<uint32_t>((OutFramesFor(frames) + fSlack) * fOutFrame);
  }
  uint32_t SourceSize(uint32_t d) const override {
    uint64_t out = d / fOutFrame;
    if (out <= fSlack + 1) return 0;
    return static_cast<uint32_t>((out - fSlack - 1) * fInRate / fOutRate * fInFrame);
  }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    uint32_t frames = srcLen / fInFrame;
    uint32_t done = 0;
    while (done < frames) {
      uint32_t room = (dstLen - dstUsed) / fOutFrame;
      uint32_t n = std::min({frames - done, kChunk, InFramesFitting(room)});
      if (n == 0) break;
      int got = Run(src + size_t(done) * fInFrame, n, dst + dstUsed, room);
      if (got < 0) return MMSYSERR_ERROR;
      dstUsed += uint32_t(got) * fOutFrame;
      done += n;
    }
    srcUsed = done * fInFrame;
    if (mode == Mode::kBlockAlign || done < frames) return MMSYSERR_NOERROR;
    // A partial sample frame carries no sound and is used up.
    srcUsed = srcLen;
    if (mode == Mode::kEnd && fSlack > 0) {
      // Flush the delay line; what does not fit comes with the next call.
      for (;;) {
        uint32_t room = std::min((dstLen - dstUsed) / fOutFrame, OutFramesFor(kChunk));
        if (room == 0) return MMSYSERR_NOERROR;
        int got = Run(nullptr, 0, dst + dstUsed, room);
        if (got < 0) return MMSYSERR_ERROR;
        if (got == 0) break;
        dstUsed += uint32_t(got) * fOutFrame;
      }
      // Any later data is a new stream.
      if (swr_init(fSwr) < 0) return MMSYSERR_ERROR;
    }
    return MMSYSERR_NOERROR;
  }

 private:
  uint32_t OutFramesFor(uint64_t inFrames) const {
    return static_cast<uint32_t>((inFrames * fOutRate + fInRate - 1) / fInRate);
  }
  // The most input frames whose output surely fits into room output frames.
  uint32_t InFramesFitting(uint32_t room) const {
    if (fSlack == 0) return room;
    if (room <= fSlack + 1) return 0;
    uint32_t n = static_cast<uint32_t>(uint64_t(room - fSlack - 1) * fInRate / fOutRate);
    while (n > 0 && swr_get_out_samples(fSwr, int(n)) > int(room)) n -= std::max(1u, n / 8);
    return n;
  }

  // One libswresample call; in may be null to flush. Returns the output frames written.
  int Run(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room) {
    const uint8_t* inPtr = in;
    if (in && fInBits == 24) {
      for (uint32_t i = 0; i < n * fInCh; ++i) {
        const uint8_t* s = in + 3 * size_t(i);
        uint32_t v = (uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24);
        std::memcpy(fInWide.data() + 4 * size_t(i), &v, 4);
      }
      inPtr = fInWide.data();
    }
    uint8_t* outPtr = out;
    if (fOutBits == 24) {
      room = std::min<uint32_t>(room, uint32_t(fOutWide.size() / (4u * fOutCh)));
      outPtr = fOutWide.data();
    }
    const uint8_t* inArr[1] = {inPtr};
    uint8_t* outArr[1] = {outPtr};
    int got = swr_convert(fSwr, outArr, int(room), in ? inArr : nullptr, int(n));
    if (got > 0 && fOutBits == 24) {
      for (uint32_t i = 0; i < uint32_t(got) * fOutCh; ++i) {
        uint32_t v;
        std::memcpy(&v, fOutWide.data() + 4 * size_t(i), 4);
        out[3 * size_t(i)] = uint8_t(v >> 8);
        out[3 * size_t(i) + 1] = uint8_t(v >> 16);
        out[3 * size_t(i) + 2] = uint8_t(v >> 24);
      }
    }
    return got;
  }

  uint32_t fInRate, fOutRate;
  uint16_t fInBits, fOutBits, fInCh, fOutCh;
  uint32_t fInFrame, fOutFrame;
  uint32_t fSlack;
  SwrContext* fSwr = nullptr;
  std::vector<uint8_t> fInWide, fOutWide;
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
    auto c = std::make_unique<PcmConverter>(src, dst);
    if (!c->Init()) return nullptr;
    return c;
  }
};

}  // namespace

std::unique_ptr<AcmDriver> CreatePcmDriver() { return std::make_unique<PcmDriver>(); }

}  // namespace fonora::acm
