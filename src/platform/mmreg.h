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

inline uint16_t GetLE16(const void* P) {
  const auto* b = static_cast<const uint8_t*>(P);
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
inline uint32_t GetLE32(const void* P) {
  const auto* b = static_cast<const uint8_t*>(P);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline void PutLE16(void* P, uint16_t V) {
  auto* b = static_cast<uint8_t*>(P);
  b[0] = uint8_t(V);
  b[1] = uint8_t(V >> 8);
}
inline void PutLE32(void* P, uint32_t V) {
  auto* b = static_cast<uint8_t*>(P);
  b[0] = uint8_t(V);
  b[1] = uint8_t(V >> 8);
  b[2] = uint8_t(V >> 16);
  b[3] = uint8_t(V >> 24);
}

// Field access on a wave format record. The caller guarantees the bytes exist (at least
// 16, and 18 plus the extra count for ExtraSize/Extra).
namespace wfx {
inline uint16_t FormatTag(const void* R) { return GetLE16(static_cast<const uint8_t*>(R) + 0); }
inline uint16_t Channels(const void* R) { return GetLE16(static_cast<const uint8_t*>(R) + 2); }
inline uint32_t SamplesPerSec(const void* R) { return GetLE32(static_cast<const uint8_t*>(R) + 4); }
inline uint32_t AvgBytesPerSec(const void* R) {
  return GetLE32(static_cast<const uint8_t*>(R) + 8);
}
inline uint16_t BlockAlign(const void* R) { return GetLE16(static_cast<const uint8_t*>(R) + 12); }
inline uint16_t BitsPerSample(const void* R) {
  return GetLE16(static_cast<const uint8_t*>(R) + 14);
}
inline uint16_t ExtraSize(const void* R) { return GetLE16(static_cast<const uint8_t*>(R) + 16); }
inline const uint8_t* Extra(const void* R) { return static_cast<const uint8_t*>(R) + 18; }
inline void SetFormatTag(void* R, uint16_t V) { PutLE16(static_cast<uint8_t*>(R) + 0, V); }
inline void SetChannels(void* R, uint16_t V) { PutLE16(static_cast<uint8_t*>(R) + 2, V); }
inline void SetSamplesPerSec(void* R, uint32_t V) { PutLE32(static_cast<uint8_t*>(R) + 4, V); }
inline void SetAvgBytesPerSec(void* R, uint32_t V) { PutLE32(static_cast<uint8_t*>(R) + 8, V); }
inline void SetBlockAlign(void* R, uint16_t V) { PutLE16(static_cast<uint8_t*>(R) + 12, V); }
inline void SetBitsPerSample(void* R, uint16_t V) { PutLE16(static_cast<uint8_t*>(R) + 14, V); }
inline void SetExtraSize(void* R, uint16_t V) { PutLE16(static_cast<uint8_t*>(R) + 16, V); }
inline uint8_t* Extra(void* R) { return static_cast<uint8_t*>(R) + 18; }
// Stored size: 16 for PCM, else 18 + the extra-byte count.
inline uint32_t RecordSize(const void* R) {
  return FormatTag(R) == WAVE_FORMAT_PCM ? kPcmWaveFormatSize : kWaveFormatExSize + ExtraSize(R);
}
}  // namespace wfx

}  // namespace fonora
