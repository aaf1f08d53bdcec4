// SPDX-License-Identifier: MIT
// The level meter: one pass over each buffer for its peaks, published through relaxed atomics
// (a meter needs the latest values, not an order between them); a frame split between two
// buffers is put together before it is metered.
#include "devices/TVxLevelMeter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace fonora {

// Turns a stream of PCM bytes into a position and one peak per channel, and finds the loud part of
// a piece of sound. Update counts the bytes, completes a frame left over in fPartial, meters the
// whole frames and keeps the remainder for the next call. Metering and FindLoudFrames both choose
// a template by sample width and share Magnitude, so their levels are on one scale, with 2^31 as
// full scale. SetFormat restarts the count and drops any partial frame; its plain fields are not
// synchronised, so it must not overlap Update.
void TVxLevelMeter::SetFormat(uint16_t Channels, uint16_t BitsPerSample, uint32_t AvgBytesPerSec) {
  fChannels = Channels;
  fBits = BitsPerSample;
  fAvgBytesPerSec = AvgBytesPerSec;
  fBytes.store(0, std::memory_order_relaxed);
  fPartialBytes = 0;
  for (auto& p : fPeaks) p.store(0, std::memory_order_relaxed);
}

namespace {

// The magnitude of one sample as a fraction of full scale, from its little-endian bytes.
template <int Bits>
uint32_t Magnitude(const uint8_t* P) {
  // Silence is 128: byte 0 gives 128 << 24 = 0x80000000, full scale, and byte 255 gives 127 << 24.
  if constexpr (Bits == 8) return uint32_t(std::abs(int(P[0]) - 128)) << 24;  // unsigned
  // The absolute value is taken as int, where 32768 fits; -32768 thus becomes 0x80000000.
  if constexpr (Bits == 16) return uint32_t(std::abs(int(int16_t(P[0] | P[1] << 8)))) << 16;
  if constexpr (Bits == 24) {
    // The three bytes go into the top of the word, so the sign bit lands in bit 31 without a
    // separate sign extension.
    const int32_t v = int32_t(uint32_t(P[0]) << 8 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 24);
    // The magnitude of INT32_MIN does not fit an int32_t, so std::abs would be undefined for it.
    return v == INT32_MIN ? 0x80000000u : uint32_t(std::abs(v));
  }
  if constexpr (Bits == 32) {
    const int32_t v =
        int32_t(P[0] | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 | uint32_t(P[3]) << 24);
    return v == INT32_MIN ? 0x80000000u : uint32_t(std::abs(v));
  }
}

template <int Bits>
void Peaks(const uint8_t* D, uint32_t Frames, int Channels, int Metered, uint32_t* Peak) {
  constexpr int kBytes = Bits / 8;
  // D steps over all channels of a frame, also those beyond Metered that are not read.
  for (uint32_t f = 0; f < Frames; f++, D += ptrdiff_t{Channels} * kBytes)
    for (int c = 0; c < Metered; c++)
      Peak[c] = std::max(Peak[c], Magnitude<Bits>(D + ptrdiff_t{c} * kBytes));
}

// The peaks of Frames whole frames at D, raised into Peak.
void FramePeaks(uint16_t Bits, const uint8_t* D, uint32_t Frames, int Channels, int Metered,
                uint32_t* Peak) {
  switch (Bits) {
    case 8:
      return Peaks<8>(D, Frames, Channels, Metered, Peak);
    case 16:
      return Peaks<16>(D, Frames, Channels, Metered, Peak);
    case 24:
      return Peaks<24>(D, Frames, Channels, Metered, Peak);
    case 32:
      return Peaks<32>(D, Frames, Channels, Metered, Peak);
    default:
      return;
  }
}

template <int Bits>
TVxLoudFrames Loud(const uint8_t* D, int64_t Frames, int Channels, uint32_t Threshold) {
  constexpr int kBytes = Bits / 8;
  const ptrdiff_t frameBytes = ptrdiff_t{Channels} * kBytes;
  auto loud = [&](int64_t F) {
    const uint8_t* p = D + F * frameBytes;
    // Looks at every channel, not just the metered ones. The comparison is strict: with a
    // threshold of 0x80000000 no frame is loud.
    for (int c = 0; c < Channels; c++)
      if (Magnitude<Bits>(p + ptrdiff_t{c} * kBytes) > Threshold) return true;
    return false;
  };
  TVxLoudFrames r;
  for (int64_t f = 0; f < Frames && r.first < 0; f++)
    if (loud(f)) r.first = f;
  // Runs only when a first frame was found, and stops there at the latest. With frames 3 and 7 of
  // 10 loud, the passes read 0 to 3 and 9 down to 7, never the middle.
  for (int64_t f = Frames - 1; f >= r.first && r.first >= 0 && r.last < 0; f--)
    if (loud(f)) r.last = f;
  return r;
}

}  // namespace

