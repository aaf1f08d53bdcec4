// SPDX-License-Identifier: MIT
// The one wrapper of libswresample: converts interleaved samples between two layouts (rate,
// channel count and speaker positions, sample width, integer or float) in bounded chunks.
// More channels than the target has are mixed down with libswresample's usual matrix. The
// PCM, float and extensible drivers convert through it, and so may the sound backends; no
// other file includes libswresample's headers.
//
// Samples are little-endian and interleaved. Integer samples of 8 bits are unsigned, wider
// ones signed; 24-bit samples are packed in three bytes. A sample whose valid bits are fewer
// than its container is converted at the container's width (the unused low bits are zero).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct SwrContext;

namespace fonora::acm {

// How the samples of one side are stored.
struct SampleLayout {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 0;  // container bits: 8, 16, 24, 32 for integers; 32, 64 for floats
  bool isFloat = false;
  // Speaker positions (the WAVE channel mask); 0, or a mask whose bit count is not the
  // channel count, means the usual layout for the count.
  uint32_t channelMask = 0;

  uint32_t FrameBytes() const { return uint32_t(channels) * (bits / 8); }
};

class Resampler {
 public:
  // Input frames one Run takes at most; bounds the scratch buffers.
  static constexpr uint32_t kMaxFrames = 4096;

  ~Resampler();
  // nullptr when either layout is not one libswresample converts (see the top of the file).
  static std::unique_ptr<Resampler> Create(const SampleLayout& in, const SampleLayout& out);

  // Output frames that n input frames make, rounded up, without what a flush adds.
  uint32_t OutFramesFor(uint64_t n) const;
  // Output frames a flush may add at the end (the delay line; 0 when the rates are equal).
  uint32_t Slack() const { return fSlack; }
  // The most input frames whose output surely fits into room output frames (at most
  // kMaxFrames).
  uint32_t InFramesFitting(uint32_t room) const;
  // Converts n input frames (n <= kMaxFrames; in == nullptr flushes the delay line) into at
  // most room output frames at out. Returns the output frames written, or -1 on an error.
  int Run(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room);
  // Forgets the delay line: later input starts a new stream.
  bool Restart();

 private:
  Resampler(const SampleLayout& in, const SampleLayout& out);
  bool Init();

  SampleLayout fIn, fOut;
  uint32_t fSlack = 0;
  SwrContext* fSwr = nullptr;
  std::vector<uint8_t> fInWide, fOutWide;  // 24-bit samples widened to 32 around libswresample
};

}  // namespace fonora::acm
