// The audio codec manager: a registry of codec drivers and the calls made on it.
//
// Wave format records travel as byte pointers laid out as in platform/mmreg.h. A record is
// read only as far as its format needs: 16 bytes for PCM, 18 for the fixed part of other
// tags, and the extra bytes only after the driver has checked that the extra-byte count is
// the one its format has. Conversions are synchronous; no driver handle, filter, callback
// or asynchronous mode is supported.
//
// A codec driver converts between its own format and 16-bit PCM of the same rate and
// channels (FLAC: PCM of its own layout and bits; float and extensible records: any PCM
// format, resampled and mixed down); the PCM converter converts between any two PCM formats.
// Longer conversions are chains of such steps.
//
// acmStreamConvert: with ACM_STREAMCONVERTF_BLOCKALIGN only whole source blocks are used;
// without flags all source bytes are used, a short last block included; with
// ACM_STREAMCONVERTF_END the driver also flushes what it holds (a resampler's delay line,
// an encoder's last frames), and may be called with no source bytes to collect the rest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mmreg.h"

namespace fonora {

using HACMOBJ = void*;
using HACMDRIVER = void*;
struct AcmStream;
using HACMSTREAM = AcmStream*;

// acmMetrics
constexpr UINT ACM_METRIC_MAX_SIZE_FORMAT = 50;

// Driver support flags.
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CODEC = 0x00000001;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_CONVERTER = 0x00000002;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_FILTER = 0x00000004;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_HARDWARE = 0x00000008;
constexpr DWORD ACMDRIVERDETAILS_SUPPORTF_ASYNC = 0x00000010;

// acmFormatSuggest restrictions.
constexpr DWORD ACM_FORMATSUGGESTF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATSUGGESTF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATSUGGESTF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATSUGGESTF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATSUGGESTF_TYPEMASK = 0x00FF0000;

// Format enumeration restrictions (format choice).
constexpr DWORD ACM_FORMATENUMF_WFORMATTAG = 0x00010000;
constexpr DWORD ACM_FORMATENUMF_NCHANNELS = 0x00020000;
constexpr DWORD ACM_FORMATENUMF_NSAMPLESPERSEC = 0x00040000;
constexpr DWORD ACM_FORMATENUMF_WBITSPERSAMPLE = 0x00080000;
constexpr DWORD ACM_FORMATENUMF_CONVERT = 0x00100000;
constexpr DWORD ACM_FORMATENUMF_SUGGEST = 0x00200000;
constexpr DWORD ACM_FORMATENUMF_HARDWARE = 0x00400000;
constexpr DWORD ACM_FORMATENUMF_INPUT = 0x00800000;
constexpr DWORD ACM_FORMATENUMF_OUTPUT = 0x01000000;

// Details queries.
constexpr DWORD ACM_FORMATDETAILSF_INDEX = 0x00000000;
constexpr DWORD ACM_FORMATDETAILSF_FORMAT = 0x00000001;
constexpr DWORD ACM_FORMATTAGDETAILSF_INDEX = 0x00000000;
constexpr DWORD ACM_FORMATTAGDETAILSF_FORMATTAG = 0x00000001;
constexpr DWORD ACM_FORMATTAGDETAILSF_LARGESTSIZE = 0x00000002;

constexpr int ACMFORMATTAGDETAILS_FORMATTAG_CHARS = 48;
constexpr int ACMFORMATDETAILS_FORMAT_CHARS = 128;

// Stream open, size and conversion flags.
constexpr DWORD ACM_STREAMOPENF_QUERY = 0x00000001;
constexpr DWORD ACM_STREAMOPENF_ASYNC = 0x00000002;
constexpr DWORD ACM_STREAMOPENF_NONREALTIME = 0x00000004;
constexpr DWORD ACM_STREAMSIZEF_SOURCE = 0x00000000;
constexpr DWORD ACM_STREAMSIZEF_DESTINATION = 0x00000001;
constexpr DWORD ACM_STREAMCONVERTF_BLOCKALIGN = 0x00000004;
constexpr DWORD ACM_STREAMCONVERTF_START = 0x00000010;
constexpr DWORD ACM_STREAMCONVERTF_END = 0x00000020;
constexpr DWORD ACMSTREAMHEADER_STATUSF_DONE = 0x00010000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_PREPARED = 0x00020000;
constexpr DWORD ACMSTREAMHEADER_STATUSF_INQUEUE = 0x00100000;

// Format choice.
constexpr DWORD ACMFORMATCHOOSE_STYLEF_SHOWHELP = 0x00000004;
constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLEHOOK = 0x00000008;
constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATE = 0x00000010;
constexpr DWORD ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATEHANDLE = 0x00000020;
constexpr DWORD ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT = 0x00000040;
constexpr DWORD ACMFORMATCHOOSE_STYLEF_CONTEXTHELP = 0x00000080;

// The records below only pass between our own layers; they are ordinary structs.

struct ACMFORMATTAGDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatTagIndex;
  DWORD dwFormatTag;
  DWORD cbFormatSize;
  DWORD fdwSupport;
  DWORD cStandardFormats;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct ACMFORMATDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  uint8_t* pwfx;  // the wave format record
  DWORD cbwfx;    // its buffer size
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

struct ACMFORMATCHOOSEA {
  DWORD cbStruct;
  DWORD fdwStyle;
  uintptr_t hwndOwner;
  uint8_t* pwfx;  // in: the initial format (with INITTOWFXSTRUCT); out: the chosen one
  DWORD cbwfx;    // its buffer size
  const char* pszTitle;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
  char* pszName;
  DWORD cchName;
  DWORD fdwEnum;
  const uint8_t* pwfxEnum;
  uintptr_t hInstance;
  const char* pszTemplateName;
  uintptr_t lCustData;
  void* pfnHook;
};

struct ACMSTREAMHEADER {
  DWORD cbStruct;
  DWORD fdwStatus;
  uintptr_t dwUser;
  uint8_t* pbSrc;
  DWORD cbSrcLength;
  DWORD cbSrcLengthUsed;
  uintptr_t dwSrcUser;
  uint8_t* pbDst;
  DWORD cbDstLength;
  DWORD cbDstLengthUsed;
  uintptr_t dwDstUser;
  // The codec manager keeps the prepared buffers here; callers leave them alone.
  uintptr_t dwReservedDriver[10];
};

// ---------------------------------------------------------------------------------------
// Drivers.

// A wave format record held by value (the full form, with the extra-byte count).
using AcmRecord = std::vector<uint8_t>;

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

// Reads up to size coded bytes at offset (counted from the first byte of the data) into
// buffer; answers the count, 0 at the end of the data, or -1 on a failure.
using AcmDataReader = std::function<int64_t(uint64_t offset, uint8_t* buffer, uint32_t size)>;

// Where decoding starts so that the decoded sound reaches a sample frame in the middle of
// a stream: a block or frame start at or before it.
struct AcmStartPoint {
  uint64_t byte = 0;    // the first coded byte to decode
  uint64_t sample = 0;  // the sample frame that the decoder's first output frame stands for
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

// ---------------------------------------------------------------------------------------
// Format choice.

struct AcmChoiceFormat {
  AcmRecord record;
  std::string name;  // e.g. "44,100 Hz, 16 Bit, Stereo"
};

struct AcmChoiceTag {
  uint16_t formatTag;
  std::string name;  // e.g. "PCM"
  std::vector<AcmChoiceFormat> formats;
};

struct AcmChoiceRequest {
  uintptr_t ownerWindow = 0;
  std::string title;               // empty: the chooser's own default title
  std::vector<AcmChoiceTag> tags;  // only tags with at least one allowed format
  // The initial selection (indexes into tags and its formats), or -1 when none.
  int initialTag = -1;
  int initialFormat = -1;
};

struct AcmChoiceAnswer {
  int tag = -1;
  int format = -1;
};

// The user side of the format-choice dialog. Choose returns false for cancel; on true,
// answer names one of the offered formats.
class AcmFormatChooser {
 public:
  virtual ~AcmFormatChooser() = default;
  virtual bool Choose(const AcmChoiceRequest& request, AcmChoiceAnswer& answer) = 0;
};

// Installs the chooser that acmFormatChooseA asks (not owned; nullptr restores the default,
// which cancels). Returns the one installed before.
AcmFormatChooser* AcmSetFormatChooser(AcmFormatChooser* chooser);

// The choice a request would offer, without asking anyone (for listings and tests).
MMRESULT AcmBuildChoiceRequest(const ACMFORMATCHOOSEA* pafmtc, AcmChoiceRequest& request);

// ---------------------------------------------------------------------------------------
// The calls.

// hao must be null. Supported metric: ACM_METRIC_MAX_SIZE_FORMAT (a DWORD).
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric);
MMRESULT acmFormatSuggest(HACMDRIVER had, const uint8_t* pwfxSrc, uint8_t* pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest);
MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails);
MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd, DWORD fdwDetails);
MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafmtc);
MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const uint8_t* pwfxSrc,
                       const uint8_t* pwfxDst, const void* pwfltr, uintptr_t dwCallback,
                       uintptr_t dwInstance, DWORD fdwOpen);
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize);
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare);
MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert);
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare);
MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// The start point for decoding record pwfx from sample frame `sample` (see
// AcmDriver::FindStart): MMSYSERR_NOERROR, ACMERR_NOTPOSSIBLE when the driver cannot enter the
// data there, MMSYSERR_INVALPARAM for a record no driver takes.
MMRESULT AcmFindStart(const uint8_t* pwfx, uint64_t sample, uint64_t dataBytes,
                      const AcmDataReader& read, AcmStartPoint& point);

}  // namespace fonora
