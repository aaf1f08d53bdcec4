// SPDX-License-Identifier: MIT
// The one wrapper of libavcodec: a coder context with the few calls the codec drivers make,
// set up from the layout of one WAVE format. No driver includes libavcodec's headers; the one
// other user is AvFile.cpp, which writes sound files of their own through libavformat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace fonora::acm {

// Settings of a libavcodec coder for one format.
struct AvCoderSetup {
  const char* codecName;  // libavcodec encoder or decoder name
  uint32_t rate;
  uint16_t channels;
  uint32_t blockAlign;       // bytes of one coded block
  uint32_t samplesPerBlock;  // frames of one coded block
  // With true, a coded block is one sample frame and any number of them may go through
  // libavcodec at once (G.711).
  bool variableFrames = false;
  int bitsPerCodedSample = 0;
  std::vector<uint8_t> extradata;
};

// Wraps a libavcodec context with the few calls the converters use.
class AvCoder {
 public:
  ~AvCoder();
  // nullptr when the codec is missing or refuses the settings.
  static std::unique_ptr<AvCoder> OpenEncoder(const AvCoderSetup& s);
  static std::unique_ptr<AvCoder> OpenDecoder(const AvCoderSetup& s);
  // Encodes frames of interleaved 16-bit PCM; appends the packets' bytes to out (which has
  // room enough). Returns false on a codec error.
  bool Encode(const int16_t* pcm, uint32_t frames, uint8_t* out, uint32_t outRoom,
              uint32_t& outUsed);
  // Decodes one packet; appends interleaved 16-bit PCM (at most outRoom bytes; more is a
  // codec error). Returns false on a codec error.
  bool Decode(const uint8_t* packet, uint32_t size, uint8_t* out, uint32_t outRoom,
              uint32_t& outUsed);
  // Drains decoded frames after a packet was sent (for decoders fed through a parser).
  AVCodecContext* Context() { return fCtx; }

 private:
  AvCoder() = default;
  bool ReceiveFrames(uint8_t* out, uint32_t outRoom, uint32_t& outUsed);
  AVCodecContext* fCtx = nullptr;
  AVFrame* fFrame = nullptr;
  AVPacket* fPacket = nullptr;
  std::vector<uint8_t> fPadded;  // packet bytes with libavcodec's padding
  uint16_t fChannels = 0;
};

// Copies a decoded frame (16-bit or float, packed or planar) as interleaved 16-bit PCM, float
// samples rounded as libswresample rounds them. False for another sample format or a frame
// that does not fit.
bool CopyFrameS16(const AVFrame* f, uint16_t channels, uint8_t* out, uint32_t outRoom,
                  uint32_t& outUsed);

class ByteQueue;

// A packet that a codec's parser cut out of coded bytes.
struct AvParsedPacket {
  size_t offset = 0;  // where the packet starts in the bytes given
  size_t size = 0;
  int64_t sample = -1;  // the sample frame it starts at, as its header states; -1: not stated
};

// Cuts coded bytes into packets with libavcodec's parser for the decoder named (its
// resynchronisation skips whatever comes before the first frame it recognises) and answers
// the packets that end within data, in order; the frame still open at the end is left out.
// Sample numbers come from the frame headers of codecs that carry them (FLAC).
std::vector<AvParsedPacket> ParsePackets(const char* decoderName, uint32_t rate, uint16_t channels,
                                         const uint8_t* data, size_t size);

// A coder of packets of varying size (FLAC; MP3 decoding). The encoder takes interleaved PCM of 16
// or 24 bits and queues the packets it makes; the decoder takes the packets as one byte stream,
// cuts it with libavcodec's parser and queues interleaved PCM of the stream's bits (a float
// decoder's samples rounded to 16 bits). Both keep state between calls; the end flushes it,
// and later data starts a new stream. A decoder that libavcodec can run on several threads
// (FLAC) decodes on as many as ffmpeg would use; its output then trails its input by up to
// that many packets, which the end flushes like any other held state.
class AvStreamCoder {
 public:
  ~AvStreamCoder();
  // nullptr when the codec is missing or refuses the settings.
  // frameSize: the sample frames of one packet, as the stream's header states them.
  static std::unique_ptr<AvStreamCoder> OpenEncoder(const char* codecName, uint32_t rate,
                                                    uint16_t channels, uint16_t bits,
                                                    uint32_t frameSize);
  static std::unique_ptr<AvStreamCoder> OpenDecoder(const char* codecName, uint32_t rate,
                                                    uint16_t channels, uint16_t bits,
                                                    const std::vector<uint8_t>& extradata);
  // Sample frames of one packet the encoder makes.
  uint32_t FrameSize() const { return fFrameSize; }
  // The encoder's setup record (codec-specific header bytes), empty when it has none.
  std::vector<uint8_t> Extradata() const;
  // Encodes frames of PCM (at most FrameSize; fewer only for the last packet). False on a
  // codec error.
  bool Encode(const uint8_t* pcm, uint32_t frames, ByteQueue& out);
  // Feeds size bytes of the packet stream. False on a codec error.
  bool Decode(const uint8_t* data, uint32_t size, ByteQueue& out);
  // As Decode, but stops taking bytes once out holds holdLimit bytes or more after at least
  // one parser step (one step decodes at most one packet). The bytes taken, or -1 on a codec
  // error.
  int64_t Decode(const uint8_t* data, uint32_t size, ByteQueue& out, size_t holdLimit);
  // The end of the stream: what the coder still holds goes out, and the coder starts anew
  // (unless it took nothing since it started: then there is nothing to do).
  bool Finish(ByteQueue& out);

 private:
  AvStreamCoder() = default;
  bool Open();
  bool Drain(ByteQueue& out);
  bool SendPacket(const uint8_t* data, int size, ByteQueue& out);
  void Release();

  bool fEncoding = false;
  const char* fName = nullptr;
  uint32_t fRate = 0;
  uint16_t fChannels = 0, fBits = 0;
  std::vector<uint8_t> fExtradata;
  uint32_t fFrameSize = 0;
  AVCodecContext* fCtx = nullptr;
  AVCodecParserContext* fParser = nullptr;
  AVFrame* fFrame = nullptr;
  AVPacket* fPacket = nullptr;
  std::vector<uint8_t> fPadded;  // stream bytes with libavcodec's padding
  bool fFed = false;             // data went in since the coder started
};

}  // namespace fonora::acm

namespace fonora::acm {

// The FFmpeg release the coders run with, e.g. "FFmpeg 5.1.6 (libavcodec 59.37.100)".
std::string FfmpegVersion();

}  // namespace fonora::acm
