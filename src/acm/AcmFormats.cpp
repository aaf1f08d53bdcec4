// SPDX-License-Identifier: MIT
// The format calls of the codec manager: metrics, suggestions, tag and format details.
#include <algorithm>
#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmRules.h"

namespace fonora {

using acm::CopyName;
using acm::FullSize;

// Answers format questions from the drivers' own tables, holding no state between calls. Each call
// rejects a driver handle, since drivers are reached through AcmDrivers or AcmFindDriver instead,
// then checks pointers and sizes before reading the caller's record. Suggestions pass through
// acm::SuggestFormat; tag and format details pick one driver and copy its description into the
// caller's struct. Failures return before the output is written.
MMRESULT acmMetrics(HACMOBJ hao, UINT uMetric, void* pMetric) {
  if (hao != nullptr) return MMSYSERR_INVALHANDLE;
  if (pMetric == nullptr) return MMSYSERR_INVALPARAM;
  if (uMetric != ACM_METRIC_MAX_SIZE_FORMAT) return MMSYSERR_NOTSUPPORTED;
  DWORD largest = 0;
  for (const AcmDriver* d : AcmDrivers()) largest = std::max<DWORD>(largest, d->MaxFormatSize());
  *static_cast<DWORD*>(pMetric) = largest;
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatSuggest(HACMDRIVER had, const uint8_t* pwfxSrc, uint8_t* pwfxDst, DWORD cbwfxDst,
                          DWORD fdwSuggest) {
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  // The fixed PCM part must be present because the four fields below are read from pwfxDst
  // whatever the flags say; the flags decide which of them bind.
  if (!pwfxSrc || !pwfxDst || cbwfxDst < kPcmWaveFormatSize) return MMSYSERR_INVALPARAM;
  if (fdwSuggest & ~ACM_FORMATSUGGESTF_TYPEMASK) return MMSYSERR_INVALFLAG;
  AcmRestriction r;
  r.flags = fdwSuggest;
  r.formatTag = wfx::FormatTag(pwfxDst);
  r.channels = wfx::Channels(pwfxDst);
  r.samplesPerSec = wfx::SamplesPerSec(pwfxDst);
  r.bitsPerSample = wfx::BitsPerSample(pwfxDst);
  r.hint = pwfxDst;
  r.hintSize = cbwfxDst;
  // The result is built apart from pwfxDst, because r.hint still points into that buffer while the
  // driver reads it.
  AcmRecord out;
  MMRESULT rc = acm::SuggestFormat(pwfxSrc, r, out);
  if (rc != MMSYSERR_NOERROR) return rc;
  if (FullSize(out) > cbwfxDst) return ACMERR_NOTPOSSIBLE;
  // The vector can be longer than the record's own size, so the copy is cut to the buffer even
  // after the check above.
  std::memcpy(pwfxDst, out.data(), std::min<size_t>(out.size(), cbwfxDst));
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatTagDetailsA(HACMDRIVER had, ACMFORMATTAGDETAILSA* p, DWORD fdwDetails) {
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if (!p || p->cbStruct < sizeof(ACMFORMATTAGDETAILSA)) return MMSYSERR_INVALPARAM;
  auto drivers = AcmDrivers();
  const AcmDriver* d = nullptr;
  DWORD index = 0;
  switch (fdwDetails) {
    case ACM_FORMATTAGDETAILSF_INDEX:
      if (p->dwFormatTagIndex >= drivers.size()) return ACMERR_NOTPOSSIBLE;
      index = p->dwFormatTagIndex;
      d = drivers[index];
      break;
    case ACM_FORMATTAGDETAILSF_FORMATTAG:
    case ACM_FORMATTAGDETAILSF_LARGESTSIZE:
      for (DWORD i = 0; i < drivers.size(); ++i) {
        // Tag 0 with LARGESTSIZE picks the driver with the largest record; the strict comparison
        // keeps the first of equals, so sizes 18, 50, 50 give index 1. In the other cases the tag
        // must match.
        bool pick = fdwDetails == ACM_FORMATTAGDETAILSF_LARGESTSIZE && p->dwFormatTag == 0
                        ? (!d || drivers[i]->MaxFormatSize() > d->MaxFormatSize())
                        : drivers[i]->FormatTag() == p->dwFormatTag;
        if (pick) {
          d = drivers[i];
          index = i;
        }
      }
      if (!d) return ACMERR_NOTPOSSIBLE;
      break;
    default:
      return MMSYSERR_INVALFLAG;
  }
  p->dwFormatTagIndex = index;
  p->dwFormatTag = d->FormatTag();
  p->cbFormatSize = d->MaxFormatSize();
  p->fdwSupport = d->Support();
  p->cStandardFormats = static_cast<DWORD>(d->StandardFormatCount());
  CopyName(p->szFormatTag, sizeof p->szFormatTag, d->TagName());
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* p, DWORD fdwDetails) {
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if (!p || p->cbStruct < sizeof(ACMFORMATDETAILSA) || !p->pwfx || p->cbwfx < kPcmWaveFormatSize)
    return MMSYSERR_INVALPARAM;
  // Checked before the cast to 16 bits, which would turn 0x10001 into 1 and find the wrong driver.
  if (p->dwFormatTag > 0xFFFF) return ACMERR_NOTPOSSIBLE;
  const AcmDriver* d = AcmFindDriver(static_cast<uint16_t>(p->dwFormatTag));
  if (!d) return ACMERR_NOTPOSSIBLE;
  switch (fdwDetails) {
    case ACM_FORMATDETAILSF_FORMAT: {
      // The record's tag must agree with dwFormatTag, as the driver was chosen by the latter.
      if (wfx::FormatTag(p->pwfx) != p->dwFormatTag) return ACMERR_NOTPOSSIBLE;
      // The fixed part must be in the buffer before the extra-byte count can be read.
      if (p->dwFormatTag != WAVE_FORMAT_PCM && p->cbwfx < kWaveFormatExSize)
        return ACMERR_NOTPOSSIBLE;
      if (wfx::RecordSize(p->pwfx) > p->cbwfx || !d->IsValidFormat(p->pwfx))
        return ACMERR_NOTPOSSIBLE;
      break;
    }
    case ACM_FORMATDETAILSF_INDEX: {
      auto formats = d->StandardFormats();
      if (p->dwFormatIndex >= formats.size()) return ACMERR_NOTPOSSIBLE;
      const AcmRecord& r = formats[p->dwFormatIndex];
      if (FullSize(r) > p->cbwfx) return ACMERR_NOTPOSSIBLE;
      std::memcpy(p->pwfx, r.data(), std::min<size_t>(r.size(), p->cbwfx));
      break;
    }
    default:
      return MMSYSERR_INVALFLAG;
  }
  p->fdwSupport = d->Support();
  // In both cases pwfx now holds a complete record of this driver, so the name can be made from
  // it.
  CopyName(p->szFormat, sizeof p->szFormat, d->FormatName(p->pwfx));
  return MMSYSERR_NOERROR;
}

}  // namespace fonora
