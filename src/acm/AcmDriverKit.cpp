#include "acm/AcmDriverKit.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace fonora {

std::string AcmDriver::FormatName(const uint8_t* w) const { return acm::StandardFormatName(w); }

namespace acm {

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

bool CodecDriver::Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const {
  uint16_t ch = wfx::Channels(src);
  uint32_t rate = wfx::SamplesPerSec(src);
  if (wfx::FormatTag(src) == FormatTag()) {
    // Decoding: 16-bit PCM of the same layout.
    if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, WAVE_FORMAT_PCM) ||
        !Allows(r, ACM_FORMATSUGGESTF_NCHANNELS, r.channels, ch) ||
        !Allows(r, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, r.samplesPerSec, rate) ||
        !Allows(r, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, r.bitsPerSample, 16))
      return false;
    out = MakePcmRecord(rate, 16, ch);
    return true;
  }
  // Encoding: only from 16-bit PCM, keeping its layout.
  if (!IsPcm16(src, ch, rate)) return false;
  if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, FormatTag()) ||
      !Allows(r, ACM_FORMATSUGGESTF_NCHANNELS, r.channels, ch) ||
      !Allows(r, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, r.samplesPerSec, rate) ||
      !Allows(r, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, r.bitsPerSample, CodecBits()))
    return false;
  return MakeFormat(rate, ch, r, out) && IsValidFormat(out.data());
}

std::unique_ptr<AcmConverter> CodecDriver::Open(const uint8_t* src, const uint8_t* dst) const {
  if (wfx::FormatTag(dst) == FormatTag() && wfx::FormatTag(src) == WAVE_FORMAT_PCM) {
    if (!IsPcm16(src, wfx::Channels(dst), wfx::SamplesPerSec(dst))) return nullptr;
    return OpenEncoder(dst);
  }
  if (wfx::FormatTag(src) == FormatTag() && wfx::FormatTag(dst) == WAVE_FORMAT_PCM) {
    if (!IsPcm16(dst, wfx::Channels(src), wfx::SamplesPerSec(src))) return nullptr;
    return OpenDecoder(src);
  }
  return nullptr;
}

bool CodecDriver::HintOfLayout(const AcmRestriction& r, uint32_t rate, uint16_t channels,
                               AcmRecord& hint) const {
  if (!r.hint || r.hintSize < MaxFormatSize()) return false;
  hint.assign(r.hint, r.hint + MaxFormatSize());
  return IsValidFormat(hint.data()) && wfx::Channels(hint.data()) == channels &&
         wfx::SamplesPerSec(hint.data()) == rate;
}

// ---------------------------------------------------------------------------------------

namespace {
// 256 bytes per channel up to 11,025 Hz, doubled with every doubling of the rate.
uint16_t StandardAdpcmBlock(uint32_t rate, uint16_t ch) {
  uint32_t scale = rate <= 11025 ? 1 : rate <= 22050 ? 2 : rate <= 44100 ? 4 : 8;
  return static_cast<uint16_t>(256u * ch * scale);
}
}  // namespace

std::vector<AcmRecord> AdpcmDriver::StandardFormats() const {
  std::vector<AcmRecord> v;
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u})
    for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(Make(rate, ch, StandardAdpcmBlock(rate, ch)));
  return v;
}

bool AdpcmDriver::IsValidFormat(const uint8_t* w) const {
  uint16_t ch = wfx::Channels(w);
  uint32_t rate = wfx::SamplesPerSec(w);
  if (wfx::FormatTag(w) != FormatTag() || ch < 1 || ch > 2 || rate < kMinRate || rate > kMaxRate ||
      wfx::BitsPerSample(w) != 4 || wfx::ExtraSize(w) != ExtraBytes())
    return false;
  uint16_t ba = wfx::BlockAlign(w);
  if (!ValidBlock(ba, ch)) return false;
  return std::memcmp(wfx::Extra(w), Extra(SamplesPerBlock(ba, ch)).data(), ExtraBytes()) == 0;
}

