// SPDX-License-Identifier: MIT
// The libavcodec wrapper (see AvCoder.h).
#include "acm/AvCoder.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "acm/AcmDriverKit.h"

#include "acm/CodecLibraries.h"

namespace fonora::acm {

namespace {
// Wraps libavcodec in two coder classes and a few free functions. AvCoder turns single blocks into
// bytes in a caller's fixed buffer, while AvStreamCoder works on a continuous stream, cuts it into
// packets with a parser when decoding, and appends its output to a ByteQueue. Both send one frame
// or packet and then receive until libavcodec wants more input. Their open functions return
// nullptr when a step fails, and the destructor frees whatever was made by then. ParsePackets only
// locates packets in a buffer and decodes nothing.
AVCodecContext* NewContext(const AVCodec* codec, const AvCoderSetup& s, bool withExtradata) {
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return nullptr;
  ctx->sample_rate = static_cast<int>(s.rate);
  av_channel_layout_default(&ctx->ch_layout, s.channels);
  ctx->block_align = static_cast<int>(s.blockAlign);
  ctx->bits_per_coded_sample = s.bitsPerCodedSample;
  // Encoders make their own extradata (and would drop ours).
  if (withExtradata && !s.extradata.empty()) {
    // Allocated by libavutil because the context owns the block and frees it with itself. The
    // zeroed padding is there for bit readers that run past the end.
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
  // These calls accept null pointers, so a coder abandoned halfway through opening is released
  // here as well.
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
  // Encode copies 2-byte samples only, so an encoder that wants another sample format is refused.
  if (c->fCtx->sample_fmt != AV_SAMPLE_FMT_S16 && c->fCtx->sample_fmt != AV_SAMPLE_FMT_S16P)
    return nullptr;
  AVDictionary* opts = nullptr;
  // Only encoders that have a block_size option are given one, so that their blocks come out at
  // blockAlign bytes. The dictionary is freed after opening whether or not the entry was used.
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
  // av_frame_get_buffer sizes the planes from the format, layout and sample count, so these must
  // be set before it is called.
  c->fFrame->format = c->fCtx->sample_fmt;
  c->fFrame->sample_rate = c->fCtx->sample_rate;
  av_channel_layout_copy(&c->fFrame->ch_layout, &c->fCtx->ch_layout);
  // This also limits Encode: it may be given at most 4096 frames per call with variable frames,
  // otherwise at most samplesPerBlock.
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
  // The frame gets no buffers here, since the decoder supplies them with each frame it returns.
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
        std::memcpy(plane + size_t{2} * i, in + (size_t(i) * fChannels + c) * 2, 2);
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

namespace {
// A float sample as a 16-bit one: scaled by 32768, clipped, and rounded to the nearest
// integer (ties to even), as libswresample converts, so that what we decode equals what
// ffmpeg decodes. Adding 1.5 * 2^23 leaves the rounded value in the low mantissa bits; unlike
// lrintf this needs no call and vectorises. NaN comes out as the lowest value, as there.
inline int16_t FloatToS16(float x) {
  float v = x * 32768.0f;
  if (!(v >= -32768.0f)) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  const float shifted = v + 12582912.0f;
  int32_t bits;
  std::memcpy(&bits, &shifted, sizeof bits);
  return int16_t(bits - 0x4B400000);
}

// Writes the n sample frames of a frame of In samples (packed, or one plane per channel) as
// interleaved samples of outBytes each, each made by put(In, destination).
template <typename In, typename Put>
void InterleaveAs(const AVFrame* f, uint16_t channels, size_t outBytes, uint8_t* dst, Put put) {
  const size_t n = size_t(f->nb_samples);
  if (!av_sample_fmt_is_planar(AVSampleFormat(f->format)) || channels == 1) {
    const In* s = reinterpret_cast<const In*>(f->extended_data[0]);
    for (size_t i = 0; i < n * channels; ++i) put(s[i], dst + i * outBytes);
    return;
  }
  if (channels == 2) {  // the common case, in one pass over both planes
    const In* l = reinterpret_cast<const In*>(f->extended_data[0]);
    const In* r = reinterpret_cast<const In*>(f->extended_data[1]);
    for (size_t i = 0; i < n; ++i) {
      put(l[i], dst + 2 * i * outBytes);
      put(r[i], dst + (2 * i + 1) * outBytes);
    }
    return;
  }
  for (uint16_t c = 0; c < channels; ++c) {
    const In* s = reinterpret_cast<const In*>(f->extended_data[c]);
    for (size_t i = 0; i < n; ++i) put(s[i], dst + (i * channels + c) * outBytes);
  }
}

// True when InterleaveFrame takes frames of this format towards samples of outBits.
bool Interleavable(int format, int outBits) {
  switch (AVSampleFormat(format)) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return outBits == 16;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return outBits == 24;
    default:
      return false;
  }
}

// Writes a decoded frame as interleaved little-endian samples of outBits (16 or 24) at dst,
// in one pass: 16-bit samples as they are, float ones converted, 24-bit ones as the high
// bytes of 32. The format must be Interleavable.
void InterleaveFrame(const AVFrame* f, uint16_t channels, int outBits, uint8_t* dst) {
  const auto fmt = AVSampleFormat(f->format);
  if (fmt == AV_SAMPLE_FMT_S16 || (fmt == AV_SAMPLE_FMT_S16P && channels == 1)) {
    std::memcpy(dst, f->extended_data[0], size_t(f->nb_samples) * channels * 2);
  } else if (fmt == AV_SAMPLE_FMT_S16P) {
    InterleaveAs<int16_t>(f, channels, 2, dst,
                          [](int16_t v, uint8_t* d) { std::memcpy(d, &v, 2); });
  } else if (fmt == AV_SAMPLE_FMT_FLT || fmt == AV_SAMPLE_FMT_FLTP) {
    InterleaveAs<float>(f, channels, 2, dst, [](float v, uint8_t* d) {
      const int16_t s = FloatToS16(v);
      std::memcpy(d, &s, 2);
    });
  } else {
    InterleaveAs<int32_t>(f, channels, 3, dst, [](int32_t v, uint8_t* d) {
      const uint32_t u = uint32_t(v) >> 8;
      d[0] = uint8_t(u);
      d[1] = uint8_t(u >> 8);
      d[2] = uint8_t(u >> 16);
    });
  }
}
}  // namespace

bool CopyFrameS16(const AVFrame* f, uint16_t channels, uint8_t* out, uint32_t outRoom,
                  uint32_t& outUsed) {
  if (f->ch_layout.nb_channels != channels || !Interleavable(f->format, 16)) return false;
  uint32_t bytes = uint32_t(f->nb_samples) * channels * 2;
  if (bytes > outRoom - outUsed) return false;
  InterleaveFrame(f, channels, 16, out + outUsed);
  outUsed += bytes;
  return true;
}

// Collects all frames the decoder has ready, since one packet may yield none or several. Frames
// copied before a failure stay counted in outUsed.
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
  // fPadded is reused and does not shrink, so after a longer packet old bytes would stand where
  // the padding belongs.
  std::memset(fPadded.data() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  fPacket->data = fPadded.data();
  fPacket->size = static_cast<int>(size);
  int rc = avcodec_send_packet(fCtx, fPacket);
  // The packet merely borrows fPadded, so the pointer is taken back before anything could treat it
  // as owned.
  fPacket->data = nullptr;
  fPacket->size = 0;
  if (rc < 0) return false;
  return ReceiveFrames(out, outRoom, outUsed);
}

// ---------------------------------------------------------------------------------------

namespace {
// Stream bytes handed to the parser at once.
constexpr uint32_t kPiece = 4096;

// Open lets only 16 and 24 bits through, so everything other than 16 means 3 bytes.
int BytesOf(uint16_t bits) { return bits == 16 ? 2 : 3; }
}  // namespace

AvStreamCoder::~AvStreamCoder() { Release(); }

// Also used by Finish, so the object must be fit for another Open afterwards. av_parser_close
// takes its pointer by value and cannot clear it, unlike the other three calls, hence the explicit
// null.
void AvStreamCoder::Release() {
  av_parser_close(fParser);
  fParser = nullptr;
  av_packet_free(&fPacket);
  av_frame_free(&fFrame);
  avcodec_free_context(&fCtx);
}

std::unique_ptr<AvStreamCoder> AvStreamCoder::OpenEncoder(const char* codecName, uint32_t rate,
                                                          uint16_t channels, uint16_t bits,
                                                          uint32_t frameSize) {
  std::unique_ptr<AvStreamCoder> c(new AvStreamCoder);
  c->fFrameSize = frameSize;
  c->fEncoding = true;
  // The settings are kept as fields because Finish opens the codec again from them. The name is
  // kept as a pointer, so the string must outlive the coder.
  c->fName = codecName;
  c->fRate = rate;
  c->fChannels = channels;
  c->fBits = bits;
  if (!c->Open()) return nullptr;
  return c;
}

std::unique_ptr<AvStreamCoder> AvStreamCoder::OpenDecoder(const char* codecName, uint32_t rate,
                                                          uint16_t channels, uint16_t bits,
                                                          const std::vector<uint8_t>& extradata) {
  std::unique_ptr<AvStreamCoder> c(new AvStreamCoder);
  c->fName = codecName;
  c->fRate = rate;
  c->fChannels = channels;
  c->fBits = bits;
  c->fExtradata = extradata;
  if (!c->Open()) return nullptr;
  return c;
}

bool AvStreamCoder::Open() {
  if (fBits != 16 && fBits != 24) return false;
  const AVCodec* codec =
      fEncoding ? avcodec_find_encoder_by_name(fName) : avcodec_find_decoder_by_name(fName);
  if (!codec) return false;
  fCtx = avcodec_alloc_context3(codec);
  fFrame = av_frame_alloc();
  fPacket = av_packet_alloc();
  if (!fCtx || !fFrame || !fPacket) return false;
  fCtx->sample_rate = int(fRate);
  av_channel_layout_default(&fCtx->ch_layout, fChannels);
  if (fEncoding) {
    // 24-bit samples travel in the high bytes of 32-bit ones.
    fCtx->sample_fmt = fBits == 16 ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S32;
    fCtx->bits_per_raw_sample = fBits;
    fCtx->frame_size = int(fFrameSize);
    if (avcodec_open2(fCtx, codec, nullptr) < 0 || fCtx->frame_size != int(fFrameSize))
      return false;
    fFrame->format = fCtx->sample_fmt;
    fFrame->sample_rate = fCtx->sample_rate;
    av_channel_layout_copy(&fFrame->ch_layout, &fCtx->ch_layout);
    fFrame->nb_samples = fCtx->frame_size;
    return av_frame_get_buffer(fFrame, 0) >= 0;
  }
  if (!fExtradata.empty()) {
    fCtx->extradata =
        static_cast<uint8_t*>(av_mallocz(fExtradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!fCtx->extradata) return false;
    std::memcpy(fCtx->extradata, fExtradata.data(), fExtradata.size());
    fCtx->extradata_size = int(fExtradata.size());
  }
  // Packets are decoded on several threads where the decoder can (one packet per thread, its
  // output in order); 0 lets libavcodec pick the count from the processors, as ffmpeg does.
  if (codec->capabilities & AV_CODEC_CAP_FRAME_THREADS) {
    fCtx->thread_count = 0;
    fCtx->thread_type = FF_THREAD_FRAME;
  }
  fParser = av_parser_init(codec->id);
  if (!fParser || avcodec_open2(fCtx, codec, nullptr) < 0) return false;
  fPadded.assign(kPiece + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  return true;
}

// Returns a copy, which stays valid when Finish releases the context. It is empty when the codec
// has no extradata.
std::vector<uint8_t> AvStreamCoder::Extradata() const {
  if (!fCtx || !fCtx->extradata) return {};
  return std::vector<uint8_t>(fCtx->extradata, fCtx->extradata + fCtx->extradata_size);
}

bool AvStreamCoder::Drain(ByteQueue& out) {
  for (;;) {
    if (fEncoding) {
      int rc = avcodec_receive_packet(fCtx, fPacket);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
      if (rc < 0) return false;
      if (fPacket->size > 0) {  // an empty packet may have no data pointer at all
        std::memcpy(out.Reserve(size_t(fPacket->size)), fPacket->data, size_t(fPacket->size));
        out.Commit(size_t(fPacket->size));
      }
      av_packet_unref(fPacket);
      continue;
    }
    int rc = avcodec_receive_frame(fCtx, fFrame);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    // A stream that changes its layout midway is not the format the record states.
    const bool ok = fFrame->ch_layout.nb_channels == fChannels &&
                    fFrame->sample_rate == int(fRate) && Interleavable(fFrame->format, fBits);
    if (ok) {
      const size_t bytes = size_t(fFrame->nb_samples) * fChannels * size_t(BytesOf(fBits));
      InterleaveFrame(fFrame, fChannels, fBits, out.Reserve(bytes));
      out.Commit(bytes);
    }
    av_frame_unref(fFrame);
    if (!ok) return false;
  }
}

bool AvStreamCoder::Encode(const uint8_t* pcm, uint32_t frames, ByteQueue& out) {
  if (frames == 0 || frames > fFrameSize || av_frame_make_writable(fFrame) < 0) return false;
  fFed = true;
  fFrame->nb_samples = int(frames);
  const size_t n = size_t(frames) * fChannels;
  if (fBits == 16) {
    std::memcpy(fFrame->data[0], pcm, n * 2);
  } else {
    uint8_t* d = fFrame->data[0];
    for (size_t i = 0; i < n; ++i) {
      const uint8_t* s = pcm + 3 * i;
      uint8_t wide[4] = {0, s[0], s[1], s[2]};
      std::memcpy(d + 4 * i, wide, 4);
    }
  }
  if (avcodec_send_frame(fCtx, fFrame) < 0) return false;
  return Drain(out);
}

bool AvStreamCoder::SendPacket(const uint8_t* data, int size, ByteQueue& out) {
  fPacket->data = const_cast<uint8_t*>(data);
  fPacket->size = size;
  int rc = avcodec_send_packet(fCtx, fPacket);
  fPacket->data = nullptr;
  fPacket->size = 0;
  // A damaged packet fails the conversion rather than leaving a silent gap.
  if (rc < 0) return false;
  return Drain(out);
}

bool AvStreamCoder::Decode(const uint8_t* data, uint32_t size, ByteQueue& out) {
  // With the largest possible limit the input is never held back, so the result is either the full
  // size or -1.
  return Decode(data, size, out, std::numeric_limits<size_t>::max()) >= 0;
}

int64_t AvStreamCoder::Decode(const uint8_t* data, uint32_t size, ByteQueue& out,
                              size_t holdLimit) {
  // The parser and the decoder read a little beyond the bytes they are given, so the input
  // goes through a padded copy.
  uint32_t pos = 0;
  bool held = false;
  if (size > 0) fFed = true;
  while (pos < size && !held) {
    uint32_t piece = std::min(kPiece, size - pos);
    std::memcpy(fPadded.data(), data + pos, piece);
    std::memset(fPadded.data() + piece, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    uint32_t at = 0;
    while (at < piece) {
      if (pos + at > 0 && out.Size() >= holdLimit) {
        held = true;
        break;
      }
      uint8_t* packet = nullptr;
      int packetSize = 0;
      int used = av_parser_parse2(fParser, fCtx, &packet, &packetSize, fPadded.data() + at,
                                  int(piece - at), AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) return -1;
      at += uint32_t(used);
      if (packetSize > 0 && !SendPacket(packet, packetSize, out)) return -1;
      if (used == 0 && packetSize == 0) break;
    }
    pos += held ? at : piece;
  }
  return pos;
}

bool AvStreamCoder::Finish(ByteQueue& out) {
  // A coder that took nothing since it started holds nothing: the end is called again and
  // again while what it flushed before goes out, and starting anew each time would cost a
  // new context (and a decoder's threads).
  if (!fFed) return true;
  bool ok;
  if (fEncoding) {
    ok = avcodec_send_frame(fCtx, nullptr) >= 0 && Drain(out);
  } else {
    // The parser looks ahead over several frames and hands them out one per call at the end.
    ok = true;
    for (int i = 0; ok && i < 1024; ++i) {
      uint8_t* packet = nullptr;
      int packetSize = 0;
      av_parser_parse2(fParser, fCtx, &packet, &packetSize, nullptr, 0, AV_NOPTS_VALUE,
                       AV_NOPTS_VALUE, 0);
      if (packetSize == 0) break;
      ok = SendPacket(packet, packetSize, out);
    }
    ok = ok && avcodec_send_packet(fCtx, nullptr) >= 0 && Drain(out);
  }
  // A finished coder takes no more data: later data is a new stream.
  Release();
  fFed = false;
  return Open() && ok;
}

// Lists packets in stream order. When parsing stops early, those found up to then are returned.
// The context is never opened, as it only gives the parser the rate and channels.
std::vector<AvParsedPacket> ParsePackets(const char* decoderName, uint32_t rate, uint16_t channels,
                                         const uint8_t* data, size_t size) {
  std::vector<AvParsedPacket> packets;
  const AVCodec* codec = avcodec_find_decoder_by_name(decoderName);
  if (!codec || size == 0) return packets;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  AVCodecParserContext* parser = av_parser_init(codec->id);
  if (ctx && parser) {
    ctx->sample_rate = int(rate);
    av_channel_layout_default(&ctx->ch_layout, channels);
    parser->flags |= PARSER_FLAG_USE_CODEC_TS;
    // The parser reads a little beyond what it is given.
    std::vector<uint8_t> padded(size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::memcpy(padded.data(), data, size);
    size_t at = 0, searchFrom = 0;
    // A parser may take in all it is given before it hands out what it holds; once the bytes
    // are all in, calls without bytes collect the rest (up to a bound, in case one never
    // stops).
    for (int idle = 0; idle < 4096;) {
      uint8_t* out = nullptr;
      int outSize = 0;
      // At most 1 MiB goes in at once, which keeps the count within an int. At the end it becomes
      // 0, and the null pointer passed with it asks for what the parser still holds.
      const int give = int(std::min<size_t>(size - at, 1 << 20));
      int used =
          av_parser_parse2(parser, ctx, &out, &outSize, give > 0 ? padded.data() + at : nullptr,
                           give, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (used < 0) break;
      at += size_t(used);
      if (give == 0) {
        if (outSize == 0) break;
        ++idle;
      }
      if (outSize > 0) {
        // A parser may hand out its own copy of the bytes: the packet is found by its
        // opening bytes, searched from the end of the one before.
        size_t probe = std::min<size_t>(size_t(outSize), 16);
        const uint8_t* hit = searchFrom + probe <= size
                                 ? std::search(data + searchFrom, data + size, out, out + probe)
                                 : data + size;
        // A packet that cannot be located ends the list, since the search for later ones starts
        // from its end.
        if (hit == data + size) break;
        AvParsedPacket p;
        p.offset = size_t(hit - data);
        p.size = size_t(outSize);
        // No timestamps are passed in, so a position comes from the parser itself, and -1 means it
        // gave none.
        p.sample = parser->pts == AV_NOPTS_VALUE ? -1 : parser->pts;
        // Keeps every listed packet inside the data, so callers can index with offset and size
        // directly.
        if (p.offset + p.size > size) break;
        packets.push_back(p);
        searchFrom = p.offset + p.size;
      }
      if (give > 0 && used == 0 && outSize == 0) break;
    }
  }
  // Reached from every exit of the loop, and also when only one of the two could be allocated, as
  // both calls accept null.
  av_parser_close(parser);
  avcodec_free_context(&ctx);
  return packets;
}

}  // namespace fonora::acm

namespace fonora::acm {

std::string FfmpegVersion() {
  // Asks the library linked at run time, which may differ from the headers, and unpacks its single
  // number into three parts.
  const unsigned v = avcodec_version();
  return std::string("FFmpeg ") + av_version_info() + " (libavcodec " +
         std::to_string(AV_VERSION_MAJOR(v)) + "." + std::to_string(AV_VERSION_MINOR(v)) + "." +
         std::to_string(AV_VERSION_MICRO(v)) + ")";
}

}  // namespace fonora::acm
