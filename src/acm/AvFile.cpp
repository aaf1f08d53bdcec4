// SPDX-License-Identifier: MIT
// Sound files through libavformat (see AvFile.h): the PCM is converted by libswresample into
// what the encoder takes, gathered into whole encoder frames, encoded by libavcodec and
// muxed into the caller's stream through a custom I/O context. The muxers seek back at the
// end (FLAC's STREAMINFO, MP3's Xing header), so the stream must seek.
#include "acm/AvFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "acm/CodecLibraries.h"

namespace fonora::acm {

namespace {

// Both the writer and the reader allocate their I/O buffer with this size. It comes from av_malloc
// because libavformat may free or replace the buffer while it works.
constexpr int kIoBuffer = 64 * 1024;

// Turns a libav error code into text for the messages that Fail, the fail lambdas and Fill build.
// av_strerror writes a generic text even for a code it does not know.
std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// libavformat calls this with the TStream as opaque. A short write counts as an I/O error, and
// exceptions are turned into a code here because they must not unwind through libavformat's C
// frames.
int WriteOut(void* opaque, uint8_t* buffer, int size) {
  try {
    return static_cast<TStream*>(opaque)->Write(buffer, size) == size ? size : AVERROR(EIO);
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

// Serves the writer and the reader alike. The stream's exceptions become EIO, as in WriteOut.
int64_t SeekOut(void* opaque, int64_t offset, int whence) {
  auto* out = static_cast<TStream*>(opaque);
  try {
    // AVSEEK_SIZE asks for the size and moves nothing, so it is answered before whence is read as
    // an origin.
    if (whence & AVSEEK_SIZE) return out->Size();
    uint16_t origin;
    // AVSEEK_FORCE is only a hint that may be or-ed into whence; it is masked off so that the
    // plain origin remains.
    if (!StreamOriginOf(whence & ~AVSEEK_FORCE, origin)) return AVERROR(EINVAL);
    // Seek takes a 32-bit offset. An offset such as 3000000000 is refused here, since the cast
    // below would turn it into another position.
    if (offset < INT32_MIN || offset > INT32_MAX) return AVERROR(EINVAL);
    const int32_t to = out->Seek(static_cast<int32_t>(offset), origin);
    return to < 0 ? AVERROR(EIO) : to;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

// Rate when the encoder has it (or names no rates), else the lowest of its rates above rate,
// else its highest.
int SupportedRate(const AVCodec* codec, uint32_t rate) {
  // The list ends with a 0 and need not be sorted, so the loop below tracks both candidates over
  // the whole list. With 44100, 48000 and 32000 listed, a rate of 37800 gives 44100, and 96000
  // gives 48000 because nothing lies above it.
  if (!codec->supported_samplerates) return int(rate);
  int above = 0, highest = 0;
  for (const int* r = codec->supported_samplerates; *r; ++r) {
    if (*r == int(rate)) return *r;
    if (*r > int(rate) && (above == 0 || *r < above)) above = *r;
    highest = std::max(highest, *r);
  }
  return above ? above : highest;
}

bool TakesFormat(const AVCodec* codec, AVSampleFormat format) {
  // The list ends with AV_SAMPLE_FMT_NONE; an encoder that lists no formats gets false.
  for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f)
    if (*f == format) return true;
  return false;
}

}  // namespace

// Matches the exact lower-case names only; SoundFileKindOfName lowers the extension before it asks
// here.
std::optional<SoundFileKind> SoundFileKindOf(const std::string& name) {
  if (name == "flac") return SoundFileKind::flac;
  if (name == "opus") return SoundFileKind::opus;
  if (name == "mp3") return SoundFileKind::mp3;
  return std::nullopt;
}

std::string SoundFileExtension(SoundFileKind kind) {
  switch (kind) {
    case SoundFileKind::flac:
      return ".flac";
    case SoundFileKind::opus:
      return ".opus";
    case SoundFileKind::mp3:
      return ".mp3";
  }
  return "";
}

std::optional<SoundFileKind> SoundFileKindOfName(const std::string& fileName) {
  const size_t dot = fileName.find_last_of('.');
  // A slash after the last dot means the dot belongs to a directory: "a.b/take" has no extension.
  // A name ending in a dot gives an empty extension, which matches no kind.
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return {};
  std::string ext = fileName.substr(dot + 1);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char may hold for bytes above 127.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  // "ogg" counts as Opus only as a file extension; SoundFileKindOf itself does not know it.
  if (ext == "ogg") return SoundFileKind::opus;
  return SoundFileKindOf(ext);
}

// Owns every libav object of one file, so that Create can return at any step and the destructor
// frees what exists so far. The stream belongs to the muxer and is not freed on its own. The
// caller's TStream is held only as the I/O context's opaque pointer, so it must outlive the
// writer.
struct SoundFileWriter::State {
  AVFormatContext* muxer = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* coder = nullptr;
  AVStream* stream = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVPacket* packet = nullptr;
  SoundFileInput input;
  int frameSize = 0;
  // The sample frames sent to the encoder so far, counted at the encoder's rate and not the
  // input's.
  int64_t pts = 0;
  bool headerWritten = false;

  ~State() {
    av_packet_free(&packet);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&coder);
    if (muxer) avformat_free_context(muxer);
    // The I/O context goes after the muxer that points to it. Its buffer is freed through
    // io->buffer, not through the pointer first allocated, since libavformat may have replaced it;
    // avio_context_free leaves the buffer alone.
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

SoundFileWriter::SoundFileWriter(std::unique_ptr<State> s) : fState(std::move(s)) {}
SoundFileWriter::~SoundFileWriter() = default;

// Keeps the reason and returns false, so that callers can return its result directly. The libav
// text is added for negative codes only; 0 means there is none.
bool SoundFileWriter::Fail(const std::string& what, int code) {
  fWhy = what + (code < 0 ? ": " + AvError(code) : std::string());
  return false;
}

// Sets up the chain from back to front: I/O and muxer, encoder, resampler, FIFO, then the file's
// header. The encoder comes before the resampler because its rate, layout and sample format are
// the resampler's target. On failure why receives the reason, so it must not be null; on success
// it is left untouched.
std::unique_ptr<SoundFileWriter> SoundFileWriter::Create(TStream* out, SoundFileKind kind,
                                                         const SoundFileInput& input,
                                                         const std::string& title,
                                                         std::string* why) {
  auto s = std::make_unique<State>();
  s->input = input;
  auto fail = [&](const std::string& what, int code = 0) -> std::unique_ptr<SoundFileWriter> {
    *why = what + (code < 0 ? ": " + AvError(code) : std::string());
    return nullptr;
  };
  if (input.rate == 0 || input.channels == 0 || (input.bits != 16 && input.bits != 32))
    return fail("no sound to write");
  const char* muxer = kind == SoundFileKind::flac   ? "flac"
                      : kind == SoundFileKind::opus ? "ogg"
                                                    : "mp3";
  const char* encoder = kind == SoundFileKind::flac   ? "flac"
                        : kind == SoundFileKind::opus ? "libopus"
                                                      : "libmp3lame";
  const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
  if (!codec) return fail(std::string("this FFmpeg has no ") + encoder + " encoder");
  int r = avformat_alloc_output_context2(&s->muxer, nullptr, muxer, nullptr);
  if (r < 0 || !s->muxer) return fail(std::string("this FFmpeg has no ") + muxer + " muxer", r);
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return fail("out of memory");
  s->io = avio_alloc_context(buffer, kIoBuffer, 1, out, nullptr, &WriteOut, &SeekOut);
  if (!s->io) {
    // No context took the buffer over, so the State cannot free it.
    av_free(buffer);
    return fail("out of memory");
  }
  s->muxer->pb = s->io;
  // Tells libavformat that pb is the caller's, so it does not close it; the State frees it.
  s->muxer->flags |= AVFMT_FLAG_CUSTOM_IO;

  s->coder = avcodec_alloc_context3(codec);
  s->stream = avformat_new_stream(s->muxer, nullptr);
  s->packet = av_packet_alloc();
  if (!s->coder || !s->stream || !s->packet) return fail("out of memory");
  AVCodecContext* c = s->coder;
  int channels = input.channels;
  switch (kind) {
    case SoundFileKind::flac:
      c->sample_rate = int(input.rate);
      c->sample_fmt = input.bits == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
      // 32-bit input is declared as at most 24 bits deep: validBits of 32 becomes 24, while 20
      // stays 20.
      c->bits_per_raw_sample = input.bits == 32 ? std::min<int>(input.validBits, 24) : 16;
      break;
    case SoundFileKind::opus:
      // Voice: mono at 24 kbit/s.
      c->sample_rate = 48000;
      // Only the encoder's side becomes mono; the resampler mixes the input's channels down to it.
      channels = 1;
      c->bit_rate = 24000;
      av_opt_set(c->priv_data, "application", "voip", 0);
      // Constrained: the rate stays near 24 kbit/s whatever the sound, so an hour is 10 MB.
      av_opt_set(c->priv_data, "vbr", "constrained", 0);
      break;
    case SoundFileKind::mp3:
      // The encoder's rate may differ from the input's; the resampler bridges the two.
      c->sample_rate = SupportedRate(codec, input.rate);
      channels = std::min(channels, 2);
      // 64 kbit/s for each channel kept: mono gets 64000, while stereo and six channels mixed down
      // to two get 128000.
      c->bit_rate = int64_t{64000} * channels;
      break;
  }
  // The lossy encoders get the first format they list, and the resampler delivers it. FLAC keeps
  // the format chosen by the input's width.
  if (kind != SoundFileKind::flac) c->sample_fmt = codec->sample_fmts[0];
  if (!TakesFormat(codec, c->sample_fmt))
    return fail(std::string(encoder) + " takes no such samples");
  av_channel_layout_default(&c->ch_layout, channels);
  // One tick is one sample frame, which is why Drain can use a plain frame count as pts.
  c->time_base = AVRational{1, c->sample_rate};
  // Some containers want the codec's setup data in their header and not in the packets. The flag
  // has to be set before avcodec_open2, which produces that data.
  if (s->muxer->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if ((r = avcodec_open2(c, codec, nullptr)) < 0)
    return fail(std::string("the ") + encoder + " encoder refuses " + std::to_string(input.rate) +
                    " Hz, " + std::to_string(input.channels) + " channels",
                r);
  // Copied after the encoder is opened, since its extradata and frame size are known only then.
  if ((r = avcodec_parameters_from_context(s->stream->codecpar, c)) < 0)
    return fail("the stream cannot be described", r);
  // This is only a wish: avformat_write_header may pick another time base, so WritePackets
  // rescales every packet.
  s->stream->time_base = c->time_base;
  if (!title.empty()) {
    // Tags must be in place before avformat_write_header; they are set on both file and stream
    // because containers differ in which of the two they store.
    av_dict_set(&s->muxer->metadata, "title", title.c_str(), 0);
    av_dict_set(&s->stream->metadata, "title", title.c_str(), 0);
  }

  AVChannelLayout in;
  av_channel_layout_default(&in, input.channels);
  // The input side is interleaved PCM in 16-bit or 32-bit containers. This one converter changes
  // rate, channel count and sample format together.
  r = swr_alloc_set_opts2(&s->resampler, &c->ch_layout, c->sample_fmt, c->sample_rate, &in,
                          input.bits == 32 ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16, int(input.rate),
                          0, nullptr);
  // Released before r is tested, so both outcomes free it.
  av_channel_layout_uninit(&in);
  if (r < 0 || (r = swr_init(s->resampler)) < 0) return fail("the sound cannot be converted", r);
  // A frame_size of 0 means the encoder takes any number of samples; frames of 4096 are then used.
  s->frameSize = c->frame_size > 0 ? c->frame_size : 4096;
  // Two encoder frames are only the initial size; av_audio_fifo_write enlarges the FIFO when more
  // arrives.
  s->fifo = av_audio_fifo_alloc(c->sample_fmt, channels, s->frameSize * 2);
  if (!s->fifo) return fail("out of memory");
  if ((r = avformat_write_header(s->muxer, nullptr)) < 0)
    return fail("the file's header cannot be written", r);
  s->headerWritten = true;
  return std::unique_ptr<SoundFileWriter>(new SoundFileWriter(std::move(s)));
}

// Moves samples from the FIFO through the encoder to the muxer. With a frameSize of 4096 and 10000
// samples gathered, two frames go out and 1808 samples wait; with flush these follow as a short
// third frame.
bool SoundFileWriter::Drain(bool flush) {
  State& s = *fState;
  // Whole encoder frames from the gathered samples; with flush the rest as a short last one,
  // then the end of the stream.
  while (av_audio_fifo_size(s.fifo) >= s.frameSize || (flush && av_audio_fifo_size(s.fifo) > 0)) {
    const int n = std::min(av_audio_fifo_size(s.fifo), s.frameSize);
    AVFrame* frame = av_frame_alloc();
    if (!frame) return Fail("out of memory", 0);
    // av_frame_get_buffer sizes its allocation from the sample count, format and layout, so they
    // are set first.
    frame->nb_samples = n;
    frame->format = s.coder->sample_fmt;
    frame->sample_rate = s.coder->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &s.coder->ch_layout);
    int r = av_frame_get_buffer(frame, 0);
    if (r >= 0 && av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(frame->data), n) != n)
      r = AVERROR(EIO);
    frame->pts = s.pts;
    s.pts += n;
    if (r >= 0) r = avcodec_send_frame(s.coder, frame);
    // The encoder holds its own reference to the data it needs, so the frame is freed whether or
    // not it was accepted.
    av_frame_free(&frame);
    if (r < 0) return Fail("encoding failed", r);
    // Taking the packets out after each frame keeps the encoder ready to accept the next one.
    if (!WritePackets()) return false;
  }
  if (!flush) return true;
  // A null frame ends the encoder's input. It accepts no frames after this, so no Write may follow
  // Finish.
  const int r = avcodec_send_frame(s.coder, nullptr);
  if (r < 0) return Fail("encoding failed", r);
  return WritePackets();
}

bool SoundFileWriter::WritePackets() {
  State& s = *fState;
  for (;;) {
    int r = avcodec_receive_packet(s.coder, s.packet);
    // Neither code is an error: EAGAIN means the encoder wants more samples, EOF that it has been
    // drained after the null frame.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) return Fail("encoding failed", r);
    av_packet_rescale_ts(s.packet, s.coder->time_base, s.stream->time_base);
    s.packet->stream_index = s.stream->index;
    // This call takes over the packet's reference and leaves the packet blank, so it can be reused
    // without an unref.
    if ((r = av_interleaved_write_frame(s.muxer, s.packet)) < 0)
      return Fail("the file cannot be written", r);
  }
}

// Expects frames * channels * bits / 8 bytes of interleaved PCM, so 1000 stereo frames of 16 bits
// are 4000 bytes. The samples are converted and gathered, and only whole encoder frames go on; the
// rest waits for the next call or for Finish.
bool SoundFileWriter::Write(const uint8_t* pcm, uint32_t frames) {
  State& s = *fState;
  if (frames == 0) return true;
  // An upper bound that includes samples the resampler still holds from earlier calls; swr_convert
  // may make fewer.
  const int room = swr_get_out_samples(s.resampler, int(frames));
  uint8_t** converted = nullptr;
  int r = av_samples_alloc_array_and_samples(&converted, nullptr, s.coder->ch_layout.nb_channels,
                                             std::max(room, 1), s.coder->sample_fmt, 0);
  if (r < 0) return Fail("out of memory", r);
  const uint8_t* in[1] = {pcm};
  const int made = swr_convert(s.resampler, converted, room, in, int(frames));
  if (made > 0 && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted), made) != made)
    r = AVERROR(ENOMEM);
  // The samples are one block and the pointer array another, hence two frees. Both come before the
  // results are tested, so that no error path leaks them.
  av_freep(&converted[0]);
  av_freep(&converted);
  if (made < 0) return Fail("the sound cannot be converted", made);
  if (r < 0) return Fail("out of memory", r);
  return Drain(false);
}

// Empties the chain in the order data flows: resampler, FIFO, encoder, muxer, I/O buffer. The
// destructor does none of this, so a file is complete only after this call succeeds.
bool SoundFileWriter::Finish() {
  State& s = *fState;
  // What the resampler still holds.
  const int room = swr_get_out_samples(s.resampler, 0);
  if (room > 0) {
    uint8_t** converted = nullptr;
    int r = av_samples_alloc_array_and_samples(&converted, nullptr, s.coder->ch_layout.nb_channels,
                                               room, s.coder->sample_fmt, 0);
    if (r < 0) return Fail("out of memory", r);
    // Null input makes the resampler give out its delayed tail, which must be in the FIFO before
    // Drain sends the last frame.
    const int made = swr_convert(s.resampler, converted, room, nullptr, 0);
    if (made > 0) av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted), made);
    av_freep(&converted[0]);
    av_freep(&converted);
  }
  if (!Drain(true)) return false;
  int r = av_write_trailer(s.muxer);
  if (r < 0) return Fail("the file cannot be completed", r);
  // The last bytes may still sit in the I/O buffer. avio_flush returns nothing, so a failed write
  // shows only in io->error.
  avio_flush(s.io);
  if (s.io->error < 0) return Fail("the file cannot be written", s.io->error);
  return true;
}