bool AdpcmDriver::MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                             AcmRecord& out) const {
  uint16_t block = StandardAdpcmBlock(rate, ch);
  AcmRecord hint;
  if (HintOfLayout(r, rate, ch, hint)) block = wfx::BlockAlign(hint.data());
  out = Make(rate, ch, block);
  return true;
}

AvCoderSetup AdpcmDriver::Setup(const uint8_t* w, bool) const {
  AvCoderSetup s;
  s.codecName = CoderName();
  s.rate = wfx::SamplesPerSec(w);
  s.channels = wfx::Channels(w);
  s.blockAlign = wfx::BlockAlign(w);
  s.samplesPerBlock = SamplesPerBlock(s.blockAlign, s.channels);
  s.bitsPerCodedSample = 4;
  return s;
}

AcmRecord AdpcmDriver::Make(uint32_t rate, uint16_t ch, uint16_t block) const {
  uint32_t spb = SamplesPerBlock(block, ch);
  return MakeRecord(FormatTag(), ch, rate, uint32_t(uint64_t(rate) * block / spb), block, 4,
                    Extra(spb));
}

// ---------------------------------------------------------------------------------------

namespace {
AVCodecContext* NewContext(const AVCodec* codec, const AvCoderSetup& s, bool withExtradata) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = static_cast<int>(s.rate);
  av_channel_layout_default(&ctx->ch_layout, s.channels);
  ctx->block_align = static_cast<int>(s.blockAlign);
  ctx->bits_per_coded_sample = s.bitsPerCodedSample;
  // Encoders make their own extradata (and would drop ours).
  if (withExtradata && !s.extradata.empty()) {
    ctx->extradata =
        static_cast<uint8_t*>(av_mallocz(s.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) {
      avcodec_free_context(&ctx);
      return nullptr;
    }
    std::memcpy(ctx->extradata, s.extradata.data(), s.extradata.size());
    ctx->extradata_size = static_cast<int>(s.extradata.size());
  }
  return ctx;
}
}  // namespace

AvCoder::~AvCoder() {
  av_packet_free(&fPacket);
  av_frame_free(&fFrame);
  avcodec_free_context(&fCtx);
}

std::unique_ptr<AvCoder> AvCoder::OpenEncoder(const AvCoderSetup& s) {
  const AVCodec* codec = avcodec_find_encoder_by_name(s.codecName);
  if (!codec) return nullptr;
  std::unique_ptr<AvCoder> c(new AvCoder);
  c->fChannels = s.channels;
  c->fCtx = NewContext(codec, s, false);
  if (!c->fCtx) return nullptr;
  // The encoders take interleaved or planar 16-bit samples; use the first they offer.
  c->fCtx->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
  if (c->fCtx->sample_fmt != AV_SAMPLE_FMT_S16 && c->fCtx->sample_fmt != AV_SAMPLE_FMT_S16P)
    return nullptr;
  AVDictionary* opts = nullptr;
  if (!s.variableFrames && s.blockAlign > 0 &&
      av_opt_find(c->fCtx->priv_data, "block_size", nullptr, 0, 0))
    av_dict_set_int(&opts, "block_size", s.blockAlign, 0);
  int rc = avcodec_open2(c->fCtx, codec, &opts);
  av_dict_free(&opts);
  if (rc < 0) return nullptr;
  // A fixed-frame encoder must agree with the block layout of the format.
  if (!s.variableFrames && (static_cast<uint32_t>(c->fCtx->frame_size) != s.samplesPerBlock ||
                            static_cast<uint32_t>(c->fCtx->block_align) != s.blockAlign))
    return nullptr;
  c->fFrame = av_frame_alloc();
  c->fPacket = av_packet_alloc();
  if (!c->fFrame || !c->fPacket) return nullptr;
  c->fFrame->format = c->fCtx->sample_fmt;
  c->fFrame->sample_rate = c->fCtx->sample_rate;
  av_channel_layout_copy(&c->fFrame->ch_layout, &c->fCtx->ch_layout);
  c->fFrame->nb_samples = s.variableFrames ? 4096 : static_cast<int>(s.samplesPerBlock);
  if (av_frame_get_buffer(c->fFrame, 0) < 0) return nullptr;
  return c;
}

