// SPDX-License-Identifier: MIT
// The span of sound: each decoded frame compared with the threshold as a 32-bit magnitude.
#include "session/SilenceTrim.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "formats/UVxWaveFormat.h"
#include "platform/rtl/SysUtils.h"
#include "session/DecodedSound.h"

namespace fonora {

SoundSpan FindSoundSpan(TVxTStream* Source, double ThresholdDbfs) {
  const auto threshold = int64_t(std::pow(10.0, ThresholdDbfs / 20) * 2147483648.0);
  SoundSpan span;
  bool found = false;
  uint16_t bits = 0;
  uint32_t sampleBytes = 0, frameBytes = 0;
  std::vector<uint8_t> pending;
  ReadDecodedSound(
      Source,
      [&](TVxWaveFormat& Pcm) {
        bits = Pcm.BitsPerSample();
        sampleBytes = bits / 8;
        frameBytes = Pcm.BlockAlign();
        span.rate = Pcm.SamplesPerSec();
        if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || frameBytes == 0)
          throw Exception("the recording cannot be decoded to find its silence");
      },
      [&](const uint8_t* Data, int32_t Bytes) {
        pending.insert(pending.end(), Data, Data + Bytes);
        const size_t whole = pending.size() - pending.size() % frameBytes;
        for (size_t off = 0; off < whole; off += frameBytes, span.frames++) {
          bool loud = false;
          for (uint32_t s = 0; s < frameBytes && !loud; s += sampleBytes)
            loud = std::llabs(int64_t(PcmSample32(&pending[off + s], bits))) > threshold;
          if (!loud) continue;
          if (!found) span.firstFrame = span.frames;
          found = true;
          span.endFrame = span.frames + 1;
        }
        pending.erase(pending.begin(), pending.begin() + ptrdiff_t(whole));
      });
  return span;
}

}  // namespace fonora
