// The level meter: one pass over each buffer for its peaks, published through relaxed atomics
// (a meter needs the latest values, not an order between them).
#include "devices/TVxLevelMeter.h"

#include <algorithm>
#include <cstdlib>

namespace fonora {

void TVxLevelMeter::SetFormat(uint16_t Channels, uint16_t BitsPerSample, uint32_t AvgBytesPerSec) {
  fChannels = Channels;
  fBits = BitsPerSample;
  fAvgBytesPerSec = AvgBytesPerSec;
  fBytes.store(0, std::memory_order_relaxed);
  for (auto& p : fPeaks) p.store(0, std::memory_order_relaxed);
}

namespace {

// The magnitude of one sample as a fraction of full scale, from its little-endian bytes.
template <int Bits>
uint32_t Magnitude(const uint8_t* p) {
  if constexpr (Bits == 8) return uint32_t(std::abs(int(p[0]) - 128)) << 24;  // unsigned
  if constexpr (Bits == 16) return uint32_t(std::abs(int(int16_t(p[0] | p[1] << 8)))) << 16;
  if constexpr (Bits == 24) {
    const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
    return v == INT32_MIN ? 0x80000000u : uint32_t(std::abs(v));
  }
  if constexpr (Bits == 32) {
    const int32_t v =
        int32_t(p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    return v == INT32_MIN ? 0x80000000u : uint32_t(std::abs(v));
  }
}

template <int Bits>
void Peaks(const uint8_t* d, uint32_t frames, int channels, int metered, uint32_t* peak) {
  constexpr int kBytes = Bits / 8;
  for (uint32_t f = 0; f < frames; f++, d += ptrdiff_t{channels} * kBytes)
    for (int c = 0; c < metered; c++)
      peak[c] = std::max(peak[c], Magnitude<Bits>(d + ptrdiff_t{c} * kBytes));
}

}  // namespace

void TVxLevelMeter::Update(const void* Data, uint32_t Count) {
  fBytes.fetch_add(Count, std::memory_order_relaxed);
  const uint32_t frameBytes = uint32_t(fChannels) * (fBits / 8);
  if (frameBytes == 0 || !Data) return;
  const int metered = std::min<int>(fChannels, kMaxChannels);
  uint32_t peak[kMaxChannels] = {};
  const auto* d = static_cast<const uint8_t*>(Data);
  const uint32_t frames = Count / frameBytes;
  switch (fBits) {
    case 8:
      Peaks<8>(d, frames, fChannels, metered, peak);
      break;
    case 16:
      Peaks<16>(d, frames, fChannels, metered, peak);
      break;
    case 24:
      Peaks<24>(d, frames, fChannels, metered, peak);
      break;
    case 32:
      Peaks<32>(d, frames, fChannels, metered, peak);
      break;
    default:
      return;
  }
  for (int c = 0; c < metered; c++)
    fPeaks[c].store(std::min(1.0f, float(double(peak[c]) / 2147483648.0)),
                    std::memory_order_relaxed);
}

int64_t TVxLevelMeter::PositionMS() const {
  return fAvgBytesPerSec ? Bytes() * 1000 / fAvgBytesPerSec : 0;
}

float TVxLevelMeter::PeakLevel(int Channel) const {
  if (Channel < 0 || Channel >= std::min<int>(fChannels, kMaxChannels)) return 0;
  return fPeaks[Channel].load(std::memory_order_relaxed);
}

}  // namespace fonora