// ---- reading ----------------------------------------------------------------------------------

namespace {

int ReadIn(void* opaque, uint8_t* buffer, int size) {
  try {
    const int32_t n = static_cast<TStream*>(opaque)->Read(buffer, size);
    if (n < 0) return AVERROR(EIO);
    // A read callback must report the end as AVERROR_EOF; libavformat does not accept 0 for it.
    return n == 0 ? AVERROR_EOF : n;
  } catch (const std::exception&) {
    return AVERROR(EIO);
  }
}

}  // namespace

// Owns the libav objects of one open file, as the writer's State does; the TStream again stays the
// caller's and must outlive the reader. The bytes of pending from taken onwards are converted but
// unread.
struct SoundFileReader::State {
  AVFormatContext* demuxer = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* decoder = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  SoundFileInput format;
  AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
  std::vector<uint8_t> pending;  // converted bytes not yet handed out
  size_t taken = 0;
  bool ended = false;

  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&resampler);
    avcodec_free_context(&decoder);
    avformat_close_input(&demuxer);
    // avformat_close_input leaves a custom I/O context alone, so it is freed here, after the
    // demuxer that used it.
    if (io) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

SoundFileReader::SoundFileReader(std::unique_ptr<State> s) : fState(std::move(s)) {}
SoundFileReader::~SoundFileReader() = default;

