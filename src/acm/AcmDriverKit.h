// Pieces shared by the codec drivers: record building, names, the common rules of codec
// drivers (a codec converts between its format and 16-bit PCM of the same layout), the base
// of drivers of plain samples in wider forms (float, extensible), converters over libavcodec
// encoders and decoders, and the sample converter over the Resampler.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "acm/Acm.h"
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

// A codec driver: everything but PCM. Suggests and opens only between its format and
// 16-bit PCM of the same rate and channels.
class CodecDriver : public AcmDriver {
 public:
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override;
  std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const override;

 protected:
  // The bits per sample its records carry (4, 8, or 0 when not meaningful).
  virtual uint16_t CodecBits() const = 0;
  // A complete record of this codec for the layout, or false when it has none. hint is the
  // caller's destination record (may be garbage) for a bit rate or block size to keep.
  virtual bool MakeFormat(uint32_t rate, uint16_t channels, const AcmRestriction& r,
                          AcmRecord& out) const = 0;
  virtual std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t* dst) const = 0;
  virtual std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t* src) const = 0;
  // The caller's destination hint copied to hint (MaxFormatSize bytes) when it is a valid
  // record of this codec with the given rate and channels; false otherwise. MakeFormat uses
  // it to keep the hint's bit rate or block size.
  bool HintOfLayout(const AcmRestriction& r, uint32_t rate, uint16_t channels,
                    AcmRecord& hint) const;
};

// A block codec through libavcodec, stateless between blocks: PCM frames in whole blocks
// of samplesPerBlock are encoded to blocks of blockAlign bytes, and back.
std::unique_ptr<AcmConverter> MakeBlockEncoder(const AvCoderSetup& s);
std::unique_ptr<AcmConverter> MakeBlockDecoder(const AvCoderSetup& s);

// A codec driver whose converters are the block coders above, set up from a record of the
// codec.
class BlockCodecDriver : public CodecDriver {
 public:
  // The start of the block that holds the sample frame.
  bool FindStart(const uint8_t* w, uint64_t sample, uint64_t dataBytes, const AcmDataReader& read,
                 AcmStartPoint& point) const override;

 protected:
  // The coder settings for record w; encoding tells the direction (some codecs have
  // different libavcodec names for their encoder and decoder).
  virtual AvCoderSetup Setup(const uint8_t* w, bool encoding) const = 0;
  std::unique_ptr<AcmConverter> OpenEncoder(const uint8_t* dst) const override {
    return MakeBlockEncoder(Setup(dst, true));
  }
  std::unique_ptr<AcmConverter> OpenDecoder(const uint8_t* src) const override {
    return MakeBlockDecoder(Setup(src, false));
  }
};

// An ADPCM codec in the WAVE block layout: 4 bits per sample, mono or stereo, blocks of at
// most 8192 bytes, and extra bytes that follow from the block layout. The standard block
// grows with the rate; a destination hint of the same layout keeps its block size.
class AdpcmDriver : public BlockCodecDriver {
 public:
  uint32_t MaxFormatSize() const override { return kWaveFormatExSize + ExtraBytes(); }
  std::vector<AcmRecord> StandardFormats() const override;
  bool IsValidFormat(const uint8_t* w) const override;

 protected:
  static constexpr uint32_t kMaxBlock = 8192;

  uint16_t CodecBits() const override { return 4; }
  bool MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                  AcmRecord& out) const override;
  AvCoderSetup Setup(const uint8_t* w, bool encoding) const override;

  // The per-codec pieces: libavcodec coder, the size of the extra bytes, the block layout
  // and the extra bytes a record with that many samples per block carries.
  virtual const char* CoderName() const = 0;
  virtual uint16_t ExtraBytes() const = 0;
  virtual bool ValidBlock(uint32_t blockAlign, uint16_t ch) const = 0;
  virtual uint32_t SamplesPerBlock(uint32_t blockAlign, uint16_t ch) const = 0;
  virtual std::vector<uint8_t> Extra(uint32_t samplesPerBlock) const = 0;

 private:
  AcmRecord Make(uint32_t rate, uint16_t ch, uint16_t block) const;
};

// The sample layout of a valid PCM record.
SampleLayout PcmLayout(const uint8_t* pcm);
// A converter between two sample layouts through the Resampler: whole sample frames in, the
// delay line flushed at the end; nullptr when the Resampler refuses the pair.
std::unique_ptr<AcmConverter> MakeSampleConverter(const SampleLayout& in, const SampleLayout& out);

// A driver of plain samples in forms the PCM driver does not take (floating point, the
// extensible record): its formats convert to any PCM format the PCM driver offers, resampled
// and mixed down as needed. Suggested for playback is PCM of at most 24 bits and at most two
// channels, which every sound device takes.
class SampleDriver : public AcmDriver {
 public:
  DWORD Support() const override { return ACMDRIVERDETAILS_SUPPORTF_CODEC; }
  bool IsValidFormat(const uint8_t* w) const override;
  bool PairsWith(const uint8_t* own, const uint8_t* pcm) const override;
  bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const override;
  std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const override;

 protected:
  // The sample layout of a record of this driver and its valid bits per sample; false when
  // the record is not one this driver converts. Reads only as far as the format reaches.
  virtual bool Layout(const uint8_t* w, SampleLayout& l, uint16_t& validBits) const = 0;
  // A record of this driver for encoding PCM of layout pcm that keeps the restriction; false
  // when this driver does not encode.
  virtual bool MakeFormat(const SampleLayout& pcm, const AcmRestriction& r, AcmRecord& out) const {
    return false;
  }
};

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

// The standard drivers, each defined in its own file.
std::unique_ptr<AcmDriver> CreatePcmDriver();
std::unique_ptr<AcmDriver> CreateAlawDriver();
std::unique_ptr<AcmDriver> CreateMulawDriver();
std::unique_ptr<AcmDriver> CreateImaAdpcmDriver();
std::unique_ptr<AcmDriver> CreateMsAdpcmDriver();
std::unique_ptr<AcmDriver> CreateGsm610Driver();
std::unique_ptr<AcmDriver> CreateMp3Driver();
std::unique_ptr<AcmDriver> CreateFloatDriver();
std::unique_ptr<AcmDriver> CreateExtensibleDriver();
std::unique_ptr<AcmDriver> CreateFlacDriver();

}  // namespace fonora::acm
