// SPDX-License-Identifier: MIT
// The classes codec drivers derive from: the codec driver (a codec converts between its format
// and 16-bit PCM of the same layout), the block codec and ADPCM drivers over the block coders,
// and the driver of plain samples in wider forms (float, extensible) over the sample converter.
#pragma once

#include <memory>
#include <vector>

#include "acm/AcmDriverKit.h"

namespace fonora::acm {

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

// A codec driver whose converters are the block coders (MakeBlockEncoder, MakeBlockDecoder),
// set up from a record of the codec.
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

}  // namespace fonora::acm
