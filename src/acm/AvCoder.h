// The one wrapper of libavcodec: a coder context with the few calls the codec drivers make,
// set up from the layout of one WAVE format. No other file of the codec manager includes
// libavcodec's headers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct AVCodecContext;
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

// Copies a decoded frame (16-bit, packed or planar) as interleaved 16-bit PCM. False for a
// sample format other than 16-bit or a frame that does not fit.
bool CopyFrameS16(const AVFrame* f, uint16_t channels, uint8_t* out, uint32_t outRoom,
                  uint32_t& outUsed);

}  // namespace fonora::acm
