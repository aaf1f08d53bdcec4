// SPDX-License-Identifier: MIT
// Helpers shared by the codec drivers: names, record building, the block coders over libavcodec
// encoders and decoders, the sample converter over the Resampler and the output queue of
// stateful converters. The classes drivers derive from are in acm/AcmDriverBases.h.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acm/AcmDriver.h"
#include "acm/AvCoder.h"
#include "acm/Resampler.h"

namespace fonora::acm {

constexpr uint32_t kMinRate = 8000;
constexpr uint32_t kMaxRate = 96000;
// The layouts plain-sample drivers read: rates sound hardware and editors use (the Resampler
// converts between any two) and up to eight channels.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 768000;
constexpr uint16_t kMaxSampleChannels = 8;

// "44,100" for 44100.
std::string GroupedNumber(uint32_t n);
// "Mono", "Stereo".
std::string ChannelsName(uint16_t channels);
// "44,100 Hz, 16 Bit, Stereo"; a zero bit count is left out: "8,000 Hz, Mono".
std::string StandardFormatName(const uint8_t* wfx);

// A full record (18 bytes plus extra) with the given fields.
AcmRecord MakeRecord(uint16_t tag, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                     uint16_t blockAlign, uint16_t bits, const std::vector<uint8_t>& extra = {});
AcmRecord MakePcmRecord(uint32_t rate, uint16_t bits, uint16_t channels);

// True when wfx is 16-bit PCM with the given rate and channels.
bool IsPcm16(const uint8_t* wfx, uint16_t channels, uint32_t rate);
// True when the restriction allows the value.
inline bool Allows(const AcmRestriction& r, DWORD flag, uint32_t have, uint32_t want) {
  return !(r.flags & flag) || have == want;
}

// A block codec through libavcodec, stateless between blocks: PCM frames in whole blocks
// of samplesPerBlock are encoded to blocks of blockAlign bytes, and back.
std::unique_ptr<AcmConverter> MakeBlockEncoder(const AvCoderSetup& s);
std::unique_ptr<AcmConverter> MakeBlockDecoder(const AvCoderSetup& s);

// The sample layout of a valid PCM record.
SampleLayout PcmLayout(const uint8_t* pcm);
// A converter between two sample layouts through the Resampler: whole sample frames in, the
// delay line flushed at the end; nullptr when the Resampler refuses the pair.
std::unique_ptr<AcmConverter> MakeSampleConverter(const SampleLayout& in, const SampleLayout& out);

// Output a stateful converter has made but not yet handed out: bytes appended at the back
// and taken from the front. Its memory is reserved once and grows only when a stream holds
// more than its nominal rate.
class ByteQueue {
 public:
  explicit ByteQueue(size_t reserve) { fData.resize(reserve); }
  size_t Size() const { return fTail - fHead; }
  // Room for n more bytes at the back; the pointer stays valid until the next call.
  uint8_t* Reserve(size_t n);
  void Commit(size_t n) { fTail += n; }
  // Moves up to room bytes to out; returns how many.
  uint32_t Take(uint8_t* out, uint32_t room);
  void Clear() { fHead = fTail = 0; }

 private:
  std::vector<uint8_t> fData;
  size_t fHead = 0, fTail = 0;
};

}  // namespace fonora::acm
