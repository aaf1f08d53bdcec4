// The span of sound: each decoded frame compared with the threshold as a 32-bit magnitude.
#include "session/SilenceTrim.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {

// A little-endian sample as a magnitude of the 32-bit full scale.
int64_t Magnitude(const uint8_t* p, uint16_t bits) {
  int32_t v = 0;
  switch (bits) {
    case 8:
      v = int32_t(uint32_t(int32_t(p[0]) - 128) << 24);
      break;
    case 16:
      v = int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 24);
      break;
    case 24:
      v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
      break;
    default:
      v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                  uint32_t(p[3]) << 24);
  }
  return std::llabs(int64_t(v));
}

}  // namespace

SoundSpan FindSoundSpan(TVxTStream* Source, double ThresholdDbfs) {
  TVxWaveStreamFactory factory;
  std::unique_ptr<TVxWaveFormat> pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  factory.SetTargetFormat(pcm.get());
  RVxChain chain = factory.CreateReadChain(Source);
  if (!chain.Stream || !chain.Format)
    throw Exception("the recording cannot be decoded to find its silence");
  const uint16_t bits = chain.Format->BitsPerSample();
  const uint32_t sampleBytes = bits / 8;
  const uint32_t frameBytes = chain.Format->BlockAlign();
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || frameBytes == 0)
    throw Exception("the recording cannot be decoded to find its silence");
  const auto threshold = int64_t(std::pow(10.0, ThresholdDbfs / 20) * 2147483648.0);
  SoundSpan span;
  span.rate = chain.Format->SamplesPerSec();
  bool found = false;
  std::vector<uint8_t> buffer(1 << 16), pending;
  for (;;) {
    const int32_t n = chain.Stream->Read(MakeMemBlockAt(buffer.data(), int32_t(buffer.size())));
    if (n < 0) throw Exception("reading or decoding the recording failed");
    if (n == 0) break;
    pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
    const size_t whole = pending.size() - pending.size() % frameBytes;
    for (size_t off = 0; off < whole; off += frameBytes, span.frames++) {
      bool loud = false;
      for (uint32_t s = 0; s < frameBytes && !loud; s += sampleBytes)
        loud = Magnitude(&pending[off + s], bits) > threshold;
      if (!loud) continue;
      if (!found) span.firstFrame = span.frames;
      found = true;
      span.endFrame = span.frames + 1;
    }
    pending.erase(pending.begin(), pending.begin() + ptrdiff_t(whole));
  }
  return span;
}

}  // namespace fonora
