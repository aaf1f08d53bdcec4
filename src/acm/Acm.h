// SPDX-License-Identifier: MIT
// The audio codec manager's public calls, their flags and records. The driver interface is in
// acm/AcmDriver.h, the format-choice dialog's interface in acm/AcmChooser.h.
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

#include "platform/Export.h"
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

struct FONORA_API ACMFORMATTAGDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatTagIndex;
  DWORD dwFormatTag;
  DWORD cbFormatSize;
  DWORD fdwSupport;
  DWORD cStandardFormats;
  char szFormatTag[ACMFORMATTAGDETAILS_FORMATTAG_CHARS];
};

struct FONORA_API ACMFORMATDETAILSA {
  DWORD cbStruct;
  DWORD dwFormatIndex;
  DWORD dwFormatTag;
  DWORD fdwSupport;
  uint8_t* pwfx;  // the wave format record
  DWORD cbwfx;    // its buffer size
  char szFormat[ACMFORMATDETAILS_FORMAT_CHARS];
};

struct FONORA_API ACMFORMATCHOOSEA {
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

struct FONORA_API ACMSTREAMHEADER {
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

// A wave format record held by value (the full form, with the extra-byte count).
using AcmRecord = std::vector<uint8_t>;

// Reads up to size coded bytes at offset (counted from the first byte of the data) into
// buffer; answers the count, 0 at the end of the data, or -1 on a failure.
using AcmDataReader = std::function<int64_t(uint64_t offset, uint8_t* buffer, uint32_t size)>;

// Where decoding starts so that the decoded sound reaches a sample frame in the middle of
// a stream: a block or frame start at or before it.
struct FONORA_API AcmStartPoint {
  uint64_t byte = 0;    // the first coded byte to decode
  uint64_t sample = 0;  // the sample frame that the decoder's first output frame stands for
};

// ---------------------------------------------------------------------------------------
// The calls.

// hao must be null. Supported metric: ACM_METRIC_MAX_SIZE_FORMAT (a DWORD).
FONORA_API MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric);
FONORA_API MMRESULT acmFormatSuggest(HACMDRIVER had, const uint8_t* pwfxSrc, uint8_t* pwfxDst,
                                     DWORD cbwfxDst, DWORD fdwSuggest);
FONORA_API MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* pafd, DWORD fdwDetails);
FONORA_API MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* paftd,
                                         DWORD fdwDetails);
struct AcmChoiceRequest;
// The choice acmFormatChooseA would offer for pafmtc, without asking anyone (AcmChooser.h).
FONORA_API MMRESULT AcmBuildChoiceRequest(const ACMFORMATCHOOSEA* pafmtc,
                                          AcmChoiceRequest& request);
FONORA_API MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* pafmtc);
FONORA_API MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const uint8_t* pwfxSrc,
                                  const uint8_t* pwfxDst, const void* pwfltr, uintptr_t dwCallback,
                                  uintptr_t dwInstance, DWORD fdwOpen);
FONORA_API MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes,
                                  DWORD fdwSize);
FONORA_API MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare);
FONORA_API MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert);
FONORA_API MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash,
                                             DWORD fdwUnprepare);
FONORA_API MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose);

// The start point for decoding record pwfx from sample frame `sample` (see
// AcmDriver::FindStart): MMSYSERR_NOERROR, ACMERR_NOTPOSSIBLE when the driver cannot enter the
// data there, MMSYSERR_INVALPARAM for a record no driver takes.
FONORA_API MMRESULT AcmFindStart(const uint8_t* pwfx, uint64_t sample, uint64_t dataBytes,
                                 const AcmDataReader& read, AcmStartPoint& point);
// The sample frames the coded data of record pwfx decodes to, as the stream tells them (see
// AcmDriver::StreamSamples): MMSYSERR_NOERROR, ACMERR_NOTPOSSIBLE when the data does not tell,
// MMSYSERR_INVALPARAM for a record no driver takes.
FONORA_API MMRESULT AcmStreamSamples(const uint8_t* pwfx, uint64_t dataBytes,
                                     const AcmDataReader& read, uint64_t& samples);
// Whether AcmStreamSamples may count the data of record pwfx at all (see
// AcmDriver::TellsStreamSamples); false for a record no driver takes.
bool AcmTellsStreamSamples(const uint8_t* pwfx);
// Whether the data of record pwfx has a varying byte rate (see AcmDriver::VariableRate); false
// for a record no driver takes.
FONORA_API bool AcmVariableRate(const uint8_t* pwfx);

}  // namespace fonora
