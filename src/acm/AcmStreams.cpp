// SPDX-License-Identifier: MIT
// The stream calls of the codec manager: open conversions between two formats, with the
// buffers of each call prepared beforehand and checked against what was prepared.
#include <algorithm>
#include <mutex>
#include <unordered_set>

#include "acm/Acm.h"
#include "acm/AcmRules.h"

namespace fonora {

// Runs conversions through handles that are plain AcmStream pointers, each owning one converter. A
// handle counts as open while it is in the locked OpenStreams set, so an unknown pointer is
// refused without being read. The order is open, prepare a header, convert as often as needed,
// unprepare, close; the prepared header remembers its buffers and lengths, and later calls compare
// against them. The remaining functions need no stream and ask the format's driver directly.
struct AcmStream {
  std::unique_ptr<AcmConverter> converter;
};

namespace {

// A function-local static is built on first use, so calls made during static initialisation
// elsewhere find it ready.
std::mutex& StreamLock() {
  static std::mutex m;
  return m;
}
std::unordered_set<AcmStream*>& OpenStreams() {
  static std::unordered_set<AcmStream*> s;
  return s;
}
bool IsOpen(HACMSTREAM has) {
  std::lock_guard<std::mutex> lock(StreamLock());
  return has != nullptr && OpenStreams().count(has) != 0;
}

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* phas, HACMDRIVER had, const uint8_t* pwfxSrc,
                       const uint8_t* pwfxDst, const void* pwfltr, uintptr_t dwCallback,
                       uintptr_t dwInstance, DWORD fdwOpen) {
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if (fdwOpen & ~(ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME))
    return MMSYSERR_INVALFLAG;
  // Only synchronous streams without filters exist here.
  if ((fdwOpen & ACM_STREAMOPENF_ASYNC) || pwfltr != nullptr || dwCallback != 0)
    return MMSYSERR_NOTSUPPORTED;
  bool query = fdwOpen & ACM_STREAMOPENF_QUERY;
  if (!pwfxSrc || !pwfxDst || (!phas && !query)) return MMSYSERR_INVALPARAM;
  // From here on, a failed open or a query leaves the caller with a null handle.
  if (phas) *phas = nullptr;
  const AcmDriver* d = acm::ConvertingDriver(pwfxSrc, pwfxDst);
  // Finding a driver is not enough: CanConvert also asks the codec whether it pairs with this PCM
  // layout.
  if (!d || !acm::CanConvert(pwfxSrc, pwfxDst)) return ACMERR_NOTPOSSIBLE;
  // A query opens the converter too and then drops it, so its answer covers failures that only
  // opening reveals, such as a codec that cannot be found.
  auto converter = d->Open(pwfxSrc, pwfxDst);
  if (!converter) return ACMERR_NOTPOSSIBLE;
  if (query) return MMSYSERR_NOERROR;
  auto* s = new AcmStream{std::move(converter)};
  {
    std::lock_guard<std::mutex> lock(StreamLock());
    OpenStreams().insert(s);
  }
  *phas = s;
  return MMSYSERR_NOERROR;
}

// The flag names what cbInput measures, and the answer is for the other side. For a BlockConverter
// with units of 4 source bytes and 1 destination byte, 10 source bytes give 3, rounded up, and 3
// destination bytes give 12.
MMRESULT acmStreamSize(HACMSTREAM has, DWORD cbInput, DWORD* pdwOutputBytes, DWORD fdwSize) {
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if (!pdwOutputBytes) return MMSYSERR_INVALPARAM;
  DWORD out;
  if (fdwSize == ACM_STREAMSIZEF_SOURCE)
    out = has->converter->DestinationSize(cbInput);
  else if (fdwSize == ACM_STREAMSIZEF_DESTINATION)
    out = has->converter->SourceSize(cbInput);
  else
    return MMSYSERR_INVALFLAG;
  // 0 is an answer: no source amount converts into so few destination bytes.
  *pdwOutputBytes = out;
  return MMSYSERR_NOERROR;
}

namespace {
// Where a prepared header keeps what it was prepared with.
enum { kPrepSrc, kPrepSrcLen, kPrepDst, kPrepDstLen };

MMRESULT CheckHeader(HACMSTREAM has, ACMSTREAMHEADER* h) {
  if (!IsOpen(has)) return MMSYSERR_INVALHANDLE;
  if (!h || h->cbStruct < sizeof(ACMSTREAMHEADER)) return MMSYSERR_INVALPARAM;
  return MMSYSERR_NOERROR;
}
bool SameBuffers(const ACMSTREAMHEADER* h) {
  return h->dwReservedDriver[kPrepSrc] == reinterpret_cast<uintptr_t>(h->pbSrc) &&
         h->dwReservedDriver[kPrepDst] == reinterpret_cast<uintptr_t>(h->pbDst);
}
}  // namespace

// Records the buffers without touching their contents. Empty buffers are refused, and so is a
// header already prepared, whose record would otherwise be overwritten.
MMRESULT acmStreamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwPrepare) {
  if (MMRESULT rc = CheckHeader(has, pash)) return rc;
  if (fdwPrepare != 0) return MMSYSERR_INVALFLAG;
  if (pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED) return MMSYSERR_INVALPARAM;
  if (!pash->pbSrc || pash->cbSrcLength == 0 || !pash->pbDst || pash->cbDstLength == 0)
    return MMSYSERR_INVALPARAM;
  pash->dwReservedDriver[kPrepSrc] = reinterpret_cast<uintptr_t>(pash->pbSrc);
  pash->dwReservedDriver[kPrepSrcLen] = pash->cbSrcLength;
  pash->dwReservedDriver[kPrepDst] = reinterpret_cast<uintptr_t>(pash->pbDst);
  pash->dwReservedDriver[kPrepDstLen] = pash->cbDstLength;
  pash->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwConvert) {
  if (MMRESULT rc = CheckHeader(has, pash)) return rc;
  if (fdwConvert &
      ~(ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END))
    return MMSYSERR_INVALFLAG;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The pointers must be the prepared ones, but the lengths may shrink: a source prepared with
  // 4096 bytes may be converted with 1000, not with 5000.
  if (!SameBuffers(pash) || pash->cbSrcLength > pash->dwReservedDriver[kPrepSrcLen] ||
      pash->cbDstLength > pash->dwReservedDriver[kPrepDstLen])
    return MMSYSERR_INVALPARAM;
  // Cleared before converting, so a failed call leaves the header not done and both used counts at
  // 0.
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  pash->cbSrcLengthUsed = pash->cbDstLengthUsed = 0;
  // END wins when both flags are set, as the last call must also take the rest shorter than a
  // block. Without either flag the converter gets kAll.
  AcmConverter::Mode mode = (fdwConvert & ACM_STREAMCONVERTF_END) ? AcmConverter::Mode::kEnd
                            : (fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN)
                                ? AcmConverter::Mode::kBlockAlign
                                : AcmConverter::Mode::kAll;
  uint32_t srcUsed = 0, dstUsed = 0;
  MMRESULT rc = has->converter->Convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst,
                                        pash->cbDstLength, mode, srcUsed, dstUsed);
  if (rc != MMSYSERR_NOERROR) return rc;
  // A converter that reports more than it was given is treated as failed, before its counts reach
  // the caller.
  if (srcUsed > pash->cbSrcLength || dstUsed > pash->cbDstLength) return MMSYSERR_ERROR;
  pash->cbSrcLengthUsed = srcUsed;
  pash->cbDstLengthUsed = dstUsed;
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

