// SPDX-License-Identifier: MIT
// The codec drivers' shared helpers (see AcmDriverKit.h): names, records, the sample converter,
// the output queue and the block converters over AvCoder.
#include "acm/AcmDriverKit.h"

#include <algorithm>
#include <cstring>

namespace fonora::acm {

std::string GroupedNumber(uint32_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  int count = 0;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
    if (count > 0 && count % 3 == 0) out.insert(out.begin(), ',');
    out.insert(out.begin(), *it);
    ++count;
  }
  return out;
}

std::string ChannelsName(uint16_t channels) {
  if (channels == 1) return "Mono";
  if (channels == 2) return "Stereo";
  return std::to_string(channels) + " Channels";
}

std::string StandardFormatName(const uint8_t* wfx) {
  std::string name = GroupedNumber(wfx::SamplesPerSec(wfx)) + " Hz, ";
  if (wfx::BitsPerSample(wfx) != 0) name += std::to_string(wfx::BitsPerSample(wfx)) + " Bit, ";
  return name + ChannelsName(wfx::Channels(wfx));
}

AcmRecord MakeRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                     uint16_t blockAlign, uint16_t bits, const std::vector<uint8_t>& extra) {
  AcmRecord r(kWaveFormatExSize + extra.size(), 0);
  wfx::SetFormatTag(r.data(), tag);
  wfx::SetChannels(r.data(), channels);
  wfx::SetSamplesPerSec(r.data(), rate);
  wfx::SetAvgBytesPerSec(r.data(), avgBytesPerSec);
  wfx::SetBlockAlign(r.data(), blockAlign);
  wfx::SetBitsPerSample(r.data(), bits);
  wfx::SetExtraSize(r.data(), static_cast<uint16_t>(extra.size()));
  if (!extra.empty()) std::memcpy(r.data() + kWaveFormatExSize, extra.data(), extra.size());
  return r;
}

AcmRecord MakePcmRecord(uint32_t rate, uint16_t bits, uint16_t channels) {
  uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
  return MakeRecord(WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits);
}

bool IsPcm16(const uint8_t* wfx, uint16_t channels, uint32_t rate) {
  return wfx::FormatTag(wfx) == WAVE_FORMAT_PCM && wfx::BitsPerSample(wfx) == 16 &&
         wfx::Channels(wfx) == channels && wfx::SamplesPerSec(wfx) == rate;
}

// ---------------------------------------------------------------------------------------

SampleLayout PcmLayout(const uint8_t* pcm) {
  SampleLayout l;
  l.rate = wfx::SamplesPerSec(pcm);
  l.channels = wfx::Channels(pcm);
  l.bits = wfx::BitsPerSample(pcm);
  return l;
}

namespace {

class SampleConverter : public AcmConverter {
 public:
  SampleConverter(const SampleLayout& in, const SampleLayout& out, std::unique_ptr<Resampler> r)
      : fInRate(in.rate),
        fOutRate(out.rate),
        fInFrame(in.FrameBytes()),
        fOutFrame(out.FrameBytes()),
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

}  // namespace

std::unique_ptr<AcmConverter> MakeSampleConverter(const SampleLayout& in, const SampleLayout& out) {
  if (in.FrameBytes() == 0 || out.FrameBytes() == 0) return nullptr;
  auto r = Resampler::Create(in, out);
  if (!r) return nullptr;
  return std::make_unique<SampleConverter>(in, out, std::move(r));
}

// ---------------------------------------------------------------------------------------

uint8_t* ByteQueue::Reserve(size_t n) {
  if (fTail + n > fData.size()) {
    std::memmove(fData.data(), fData.data() + fHead, Size());
    fTail -= fHead;
    fHead = 0;
    if (fTail + n > fData.size()) fData.resize(std::max(fData.size() * 2, fTail + n));
  }
  return fData.data() + fTail;
}

uint32_t ByteQueue::Take(uint8_t* out, uint32_t room) {
  uint32_t n = static_cast<uint32_t>(std::min<size_t>(room, Size()));
  if (n > 0) std::memcpy(out, fData.data() + fHead, n);
  fHead += n;
  if (fHead == fTail) fHead = fTail = 0;
  return n;
}

// ---------------------------------------------------------------------------------------

namespace {

// Largest number of G.711 frames handed to libavcodec at once.
constexpr uint32_t kVariableBatch = 4096;

// Converts whole units (srcUnit bytes in, dstUnit bytes out) one block at a time, or in
// batches for a codec of variable frames; the rest, shorter than a unit, is left to the
// direction.
class BlockConverter : public AcmConverter {
 public:
  BlockConverter(const AvCoderSetup& s, std::unique_ptr<AvCoder> coder, uint32_t srcUnit,
                 uint32_t dstUnit)
      : fSetup(s), fCoder(std::move(coder)), fSrcUnit(srcUnit), fDstUnit(dstUnit) {}

  uint32_t DestinationSize(uint32_t n) const override {
    return static_cast<uint32_t>((uint64_t(n) + fSrcUnit - 1) / fSrcUnit * fDstUnit);
  }
  uint32_t SourceSize(uint32_t d) const override { return d / fDstUnit * fSrcUnit; }

  MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen, Mode mode,
                   uint32_t& srcUsed, uint32_t& dstUsed) override {
    srcUsed = dstUsed = 0;
    uint32_t units = std::min(srcLen / fSrcUnit, dstLen / fDstUnit);
    uint32_t batch = fSetup.variableFrames ? kVariableBatch : 1;
    for (uint32_t done = 0; done < units;) {
      uint32_t n = std::min(batch, units - done);
      if (!CodeUnits(src + srcUsed, n, dst, dstLen, dstUsed)) return MMSYSERR_ERROR;
      srcUsed += n * fSrcUnit;
      done += n;
    }
    if (mode == Mode::kBlockAlign || srcUsed == srcLen || units < srcLen / fSrcUnit)
      return MMSYSERR_NOERROR;
    return ConvertRest(src, srcLen, dst, dstLen, srcUsed, dstUsed);
  }

 protected:
  // Codes n whole units from src, appending to dst; false on a codec error.
  virtual bool CodeUnits(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t dstLen,
                         uint32_t& dstUsed) = 0;
  // The end of the data, src[srcUsed..srcLen) shorter than a unit; sets srcUsed to srcLen
  // once it is taken.
  virtual MMRESULT ConvertRest(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen,
                               uint32_t& srcUsed, uint32_t& dstUsed) = 0;

  AvCoderSetup fSetup;
  std::unique_ptr<AvCoder> fCoder;
  uint32_t fSrcUnit, fDstUnit;
};

class BlockEncoder : public BlockConverter {
 public:
  BlockEncoder(const AvCoderSetup& s, std::unique_ptr<AvCoder> coder)
      : BlockConverter(s, std::move(coder), s.samplesPerBlock * s.channels * 2, s.blockAlign),
        fPad(fSrcUnit, 0) {}

 protected:
  bool CodeUnits(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t dstLen,
                 uint32_t& dstUsed) override {
    // Samples are copied out of src, so its alignment does not matter.
    return fCoder->Encode(reinterpret_cast<const int16_t*>(src), n * fSetup.samplesPerBlock, dst,
                          dstLen, dstUsed);
  }

  MMRESULT ConvertRest(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen,
                       uint32_t& srcUsed, uint32_t& dstUsed) override {
    // The rest, shorter than one block: whole sample frames padded with silence to a block;
    // a partial sample frame carries no sound and is dropped.
    uint32_t frameBytes = fSetup.channels * 2u;
    uint32_t rest = srcLen - srcUsed;
    uint32_t whole = rest / frameBytes * frameBytes;
    if (whole > 0) {
      if (dstLen - dstUsed < fDstUnit) return MMSYSERR_NOERROR;  // the caller comes again
      std::memcpy(fPad.data(), src + srcUsed, whole);
      std::memset(fPad.data() + whole, 0, fSrcUnit - whole);
      uint32_t frames = fSetup.variableFrames ? whole / frameBytes : fSetup.samplesPerBlock;
      if (!fCoder->Encode(reinterpret_cast<const int16_t*>(fPad.data()), frames, dst, dstLen,
                          dstUsed))
        return MMSYSERR_ERROR;
    }
    srcUsed = srcLen;
    return MMSYSERR_NOERROR;
  }

 private:
  std::vector<uint8_t> fPad;
};

class BlockDecoder : public BlockConverter {
 public:
  BlockDecoder(const AvCoderSetup& s, std::unique_ptr<AvCoder> coder)
      : BlockConverter(s, std::move(coder), s.blockAlign, s.samplesPerBlock * s.channels * 2) {}

 protected:
  bool CodeUnits(const uint8_t* src, uint32_t n, uint8_t* dst, uint32_t dstLen,
                 uint32_t& dstUsed) override {
    return fCoder->Decode(src, n * fSrcUnit, dst, dstLen, dstUsed);
  }

  MMRESULT ConvertRest(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen,
                       uint32_t& srcUsed, uint32_t& dstUsed) override {
    // A short last block: decode what it holds when the codec can; otherwise it is a
    // truncated end and carries nothing to keep.
    if (!fSetup.variableFrames && dstLen - dstUsed >= fDstUnit) {
      uint32_t before = dstUsed;
      if (!fCoder->Decode(src + srcUsed, srcLen - srcUsed, dst, dstLen, dstUsed)) dstUsed = before;
    }
    srcUsed = srcLen;
    return MMSYSERR_NOERROR;
  }
};

}  // namespace

std::unique_ptr<AcmConverter> MakeBlockEncoder(const AvCoderSetup& s) {
  auto coder = AvCoder::OpenEncoder(s);
  if (!coder) return nullptr;
  return std::make_unique<BlockEncoder>(s, std::move(coder));
}

std::unique_ptr<AcmConverter> MakeBlockDecoder(const AvCoderSetup& s) {
  auto coder = AvCoder::OpenDecoder(s);
  if (!coder) return nullptr;
  return std::make_unique<BlockDecoder>(s, std::move(coder));
}

}  // namespace fonora::acm