std::unique_ptr<AvCoder> AvCoder::OpenDecoder(const AvCoderSetup& s) {
  const AVCodec* codec = avcodec_find_decoder_by_name(s.codecName);
  if (!codec) return nullptr;
  std::unique_ptr<AvCoder> c(new AvCoder);
  c->fChannels = s.channels;
  c->fCtx = NewContext(codec, s, true);
  if (!c->fCtx) return nullptr;
  if (avcodec_open2(c->fCtx, codec, nullptr) < 0) return nullptr;
  c->fFrame = av_frame_alloc();
  c->fPacket = av_packet_alloc();
  if (!c->fFrame || !c->fPacket) return nullptr;
  return c;
}

bool AvCoder::Encode(const int16_t* pcm, uint32_t frames, uint8_t* out, uint32_t outRoom,
                     uint32_t& outUsed) {
  if (av_frame_make_writable(fFrame) < 0) return false;
  fFrame->nb_samples = static_cast<int>(frames);
  const auto* in = reinterpret_cast<const uint8_t*>(pcm);
  if (fFrame->format == AV_SAMPLE_FMT_S16) {
    std::memcpy(fFrame->data[0], in, size_t(frames) * fChannels * 2);
  } else {
    for (uint16_t c = 0; c < fChannels; ++c) {
      uint8_t* plane = fFrame->data[c];
      for (uint32_t i = 0; i < frames; ++i)
        std::memcpy(plane + 2 * i, in + (size_t(i) * fChannels + c) * 2, 2);
    }
  }
  if (avcodec_send_frame(fCtx, fFrame) < 0) return false;
  for (;;) {
    int rc = avcodec_receive_packet(fCtx, fPacket);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    bool fits = static_cast<uint32_t>(fPacket->size) <= outRoom - outUsed;
    if (fits) std::memcpy(out + outUsed, fPacket->data, fPacket->size);
    if (fits) outUsed += fPacket->size;
    av_packet_unref(fPacket);
    if (!fits) return false;
  }
}

bool CopyFrameS16(const AVFrame* f, uint16_t channels, uint8_t* out, uint32_t outRoom,
                  uint32_t& outUsed) {
  if (f->ch_layout.nb_channels != channels) return false;
  uint32_t bytes = uint32_t(f->nb_samples) * channels * 2;
  if (bytes > outRoom - outUsed) return false;
  uint8_t* dst = out + outUsed;
  if (f->format == AV_SAMPLE_FMT_S16) {
    std::memcpy(dst, f->data[0], bytes);
  } else if (f->format == AV_SAMPLE_FMT_S16P) {
    for (uint16_t c = 0; c < channels; ++c)
      for (int i = 0; i < f->nb_samples; ++i)
        std::memcpy(dst + (size_t(i) * channels + c) * 2, f->extended_data[c] + 2 * i, 2);
  } else {
    return false;
  }
  outUsed += bytes;
  return true;
}

bool AvCoder::ReceiveFrames(uint8_t* out, uint32_t outRoom, uint32_t& outUsed) {
  for (;;) {
    int rc = avcodec_receive_frame(fCtx, fFrame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    bool ok = CopyFrameS16(fFrame, fChannels, out, outRoom, outUsed);
    av_frame_unref(fFrame);
    if (!ok) return false;
  }
}

bool AvCoder::Decode(const uint8_t* packet, uint32_t size, uint8_t* out, uint32_t outRoom,
                     uint32_t& outUsed) {
  if (fPadded.size() < size + AV_INPUT_BUFFER_PADDING_SIZE)
    fPadded.assign(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  std::memcpy(fPadded.data(), packet, size);
  std::memset(fPadded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  fPacket->data = fPadded.data();
  fPacket->size = static_cast<int>(size);
  int rc = avcodec_send_packet(fCtx, fPacket);
  fPacket->data = nullptr;
  fPacket->size = 0;
  if (rc < 0) return false;
  return ReceiveFrames(out, outRoom, outUsed);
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

}  // namespace acm
}  // namespace fonora