// Stricter than converting: lengths lowered for a short last call must be set back to the prepared
// values first.
MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER* pash, DWORD fdwUnprepare) {
  if (MMRESULT rc = CheckHeader(has, pash)) return rc;
  if (fdwUnprepare != 0) return MMSYSERR_INVALFLAG;
  if (!(pash->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The header must come back as it was prepared.
  if (!SameBuffers(pash) || pash->cbSrcLength != pash->dwReservedDriver[kPrepSrcLen] ||
      pash->cbDstLength != pash->dwReservedDriver[kPrepDstLen])
    return MMSYSERR_INVALPARAM;
  pash->fdwStatus &= ~(ACMSTREAMHEADER_STATUSF_PREPARED | ACMSTREAMHEADER_STATUSF_DONE);
  std::fill(std::begin(pash->dwReservedDriver), std::end(pash->dwReservedDriver), 0);
  return MMSYSERR_NOERROR;
}

// Finds a point at or before the wanted sample: for sample 5000 an answer of 4608 passes and 5001
// is refused. The point is written only on success.
MMRESULT AcmFindStart(const uint8_t* pwfx, uint64_t sample, uint64_t dataBytes,
                      const AcmDataReader& read, AcmStartPoint& point) {
  if (pwfx == nullptr || !read) return MMSYSERR_INVALPARAM;
  const AcmDriver* driver = AcmFindDriver(wfx::FormatTag(pwfx));
  if (driver == nullptr || !driver->IsValidFormat(pwfx)) return MMSYSERR_INVALPARAM;
  AcmStartPoint found;
  if (!driver->FindStart(pwfx, sample, dataBytes, read, found) || found.sample > sample)
    return ACMERR_NOTPOSSIBLE;
  point = found;
  return MMSYSERR_NOERROR;
}

// The count goes through a local, so samples keeps its value when the driver cannot tell.
MMRESULT AcmStreamSamples(const uint8_t* pwfx, uint64_t dataBytes, const AcmDataReader& read,
                          uint64_t& samples) {
  if (pwfx == nullptr || !read) return MMSYSERR_INVALPARAM;
  const AcmDriver* driver = AcmFindDriver(wfx::FormatTag(pwfx));
  if (driver == nullptr || !driver->IsValidFormat(pwfx)) return MMSYSERR_INVALPARAM;
  uint64_t counted = 0;
  if (!driver->StreamSamples(pwfx, dataBytes, read, counted)) return ACMERR_NOTPOSSIBLE;
  samples = counted;
  return MMSYSERR_NOERROR;
}

// A null, unknown or invalid format gives false, the same answer as a driver that says no.
bool AcmTellsStreamSamples(const uint8_t* pwfx) {
  if (pwfx == nullptr) return false;
  const AcmDriver* driver = AcmFindDriver(wfx::FormatTag(pwfx));
  return driver != nullptr && driver->IsValidFormat(pwfx) && driver->TellsStreamSamples(pwfx);
}

bool AcmVariableRate(const uint8_t* pwfx) {
  if (pwfx == nullptr) return false;
  const AcmDriver* driver = AcmFindDriver(wfx::FormatTag(pwfx));
  return driver != nullptr && driver->IsValidFormat(pwfx) && driver->VariableRate(pwfx);
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
  if (fdwClose != 0) return MMSYSERR_INVALFLAG;
  {
    std::lock_guard<std::mutex> lock(StreamLock());
    // Looking up and removing are one step under the lock, so of two closes of the same handle
    // only one goes on to delete.
    if (!has || OpenStreams().erase(has) == 0) return MMSYSERR_INVALHANDLE;
  }
  // The converter goes with the stream, and whatever it still holds is lost unless a convert call
  // with END fetched it before.
  delete has;
  return MMSYSERR_NOERROR;
}

}  // namespace fonora
