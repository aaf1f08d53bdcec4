// What a level meter reads from a device thread: the position (bytes recorded or played so far,
// as time) and the peak level per channel of the last buffer. The device thread updates it once
// per buffer; any thread (the main thread's meter) reads it at any time without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace fonora {

class TVxLevelMeter {
 public:
  // Channels beyond this are not metered.
  static constexpr int kMaxChannels = 8;

  // The PCM layout of the buffers; set before the device starts.
  void SetFormat(uint16_t Channels, uint16_t BitsPerSample, uint32_t AvgBytesPerSec);
  // Accounts for Count more bytes and takes the peaks of Data (Count bytes of whole frames;
  // a partial frame at the end is not metered). Device thread only.
  void Update(const void* Data, uint32_t Count);

  // Bytes accounted so far, as milliseconds of sound.
  int64_t PositionMS() const;
  int64_t Bytes() const { return fBytes.load(std::memory_order_relaxed); }
  // The peak of the last buffer on Channel (0-based), 0..1 of full scale; 0 for a channel the
  // format does not have.
  float PeakLevel(int Channel) const;

 private:
  std::atomic<int64_t> fBytes{0};
  std::array<std::atomic<float>, kMaxChannels> fPeaks{};
  uint16_t fChannels = 0;
  uint16_t fBits = 0;
  uint32_t fAvgBytesPerSec = 0;
};

}  // namespace fonora