uint32_t LevelMagnitude(double Dbfs) {
  // Amplitude decibels: -20 gives 0.1 of 2^31, truncated to 214748364.
  const double m = std::pow(10.0, std::min(Dbfs, 0.0) / 20) * 2147483648.0;
  return m >= 2147483648.0 ? 0x80000000u : uint32_t(m);
}

TVxLoudFrames FindLoudFrames(const void* Data, int64_t Frames, uint16_t Channels, uint16_t Bits,
                             uint32_t Threshold) {
  const auto* d = static_cast<const uint8_t*>(Data);
  if (!d || Frames <= 0 || Channels == 0) return {};
  switch (Bits) {
    case 8:
      return Loud<8>(d, Frames, Channels, Threshold);
    case 16:
      return Loud<16>(d, Frames, Channels, Threshold);
    case 24:
      return Loud<24>(d, Frames, Channels, Threshold);
    case 32:
      return Loud<32>(d, Frames, Channels, Threshold);
    default:
      return {};
  }
}

void TVxLevelMeter::Update(const void* Data, uint32_t Count) {
  // Counted before the format is checked, so the position advances even when no peaks can be
  // taken.
  fBytes.fetch_add(Count, std::memory_order_relaxed);
  const uint32_t frameBytes = uint32_t(fChannels) * (fBits / 8);
  const bool known = fBits == 8 || fBits == 16 || fBits == 24 || fBits == 32;
  // A frame larger than fPartial is refused here, which keeps both copies below within the array.
  if (frameBytes == 0 || frameBytes > fPartial.size() || !known || !Data) return;
  const int metered = std::min<int>(fChannels, kMaxChannels);
  // Starts from zero on each call, so a published peak can fall as well as rise.
  uint32_t peak[kMaxChannels] = {};
  bool any = false;
  const auto* d = static_cast<const uint8_t*>(Data);
  // First the frame the last buffer ended inside, completed from this one's first bytes.
  if (fPartialBytes > 0) {
    // With 6-byte frames, 4 bytes held and 10 arriving, 2 complete the frame; the other 8 give one
    // whole frame and 2 bytes to keep.
    const uint32_t take = std::min(frameBytes - fPartialBytes, Count);
    std::copy(d, d + take, fPartial.data() + fPartialBytes);
    fPartialBytes += take;
    d += take;
    Count -= take;
    if (fPartialBytes < frameBytes) return;
    FramePeaks(fBits, fPartial.data(), 1, fChannels, metered, peak);
    fPartialBytes = 0;
    any = true;
  }
  const uint32_t frames = Count / frameBytes;
  FramePeaks(fBits, d, frames, fChannels, metered, peak);
  any = any || frames > 0;
  // The start of a frame the next buffer completes.
  fPartialBytes = Count - frames * frameBytes;
  // fPartial is free by now: it was empty, or its frame has just been metered.
  std::copy(d + size_t(frames) * frameBytes, d + Count, fPartial.data());
  if (!any) return;
  for (int c = 0; c < metered; c++)
    fPeaks[c].store(std::min(1.0f, float(double(peak[c]) / 2147483648.0)),
                    std::memory_order_relaxed);
}

int64_t TVxLevelMeter::PositionMS() const {
  // Multiplies before dividing to keep the milliseconds: 88200 bytes at 176400 per second give
  // 500. A rate of zero gives 0, not a division by zero.
  return fAvgBytesPerSec ? Bytes() * 1000 / fAvgBytesPerSec : 0;
}

float TVxLevelMeter::PeakLevel(int Channel) const {
  if (Channel < 0 || Channel >= std::min<int>(fChannels, kMaxChannels)) return 0;
  return fPeaks[Channel].load(std::memory_order_relaxed);
}

}  // namespace fonora
