// SPDX-License-Identifier: MIT
// The span of sound: each decoded piece's loud frames found as the level meter reads
// samples.
#include "session/SilenceTrim.h"

#include <vector>

#include "devices/TVxLevelMeter.h"
#include "formats/UVxWaveFormat.h"
#include "platform/rtl/SysUtils.h"
#include "session/DecodedSound.h"

namespace fonora {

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
        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || frameBytes == 0 ||
            frameBytes != uint32_t(channels) * (bits / 8))
          throw Exception("the recording cannot be decoded to find its silence");
      },
      [&](const uint8_t* Data, int32_t Bytes) {
        pending.insert(pending.end(), Data, Data + Bytes);
        const int64_t frames = int64_t(pending.size() / frameBytes);
        const TVxLoudFrames loud = FindLoudFrames(pending.data(), frames, channels, bits, threshold);
        if (loud.first >= 0) {
          if (!found) span.firstFrame = span.frames + loud.first;
          found = true;
          span.endFrame = span.frames + loud.last + 1;
        }
        span.frames += frames;
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(frames * frameBytes));
      });
  return span;
}

}  // namespace fonora
