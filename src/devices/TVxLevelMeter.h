// SPDX-License-Identifier: MIT
// What a level meter reads from a device thread: the position (bytes recorded or played so far,
// as time) and the peak level per channel of the last buffer. The device thread updates it once
// per buffer; any thread (the main thread's meter) reads it at any time without a lock.
//
// Buffers need not hold whole frames: a device fills a buffer of an odd size to the byte, so the
// next one starts inside a sample. The bytes of a frame a buffer ends inside are kept and
// metered with the next buffer's first bytes, so that every sample is read whole and on its own
// channel.
//
// The same reading of a sample's magnitude answers where sound is: the first and last frame of
// a piece whose level passes a threshold, for the start on sound and the trim of silence.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace fonora {

// The magnitude (of a full scale of 2^31) a level of Dbfs dBFS stands for; 0 dBFS and above give
// full scale.
uint32_t LevelMagnitude(double Dbfs);

// The first and the last of Frames whole frames at Data (Channels little-endian samples of 8
// (unsigned), 16, 24 or 32 bits each) in which some sample's magnitude passes Threshold; -1 both
// when none does, or for another sample width.
struct TVxLoudFrames {
  int64_t first = -1;
  int64_t last = -1;
};
TVxLoudFrames FindLoudFrames(const void* Data, int64_t Frames, uint16_t Channels, uint16_t Bits,
                             uint32_t Threshold);

class TVxLevelMeter {
 public:
  // Channels beyond this are not metered.
  static constexpr int kMaxChannels = 8;

  // The PCM layout of the buffers; set before the device starts.
  void SetFormat(uint16_t Channels, uint16_t BitsPerSample, uint32_t AvgBytesPerSec);
  // Accounts for Count more bytes and takes the peaks of Data: Count bytes continuing the byte
  // stream of the earlier calls, of any length. A frame split across two calls is metered with
  // the second; a call that completes no frame leaves the peaks as they were. Device thread
  // only.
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
  // The first bytes of a frame the last buffer ended inside (the device layer opens at most 32
  // channels of at most 4 bytes).
  std::array<uint8_t, size_t{32} * 4> fPartial{};
  uint32_t fPartialBytes = 0;
  uint16_t fChannels = 0;
  uint16_t fBits = 0;
  uint32_t fAvgBytesPerSec = 0;
};

}  // namespace fonora
