// SPDX-License-Identifier: MIT
// The one-step rules of the codec manager (see AcmRules.h).
#include "acm/AcmRules.h"

#include <algorithm>
#include <cstring>

#include "acm/AcmDriverKit.h"

namespace fonora::acm {

// Decides which driver handles a conversion, with PCM as the hub: at least one side of a pair must
// be PCM. DriverOfValid comes first in each decision, so drivers are only asked about records they
// accept.
const AcmDriver* DriverOfValid(const uint8_t* w) {
  if (!w) return nullptr;
  const AcmDriver* d = AcmFindDriver(wfx::FormatTag(w));
  return d && d->IsValidFormat(w) ? d : nullptr;
}

const AcmDriver* ConvertingDriver(const uint8_t* src, const uint8_t* dst) {
  const AcmDriver* s = DriverOfValid(src);
  const AcmDriver* d = DriverOfValid(dst);
  if (!s || !d) return nullptr;
  uint16_t st = s->FormatTag(), dt = d->FormatTag();
  if (st == WAVE_FORMAT_PCM && dt == WAVE_FORMAT_PCM) return s;
  if (st == WAVE_FORMAT_PCM) return d;
  if (dt == WAVE_FORMAT_PCM) return s;
  return nullptr;  // no codec converts to another codec directly
}

// ConvertingDriver settles validity and the PCM side; the codec's PairsWith then decides whether
// this rate and channel layout fits.
bool CanConvert(const uint8_t* src, const uint8_t* dst) {
  if (!ConvertingDriver(src, dst)) return false;
  uint16_t st = wfx::FormatTag(src), dt = wfx::FormatTag(dst);
  if (st == WAVE_FORMAT_PCM && dt == WAVE_FORMAT_PCM) return true;
  const uint8_t* pcm = st == WAVE_FORMAT_PCM ? src : dst;
  const uint8_t* coded = st == WAVE_FORMAT_PCM ? dst : src;
  return DriverOfValid(coded)->PairsWith(coded, pcm);
}

// Without a tag restriction the source's driver answers, even for a codec source. A codec tag goes
// to that codec's driver, which must accept src itself.
MMRESULT SuggestFormat(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) {
  const AcmDriver* sd = DriverOfValid(src);
  if (!sd) return ACMERR_NOTPOSSIBLE;
  const AcmDriver* d;
  if (!(r.flags & ACM_FORMATSUGGESTF_WFORMATTAG) || r.formatTag == WAVE_FORMAT_PCM)
    d = sd;  // PCM from PCM by the converter, PCM from a codec by that codec
  else
    d = AcmFindDriver(r.formatTag);
  if (!d || !d->Suggest(src, r, out)) return ACMERR_NOTPOSSIBLE;
  return MMSYSERR_NOERROR;
}

// The size must be at least 1: a field of 48 takes up to 47 characters and the terminator.
void CopyName(char* dst, size_t size, const std::string& name) {
  size_t n = std::min(name.size(), size - 1);
  std::memcpy(dst, name.data(), n);
  dst[n] = '\0';
}

size_t FullSize(const AcmRecord& r) { return wfx::RecordSize(r.data()); }

}  // namespace fonora::acm
