// SPDX-License-Identifier: MIT
// Sound files in containers of their own, written through FFmpeg's libavformat: FLAC (.flac),
// Ogg Opus (.opus/.ogg) and MP3 (.mp3), from interleaved PCM, into any byte stream (the
// caller creates the file, so that it decides how). With the stream's encoder, resampler and
// muxer in one unit, the file is exactly what those libraries make of the sound: FLAC with its
// STREAMINFO total, Opus with its pre-skip and granule positions, MP3 with its LAME/Xing
// header, so that every reader finds the true length.
//
// FLAC keeps the rate, channels (up to eight) and 16 or 24 bits of the sound. Opus is set for
// voice: 48 kHz mono at 24 kbit/s (about 10 MB an hour). MP3 keeps the rate where MP3 has it
// (else 44100 Hz) and at most two channels, at 64 kbit/s a channel. A title, when given, is
// stored as the file's tag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora::acm {

enum class SoundFileKind { flac, opus, mp3 };

// "flac", "opus" or "mp3"; nothing for any other text.
FONORA_API std::optional<SoundFileKind> SoundFileKindOf(const std::string& name);
// The file name extension of a kind, with its dot: ".flac", ".opus", ".mp3".
FONORA_API std::string SoundFileExtension(SoundFileKind kind);
// The kind the extension of a file name names (.flac; .opus or .ogg; .mp3), else nothing.
FONORA_API std::optional<SoundFileKind> SoundFileKindOfName(const std::string& fileName);

// The PCM a file of the kind is written from: Bits 16 or 32 (for FLAC of more than 16 bits)
// at any rate and channel count.
struct SoundFileInput {
  uint32_t rate = 0;
  uint16_t channels = 0;
  uint16_t bits = 16;       // 16 or 32 per sample, interleaved
  uint16_t validBits = 16;  // FLAC: the bits of the sound in each sample (16 or 24)
};

class FONORA_API SoundFileWriter {
 public:
  // A writer into out (which must stand at its start, take writes and seek, and stays the
  // caller's); nullptr with the reason in *why when the libraries refuse the settings.
  static std::unique_ptr<SoundFileWriter> Create(TStream* out, SoundFileKind kind,
                                                 const SoundFileInput& input,
                                                 const std::string& title, std::string* why);
  ~SoundFileWriter();

  // Frames interleaved sample frames of the input PCM; false (Why telling) on a failure.
  bool Write(const uint8_t* pcm, uint32_t frames);
  // Flushes the encoder and completes the file; false (Why telling) on a failure.
  bool Finish();
  const std::string& Why() const { return fWhy; }

 private:
  struct State;
  explicit SoundFileWriter(std::unique_ptr<State> s);
  bool Fail(const std::string& what, int code);
  // Encodes the whole frames gathered (flush: all, then the encoder's end) and writes them.
  bool Drain(bool flush);
  bool WritePackets();

  std::unique_ptr<State> fState;
  std::string fWhy;
};

// A sound file of any kind libavformat reads (FLAC, Ogg Opus or Vorbis, MP3, M4A/AAC, ...):
// its first audio stream decoded to interleaved PCM of its own rate and channels (at most
// eight), 16 bits, or 32 holding 24 when the stream has more than 16.
class FONORA_API SoundFileReader {
 public:
  // A reader of in (which must read and seek from its start, and stays the caller's); nullptr
  // with the reason in *why when it holds no sound libavformat can decode.
  static std::unique_ptr<SoundFileReader> Open(TStream* in, std::string* why);
  ~SoundFileReader();

  const SoundFileInput& Format() const;
  // The stream's length as its container states it, in seconds; 0 when it states none.
  double Seconds() const;
  // Up to maxFrames sample frames into out (maxFrames x channels x bits/8 bytes); 0 at the
  // end, -1 on a failure (Why telling).
  int32_t Read(uint8_t* out, uint32_t maxFrames);
  const std::string& Why() const { return fWhy; }

 private:
  struct State;
  explicit SoundFileReader(std::unique_ptr<State> s);
  bool Fill(size_t bytes);

  std::unique_ptr<State> fState;
  std::string fWhy;
};

}  // namespace fonora::acm