const SoundFileInput& SoundFileReader::Format() const { return fState->format; }

double SoundFileReader::Seconds() const {
  const AVFormatContext* d = fState->demuxer;
  // The duration is in units of 1 / AV_TIME_BASE seconds: 2500000 gives 2.5. An unknown one is
  // negative and is answered as 0.
  return d->duration > 0 ? double(d->duration) / AV_TIME_BASE : 0;
}

// Opens the demuxer, picks a sound stream, opens its decoder and sets up a converter to
// interleaved 16-bit or 32-bit PCM. As in Create, why must not be null, and the State frees what a
// failure leaves behind.
std::unique_ptr<SoundFileReader> SoundFileReader::Open(TStream* in, std::string* why) {
  auto s = std::make_unique<State>();
  auto fail = [&](const std::string& what, int code = 0) -> std::unique_ptr<SoundFileReader> {
    *why = what + (code < 0 ? ": " + AvError(code) : std::string());
    return nullptr;
  };
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBuffer));
  if (!buffer) return fail("out of memory");
  s->io = avio_alloc_context(buffer, kIoBuffer, 0, in, &ReadIn, nullptr, &SeekOut);
  if (!s->io) {
    av_free(buffer);
    return fail("out of memory");
  }
  s->demuxer = avformat_alloc_context();
  if (!s->demuxer) return fail("out of memory");
  s->demuxer->pb = s->io;
  s->demuxer->flags |= AVFMT_FLAG_CUSTOM_IO;
  // On failure this call frees the demuxer and nulls the pointer, so the State's destructor does
  // not free it twice.
  int r = avformat_open_input(&s->demuxer, nullptr, nullptr, nullptr);
  if (r < 0) return fail("it is no file FFmpeg reads", r);
  if ((r = avformat_find_stream_info(s->demuxer, nullptr)) < 0)
    return fail("its streams cannot be read", r);
  const AVCodec* codec = nullptr;
  // Picks the stream and finds its decoder in one call.
  s->stream = av_find_best_stream(s->demuxer, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s->stream < 0 || !codec) return fail("it holds no sound FFmpeg decodes");
  s->decoder = avcodec_alloc_context3(codec);
  s->packet = av_packet_alloc();
  s->frame = av_frame_alloc();
  if (!s->decoder || !s->packet || !s->frame) return fail("out of memory");
  AVStream* st = s->demuxer->streams[s->stream];
  s->decoder->pkt_timebase = st->time_base;
  if ((r = avcodec_parameters_to_context(s->decoder, st->codecpar)) < 0 ||
      (r = avcodec_open2(s->decoder, codec, nullptr)) < 0)
    return fail(std::string("its ") + codec->name + " sound cannot be decoded", r);
  // More than 8 channels are mixed down to 8 by the resampler.
  const int channels = std::min(s->decoder->ch_layout.nb_channels, 8);
  const int raw = s->decoder->bits_per_raw_sample;
  // Decides between 32-bit and 16-bit output. A stated depth of 24 gives 32-bit, and 16 gives
  // 16-bit even when the decoder works in wider samples. With no depth stated, only the 32-bit
  // integer formats count as wide, so a float decoder yields 16-bit.
  const bool wide = raw > 16 || (raw == 0 && (s->decoder->sample_fmt == AV_SAMPLE_FMT_S32 ||
                                              s->decoder->sample_fmt == AV_SAMPLE_FMT_S32P));
  s->outFormat = wide ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16;
  s->format = SoundFileInput{uint32_t(s->decoder->sample_rate), uint16_t(channels),
                             uint16_t(wide ? 32 : 16), uint16_t(wide ? 24 : 16)};
  if (channels < 1 || s->decoder->sample_rate <= 0) return fail("its sound has no layout");
  AVChannelLayout out;
  av_channel_layout_default(&out, channels);
  // The rate is the same on both sides; only sample format and channel layout change.
  r = swr_alloc_set_opts2(&s->resampler, &out, s->outFormat, s->decoder->sample_rate,
                          &s->decoder->ch_layout, s->decoder->sample_fmt, s->decoder->sample_rate,
                          0, nullptr);
  av_channel_layout_uninit(&out);
  if (r < 0 || (r = swr_init(s->resampler)) < 0) return fail("its sound cannot be converted", r);
  return std::unique_ptr<SoundFileReader>(new SoundFileReader(std::move(s)));
}

