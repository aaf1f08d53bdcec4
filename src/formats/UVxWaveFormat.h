// SPDX-License-Identifier: MIT
// The wave format record: a WAVEFORMATEX-shaped record of variable length, kept as a byte
// buffer (little-endian, unpadded) together with a flag word that says which fields hold
// values; and the content of a WAVE "fact" chunk.
//
// Record layout: 0 FormatTag u16 | 2 Channels u16 | 4 SamplesPerSec u32 | 8 AvgBytesPerSec
// u32 | 12 BlockAlign u16 | 14 BitsPerSample u16 | 16 extra-byte count u16 | 18 extra bytes.
// The PCM form (tag 1) is the first 16 bytes.
//
// Every failure here (an unknown field read, an incomplete record validated) raises
// fonora::Exception with an empty message and leaves the record unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "formats/UVxFormat.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// Bits of TVxWaveFormat::KnownFields. The four basic bits, shifted left by 16, are the codec
// manager's suggestion and enumeration restriction flags for those fields.
enum : uint32_t {
  wfFormatTag = 1,
  wfChannels = 2,
  wfSamplesPerSec = 4,
  wfBitsPerSample = 8,
  wfAvgBytesPerSec = 16,
  wfBlockAlign = 32,
  wfExtra = 64,
};
// The basic fields, the derived ones, and the complete sets of a PCM and another record.
constexpr uint32_t wfBasic = 15;
constexpr uint32_t wfDerived = 112;
constexpr uint32_t wfCompletePCM = 63;
constexpr uint32_t wfComplete = 127;

class FONORA_API TVxWaveFormat : public TVxFormat {
 public:
  // Buffer size of CreateDefault and of the parameterless constructor.
  static constexpr int32_t kDefaultSize = 20;
  // No buffer is smaller than the fixed part of the record (up to the extra-byte count), so
  // the fixed fields can always be read and written in place.
  static constexpr int32_t kMinimumSize = 18;

  // A record of kDefaultSize bytes with nothing known.
  TVxWaveFormat();
  // A record of Size bytes (at least kMinimumSize), zeroed, with nothing known.
  explicit TVxWaveFormat(int32_t Size);
  ~TVxWaveFormat() override;

  static std::unique_ptr<TVxWaveFormat> CreateDefault();
  // A record as large as the largest format of any installed codec; raises (empty message)
  // when the codec manager does not answer.
  static std::unique_ptr<TVxWaveFormat> CreateMax();
  // PCM with the four basic fields set (KnownFields 15); the derived fields come with the
  // first validation.
  static std::unique_ptr<TVxWaveFormat> CreatePCM(uint32_t SamplesPerSec, uint16_t BitsPerSample,
                                                  uint16_t Channels);
  static std::unique_ptr<TVxWaveFormat> CreatePCM16(uint32_t SamplesPerSec, uint16_t Channels);
  // 22050 Hz, 16 bits, mono.
  static std::unique_ptr<TVxWaveFormat> CreatePCMDefault();
  // A new record of Count bytes read from Stream and marked complete; nullptr when the stream
  // delivers fewer bytes, when Count is too short to hold the fixed fields of the record it
  // starts (16 bytes for PCM, 14 otherwise), or when the record's extra-byte count runs past
  // the Count bytes. A record that ends before its extra-byte count has no extra bytes. The
  // stream's own failures pass through. No record is longer than 18 + 65535 bytes: of a larger
  // Count only that much is kept, and the rest is read past.
  static std::unique_ptr<TVxWaveFormat> LoadFromStream(TStream* Stream, int32_t Count);

  // nullptr: nothing known (the bytes stay). A TVxWaveFormat: its bytes and KnownFields (the
  // buffer grows to its size, never shrinks). Anything else: the source's AssignTo.
  void Assign(TPersistent* Source) override;
  // Grows the buffer to NewSize bytes, keeping the old bytes and zeroing the new ones; a size
  // not above Size does nothing.
  void EnsureSize(int32_t NewSize);
  void EnsureMaxSize();
  // Stored size of a raw record: 16 for PCM, else 18 + its extra-byte count. The record must
  // hold at least 18 bytes, or 16 when it is PCM.
  static int32_t RecordSize(const void* Record);
  // Validate, then the stored size of this record.
  int32_t ByteCount();
  // The bytes of Milliseconds of sound, truncated: AvgBytesPerSec x Milliseconds / 1000.
  // Raises when the byte rate is not known yet or the result does not fit 32 bits signed.
  int32_t MSToBytes(int32_t Milliseconds);
  // Declares the whole record known after it was filled from outside: 63 for PCM, else 127.
  void MarkComplete();
  // Forgets the derived fields and the extra part.
  void ClearDerived();
  bool IsDefined() const;
  // Complete (deriving block alignment and byte rate of PCM in place when the basic fields
  // are known) and not reaching past the buffer.
  bool IsValid();
  void Validate();
  // False when a basic field known to both records differs.
  bool Matches(const TVxWaveFormat& Other) const;
  // Validate, then write ByteCount bytes; true when all of them were written.
  bool SaveToStream(TStream* Stream);

  // Basic fields: readable only while known; each setter marks its field known and forgets
  // the derived ones.
  uint16_t FormatTag() const;
  void SetFormatTag(uint16_t Value);
  uint16_t Channels() const;
  void SetChannels(uint16_t Value);
  uint32_t SamplesPerSec() const;
  void SetSamplesPerSec(uint32_t Value);
  uint16_t BitsPerSample() const;
  void SetBitsPerSample(uint16_t Value);
  // Derived fields: validated (and so derived for PCM) before they are read.
  uint32_t AvgBytesPerSec();
  uint16_t BlockAlign();

  // The record as the devices and the codec manager take it, Size() bytes.
  uint8_t* Data() { return fData.get(); }
  const uint8_t* Data() const { return fData.get(); }
  int32_t Size() const { return fSize; }
  uint32_t KnownFields() const { return fKnownFields; }

 private:
  void CheckKnown(uint32_t Bit) const;

  int32_t fSize = 0;
  std::unique_ptr<uint8_t[]> fData;
  uint32_t fKnownFields = 0;
};

// Why a complete record (read from a file, say) cannot describe sound, or "" when it can: no
// channels, a sample rate outside 1 Hz to 10 MHz, or a PCM record with 0 bits per sample, byte
// rate or block alignment (coded formats may leave their rates to the codec). The record
// itself stays as it is.
FONORA_API std::string InvalidFormatReason(const TVxWaveFormat& Format);

// The sample count of a WAVE "fact" chunk; 0 means "not set". Stored as 4 bytes,
// little-endian.
class FONORA_API TVxWaveFact : public TPersistent {
 public:
  TVxWaveFact() = default;

  uint32_t SampleLength() const { return fSampleLength; }
  void SetSampleLength(uint32_t Value) { fSampleLength = Value; }
  bool IsDefined() const { return fSampleLength != 0; }
  // Raises (empty message) when not defined.
  void Validate() const;
  // nullptr: not set. A TVxWaveFact: its sample length. Anything else: the source's AssignTo.
  void Assign(TPersistent* Source) override;
  // Validate, then write the 4 bytes; true when all 4 were written.
  bool SaveToStream(TStream* Stream);
  // Reads the first 4 bytes of a chunk of Count bytes (note: count first). nullptr when Count
  // is below 4 (nothing is read) or fewer than 4 bytes arrive.
  static std::unique_ptr<TVxWaveFact> LoadFromStream(int32_t Count, TStream* Stream);

 private:
  uint32_t fSampleLength = 0;
};

}  // namespace fonora
