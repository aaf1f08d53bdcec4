// SPDX-License-Identifier: MIT
// The span of sound: each decoded piece's loud frames found as the level meter reads
// samples.
#include "session/SilenceTrim.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "devices/TVxLevelMeter.h"
#include "formats/UVxWaveFormat.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "session/DecodedSound.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

// Makes one pass over the decoded pieces. span.frames counts the frames of earlier pieces, so it
// turns an index within a piece into a position in the recording.
SoundSpan FindSoundSpan(TVxTStream* Source, double ThresholdDbfs) {
  const uint32_t threshold = LevelMagnitude(ThresholdDbfs);
  SoundSpan span;
  bool found = false;
  uint16_t bits = 0, channels = 0;
  uint32_t frameBytes = 0;
  std::vector<uint8_t> pending;
  ReadDecodedSound(
      Source,
      [&](TVxWaveFormat& Pcm) {
        bits = Pcm.BitsPerSample();
        channels = Pcm.Channels();
        frameBytes = Pcm.BlockAlign();
        span.rate = Pcm.SamplesPerSec();
        // Refusing a zero block size here also protects the division by frameBytes in the data
        // callback.
        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || frameBytes == 0 ||
            frameBytes != uint32_t(channels) * (bits / 8))
          throw Exception("the recording cannot be decoded to find its silence");
      },
      [&](const uint8_t* Data, int32_t Bytes) {
        // A piece may end inside a frame, so the remainder waits in pending: with 4-byte frames,
        // 10 bytes give 2 frames and leave 2 bytes for the next piece.
        pending.insert(pending.end(), Data, Data + Bytes);
        const int64_t frames = int64_t(pending.size() / frameBytes);
        const TVxLoudFrames loud =
            FindLoudFrames(pending.data(), frames, channels, bits, threshold);
        if (loud.first >= 0) {
          // The start is fixed by the first loud piece, while the end moves with each later one.
          // With 1000 frames before this piece and loud frames 20 to 70, the span is 1020 to 1071,
          // the end being exclusive.
          if (!found) span.firstFrame = span.frames + loud.first;
          found = true;
          span.endFrame = span.frames + loud.last + 1;
        }
        span.frames += frames;
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(frames * frameBytes));
      });
  return span;
}

// Clamping both ends to the piece makes a piece outside the span yield a count of 0. For a span of
// 100 to 250, a piece of 100 frames at 200 gives {0, 50}.
std::pair<int64_t, int64_t> KeptFrames(const SoundSpan& Span, int64_t At, int64_t Frames) {
  const int64_t a = std::clamp(Span.firstFrame, At, At + Frames);
  const int64_t b = std::clamp(Span.endFrame, At, At + Frames);
  return {a - At, b - a};
}

void WriteSoundSpan(TVxTStream* Source, const SoundSpan& Span, TVxWaveFormat* Stored,
                    TVxTStream* Target) {
  TVxWaveStreamFactory factory;
  std::unique_ptr<TVxStream> chain;
  uint32_t frameBytes = 0;
  int64_t at = 0;
  std::vector<uint8_t> pending;
  // Takes the chain by reference, so the error is read at the moment of the throw.
  auto failed = [&] {
    const int error = chain ? chain->LastError() : 0;
    return Exception(error ? "the trimmed recording could not be written: " + SysErrorMessage(error)
                           : std::string("the trimmed recording could not be written"));
  };
  ReadDecodedSound(
      Source,
      [&](TVxWaveFormat& Pcm) {
        frameBytes = Pcm.BlockAlign();
        if (frameBytes == 0) throw Exception("the recording cannot be decoded");
        factory.SetTargetFormat(Stored);
        std::unique_ptr<TVxWaveStreamFormat> input = TVxWaveStreamFormat::CreateFrom(&Pcm);
        chain = factory.CreateWriteChain(Target, input.get()).Stream;
        if (!chain) throw Exception("the trimmed recording cannot be stored in its format");
      },
      [&](const uint8_t* Data, int32_t Bytes) {
        pending.insert(pending.end(), Data, Data + Bytes);
        const int64_t frames = int64_t(pending.size() / frameBytes);
        const auto [first, count] = KeptFrames(Span, at, frames);
        const auto bytes = static_cast<int32_t>(count * frameBytes);
        // Pieces wholly outside the span are decoded but not written; at still advances past them.
        if (count > 0 &&
            chain->Write(MakeMemBlockAt(pending.data() + first * frameBytes, bytes)) != bytes)
          throw failed();
        at += frames;
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(frames * frameBytes));
      });
  // The chain is made only in the format callback, so it is null if that never ran.
  if (!chain) throw Exception("the recording cannot be decoded");
  // Finishing flushes the encoders and completes the header, so a failure here counts as a failed
  // write.
  if (!chain->Finish()) throw failed();
}

}  // namespace fonora