// Converts frame (nullptr: what the resampler holds) onto the pending bytes.
static bool Convert(SwrContext* resampler, const AVFrame* frame, int channels,
                    AVSampleFormat format, std::vector<uint8_t>& pending) {
  const int in = frame ? frame->nb_samples : 0;
  // May exceed what is made, so pending grows to the bound and is cut back afterwards. For 16-bit
  // stereo with room 1200 and made 1152, it grows by 4800 bytes and keeps 4608.
  const int room = swr_get_out_samples(resampler, in);
  if (room <= 0) return true;
  const int frameBytes = channels * av_get_bytes_per_sample(format);
  const size_t at = pending.size();
  pending.resize(at + size_t(room) * frameBytes);
  // Taken after the resize, which may move the bytes. One pointer is enough because the output is
  // interleaved.
  uint8_t* out[1] = {pending.data() + at};
  const int made =
      swr_convert(resampler, out, room,
                  frame ? const_cast<const uint8_t**>(frame->extended_data) : nullptr, in);
  if (made < 0) return false;
  pending.resize(at + size_t(made) * frameBytes);
  return true;
}

// Decodes until at least bytes unread bytes are pending or the sound ends; it returns true with
// fewer at the end. The decoder is asked for frames first, and a new packet is read only when it
// has none.
bool SoundFileReader::Fill(size_t bytes) {
  State& s = *fState;
  const int channels = s.format.channels;
  while (s.pending.size() - s.taken < bytes && !s.ended) {
    int r = avcodec_receive_frame(s.decoder, s.frame);
    if (r >= 0) {
      const bool ok = Convert(s.resampler, s.frame, channels, s.outFormat, s.pending);
      av_frame_unref(s.frame);
      if (!ok) {
        fWhy = "its sound cannot be converted";
        return false;
      }
      continue;
    }
    if (r == AVERROR_EOF) {
      // The decoder is empty, so the resampler's remainder is the last sound; ended keeps later
      // calls from asking again.
      s.ended = true;
      if (!Convert(s.resampler, nullptr, channels, s.outFormat, s.pending)) return false;
      break;
    }
    if (r != AVERROR(EAGAIN)) {
      fWhy = "decoding failed: " + AvError(r);
      return false;
    }
    r = av_read_frame(s.demuxer, s.packet);
    if (r == AVERROR_EOF) {
      // A null packet starts draining: the next rounds fetch the frames the decoder still holds
      // until it answers EOF above.
      avcodec_send_packet(s.decoder, nullptr);
      continue;
    }
    if (r < 0) {
      fWhy = "reading failed: " + AvError(r);
      return false;
    }
    // Packets of other streams are dropped; r then keeps the success of av_read_frame.
    if (s.packet->stream_index == s.stream) r = avcodec_send_packet(s.decoder, s.packet);
    av_packet_unref(s.packet);
    // A damaged packet is skipped, as players skip it.
    if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) {
      fWhy = "decoding failed: " + AvError(r);
      return false;
    }
  }
  return true;
}

// Returns the frames copied, fewer than maxFrames only when the sound ends, 0 after that and -1 on
// failure. The out buffer needs room for maxFrames whole frames, at 4 bytes each for 16-bit stereo
// or 8 for 32-bit stereo.
int32_t SoundFileReader::Read(uint8_t* out, uint32_t maxFrames) {
  State& s = *fState;
  const size_t frameBytes = size_t(s.format.channels) * (s.format.bits / 8u);
  if (!Fill(size_t(maxFrames) * frameBytes)) return -1;
  const size_t have = (s.pending.size() - s.taken) / frameBytes;
  const size_t n = std::min<size_t>(have, maxFrames);
  std::memcpy(out, s.pending.data() + s.taken, n * frameBytes);
  s.taken += n * frameBytes;
  // Erasing moves all unread bytes to the front, so it waits until more than 1 MiB has been
  // consumed. Resetting taken to 0 must go with it, as it indexes into pending.
  if (s.taken > (1u << 20)) {
    s.pending.erase(s.pending.begin(), s.pending.begin() + std::ptrdiff_t(s.taken));
    s.taken = 0;
  }
  return static_cast<int32_t>(n);
}

}  // namespace fonora::acm
