// SPDX-License-Identifier: MIT
// The codec driver interface and the driver registry behind the codec manager's calls. A driver
// describes one format tag (names, standard formats, suggestion rules) and opens converters
// between its format and PCM. Only the codec manager and drivers (and tests that add their own)
// use this header; applications use the calls of acm/Acm.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "acm/Acm.h"

namespace fonora {

// The fields a suggestion must keep; a field is free unless its flag is set.
struct AcmRestriction {
  DWORD flags = 0;  // ACM_FORMATSUGGESTF_* bits
  uint16_t formatTag = 0;
  uint16_t channels = 0;
  uint32_t samplesPerSec = 0;
  uint16_t bitsPerSample = 0;
  // The destination record as given, so that a driver may keep a value of it (a bit rate,
  // a block size) that is valid for the suggested format. Never needed to be valid.
  const uint8_t* hint = nullptr;
  uint32_t hintSize = 0;
};

// One open conversion between two formats.
class AcmConverter {
 public:
  virtual ~AcmConverter() = default;
  // The most destination bytes that srcBytes source bytes can produce, including what a
  // final conversion flushes.
  virtual uint32_t DestinationSize(uint32_t srcBytes) const = 0;
  // The source bytes whose conversion always fits into dstBytes (0 when not even one unit).
  virtual uint32_t SourceSize(uint32_t dstBytes) const = 0;
  enum class Mode {
    // Only whole source units (blocks, sample frames) are used; state is kept for more.
    kBlockAlign,
    // All of src is used: a short last block is padded (encoders) or decoded as far as it
    // goes (decoders); a partial sample frame carries no sound and is dropped.
    kAll,
    // As kAll, and then the state is flushed: a resampler's delay line, an encoder's last
    // frames. Called again with no source it hands out what did not fit before; once it
    // hands out nothing, the stream is finished and later data starts a new one.
    kEnd,
  };
  // Converts src into dst, never writing more than dstLen bytes. A nonzero result is a
  // codec error.
  virtual MMRESULT Convert(const uint8_t* src, uint32_t srcLen, uint8_t* dst, uint32_t dstLen,
                           Mode mode, uint32_t& srcUsed, uint32_t& dstUsed) = 0;
};

// A codec driver. Only the tag and the largest format size must be given; a driver that
// describes nothing else offers no formats and converts nothing.
class AcmDriver {
 public:
  virtual ~AcmDriver() = default;
  virtual uint16_t FormatTag() const = 0;
  // The largest format record this driver produces or accepts, in bytes.
  virtual uint32_t MaxFormatSize() const = 0;
  // The tag's display name, e.g. "IMA ADPCM".
  virtual std::string TagName() const { return {}; }
  // ACMDRIVERDETAILS_SUPPORTF_* flags.
  virtual DWORD Support() const { return 0; }
  // The formats offered for choice and listing, in a stable order.
  virtual std::vector<AcmRecord> StandardFormats() const { return {}; }
  // How many StandardFormats there are, counted once per driver: the list never changes, and
  // some drivers make dozens of records to give it (every description of a format asks).
  size_t StandardFormatCount() const;
  // True when the record is a format of this driver that it can convert. The record is
  // read only as far as this driver's format reaches.
  virtual bool IsValidFormat(const uint8_t* wfx) const { return false; }
  // The display name of a valid format of this driver, e.g. "22,050 Hz, 4 Bit, Mono".
  virtual std::string FormatName(const uint8_t* wfx) const;
  // A complete format of this driver's tag reachable in one step from src (a valid format
  // of any driver) that keeps every restricted field; false when there is none.
  virtual bool Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const {
    return false;
  }
  // True when this driver converts in one step between own (a valid format of its tag) and
  // pcm (a valid PCM format), in either direction. The default is the rule of codecs: 16-bit
  // PCM of the same rate and channels.
  virtual bool PairsWith(const uint8_t* own, const uint8_t* pcm) const;
  // A converter from src to dst (both valid, one of them of this driver's tag); nullptr when
  // this driver does not convert that pair.
  virtual std::unique_ptr<AcmConverter> Open(const uint8_t* src, const uint8_t* dst) const {
    return nullptr;
  }
  // The start point for decoding valid record wfx from sample frame `sample` of its data
  // (dataBytes long, read through read): point.sample <= sample, and a decoder opened anew
  // and fed from point.byte hands out its first frame for point.sample. False when the data
  // cannot be entered there. The default is the rule of formats whose block is one sample
  // frame: the exact byte of the frame.
  virtual bool FindStart(const uint8_t* wfx, uint64_t sample, uint64_t dataBytes,
                         const AcmDataReader& read, AcmStartPoint& point) const;
  // The sample frames that the coded data of valid record wfx (dataBytes long, read through
  // read) decodes to, as the stream itself tells them (a stated total, frame headers), for
  // formats whose byte rate is only a mean and that carry no sample count elsewhere. False
  // when this format's data does not tell; callers then go by a "fact" count or the byte
  // rate. The default: the data does not tell.
  virtual bool StreamSamples(const uint8_t* wfx, uint64_t dataBytes, const AcmDataReader& read,
                             uint64_t& samples) const {
    return false;
  }
  // Whether StreamSamples may count valid record wfx's data at all. A driver that answers
  // false here answers false from StreamSamples for any data, reading none of it, so that a
  // caller describing many recordings need not ask for each. The default: it never counts.
  virtual bool TellsStreamSamples(const uint8_t* wfx) const { return false; }
  // Whether the byte rate of valid record wfx's data varies (its AvgBytesPerSec only a
  // guess): WAVE files of such a format get a "fact" count and their mean rate when written.
  // The default: a constant rate.
  virtual bool VariableRate(const uint8_t* wfx) const { return false; }

 private:
  mutable std::once_flag fCountOnce;
  mutable size_t fStandardCount = 0;
};

// Adds a driver to the registry (the registry owns it); a driver for a tag that is already
// registered replaces nothing and is refused (false).
bool AcmRegisterDriver(std::unique_ptr<AcmDriver> driver);
// Removes the driver of a tag (for tests that add their own); true when one was removed.
bool AcmUnregisterDriver(uint16_t formatTag);
// The registered drivers, in registration order (the standard drivers first).
std::vector<const AcmDriver*> AcmDrivers();
// The driver of a tag, or nullptr.
const AcmDriver* AcmFindDriver(uint16_t formatTag);

}  // namespace fonora
