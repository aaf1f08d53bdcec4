// SPDX-License-Identifier: MIT
// Shared definitions of the platform audio services (devices, codec manager, RIFF files):
// result codes, format tags, and little-endian access to wave format records.
//
// A wave format record is a byte buffer laid out as WAVEFORMATEX (little-endian, unpadded):
//   0 FormatTag u16 | 2 Channels u16 | 4 SamplesPerSec u32 | 8 AvgBytesPerSec u32 |
//  12 BlockAlign u16 | 14 BitsPerSample u16 | 16 extra-byte count u16 | 18 extra bytes
// The PCM form (tag 1) ends after BitsPerSample (16 bytes). The platform calls take such
// records as byte pointers and never copy host structs over them.
#pragma once

#include <cstdint>
#include <cstring>

namespace fonora {

using MMRESULT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using UINT = uint32_t;
// Message parameters: WPARAM unsigned, LPARAM signed, both pointer-sized, so that either can
// carry an address.
using WPARAM = uintptr_t;
using LPARAM = intptr_t;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_NOTENABLED = 3;
constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_NOTSUPPORTED = 8;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;
constexpr MMRESULT ACMERR_NOTPOSSIBLE = 512;
constexpr MMRESULT ACMERR_BUSY = 513;
constexpr MMRESULT ACMERR_UNPREPARED = 514;
constexpr MMRESULT ACMERR_CANCELED = 515;

constexpr uint16_t WAVE_FORMAT_PCM = 0x0001;
constexpr uint16_t WAVE_FORMAT_ADPCM = 0x0002;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr uint16_t WAVE_FORMAT_ALAW = 0x0006;
constexpr uint16_t WAVE_FORMAT_MULAW = 0x0007;
constexpr uint16_t WAVE_FORMAT_IMA_ADPCM = 0x0011;
constexpr uint16_t WAVE_FORMAT_GSM610 = 0x0031;
constexpr uint16_t WAVE_FORMAT_MPEGLAYER3 = 0x0055;
// FLAC frames inside WAVE, as FFmpeg reads and writes them.
constexpr uint16_t WAVE_FORMAT_FLAC = 0xF1AC;
// The extensible record: valid bits, channel mask and a sub-format GUID follow the fixed part.
constexpr uint16_t WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Size of the fixed part of a non-PCM record (up to and including the extra-byte count).
constexpr uint32_t kWaveFormatExSize = 18;
// Size of the PCM form.
constexpr uint32_t kPcmWaveFormatSize = 16;

inline uint16_t GetLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void PutLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}

// Field access on a wave format record. The caller guarantees the bytes exist (at least
// 16, and 18 plus the extra count for ExtraSize/Extra).
namespace wfx {
inline uint16_t FormatTag(const void* r) { return GetLE16(static_cast<const uint8_t*>(r) + 0); }
inline uint16_t Channels(const void* r) { return GetLE16(static_cast<const uint8_t*>(r) + 2); }
inline uint32_t SamplesPerSec(const void* r) { return GetLE32(static_cast<const uint8_t*>(r) + 4); }
inline uint32_t AvgBytesPerSec(const void* r) {
  return GetLE32(static_cast<const uint8_t*>(r) + 8);
}
inline uint16_t BlockAlign(const void* r) { return GetLE16(static_cast<const uint8_t*>(r) + 12); }
inline uint16_t BitsPerSample(const void* r) {
  return GetLE16(static_cast<const uint8_t*>(r) + 14);
}
inline uint16_t ExtraSize(const void* r) { return GetLE16(static_cast<const uint8_t*>(r) + 16); }
inline const uint8_t* Extra(const void* r) { return static_cast<const uint8_t*>(r) + 18; }
inline void SetFormatTag(void* r, uint16_t v) { PutLE16(static_cast<uint8_t*>(r) + 0, v); }
inline void SetChannels(void* r, uint16_t v) { PutLE16(static_cast<uint8_t*>(r) + 2, v); }
inline void SetSamplesPerSec(void* r, uint32_t v) { PutLE32(static_cast<uint8_t*>(r) + 4, v); }
inline void SetAvgBytesPerSec(void* r, uint32_t v) { PutLE32(static_cast<uint8_t*>(r) + 8, v); }
inline void SetBlockAlign(void* r, uint16_t v) { PutLE16(static_cast<uint8_t*>(r) + 12, v); }
inline void SetBitsPerSample(void* r, uint16_t v) { PutLE16(static_cast<uint8_t*>(r) + 14, v); }
inline void SetExtraSize(void* r, uint16_t v) { PutLE16(static_cast<uint8_t*>(r) + 16, v); }
inline uint8_t* Extra(void* r) { return static_cast<uint8_t*>(r) + 18; }
// Stored size: 16 for PCM, else 18 + the extra-byte count.
inline uint32_t RecordSize(const void* r) {
  return FormatTag(r) == WAVE_FORMAT_PCM ? kPcmWaveFormatSize : kWaveFormatExSize + ExtraSize(r);
}
}  // namespace wfx

}  // namespace fonora
