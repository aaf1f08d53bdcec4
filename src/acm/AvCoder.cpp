// The libavcodec wrapper (see AvCoder.h).
#include "acm/AvCoder.h"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace fonora::acm {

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

}  // namespace fonora::acm
