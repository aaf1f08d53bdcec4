#include "acm/Acm.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "acm/AcmDriverKit.h"

namespace fonora {

struct AcmStream {
  std::unique_ptr<AcmConverter> converter;
};

namespace {

std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}

// The standard drivers, in the order they are listed and asked.
std::vector<std::unique_ptr<AcmDriver>>& Registry() {
  static std::vector<std::unique_ptr<AcmDriver>> drivers = [] {
    std::vector<std::unique_ptr<AcmDriver>> v;
    v.push_back(acm::CreatePcmDriver());
    v.push_back(acm::CreateMsAdpcmDriver());
    v.push_back(acm::CreateAlawDriver());
    v.push_back(acm::CreateMulawDriver());
    v.push_back(acm::CreateImaAdpcmDriver());
    v.push_back(acm::CreateGsm610Driver());
    v.push_back(acm::CreateMp3Driver());
    return v;
  }();
  return drivers;
}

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

class CancelChooser : public AcmFormatChooser {
 public:
  bool Choose(const AcmChoiceRequest&, AcmChoiceAnswer&) override { return false; }
};
CancelChooser gCancel;
std::atomic<AcmFormatChooser*> gChooser{nullptr};

// The driver of a valid record, or nullptr.
const AcmDriver* DriverOfValid(const uint8_t* w) {
  if (!w) return nullptr;
  const AcmDriver* d = AcmFindDriver(wfx::FormatTag(w));
  return d && d->IsValidFormat(w) ? d : nullptr;
}

// The driver that converts src to dst in one step: the PCM converter between two PCM
// formats, otherwise the driver of the compressed side.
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

// True when dst is reachable from src in one step (the rule every driver's Open keeps).
bool CanConvert(const uint8_t* src, const uint8_t* dst) {
  if (!ConvertingDriver(src, dst)) return false;
  uint16_t st = wfx::FormatTag(src), dt = wfx::FormatTag(dst);
  if (st == WAVE_FORMAT_PCM && dt == WAVE_FORMAT_PCM) return true;
  const uint8_t* pcm = st == WAVE_FORMAT_PCM ? src : dst;
  const uint8_t* coded = st == WAVE_FORMAT_PCM ? dst : src;
  return acm::IsPcm16(pcm, wfx::Channels(coded), wfx::SamplesPerSec(coded));
}

MMRESULT Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) {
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

void CopyName(char* dst, size_t size, const std::string& name) {
  size_t n = std::min(name.size(), size - 1);
  std::memcpy(dst, name.data(), n);
  dst[n] = '\0';
}

size_t FullSize(const AcmRecord& r) { return wfx::RecordSize(r.data()); }

}  // namespace

bool AcmRegisterDriver(std::unique_ptr<AcmDriver> driver) {
  if (!driver) return false;
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& d : Registry())
    if (d->FormatTag() == driver->FormatTag()) return false;
  Registry().push_back(std::move(driver));
  return true;
}

bool AcmUnregisterDriver(uint16_t formatTag) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  auto& r = Registry();
  auto it =
      std::find_if(r.begin(), r.end(), [&](const auto& d) { return d->FormatTag() == formatTag; });
  if (it == r.end()) return false;
  r.erase(it);
  return true;
}

std::vector<const AcmDriver*> AcmDrivers() {
  std::lock_guard<std::mutex> lock(RegistryLock());
  std::vector<const AcmDriver*> v;
  for (const auto& d : Registry()) v.push_back(d.get());
  return v;
}

const AcmDriver* AcmFindDriver(uint16_t formatTag) {
  std::lock_guard<std::mutex> lock(RegistryLock());
  for (const auto& d : Registry())
    if (d->FormatTag() == formatTag) return d.get();
  return nullptr;
}

AcmFormatChooser* AcmSetFormatChooser(AcmFormatChooser* chooser) {
  return gChooser.exchange(chooser);
}

// ---------------------------------------------------------------------------------------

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
  AcmRecord out;
  MMRESULT rc = Suggest(pwfxSrc, r, out);
  if (rc != MMSYSERR_NOERROR) return rc;
  if (FullSize(out) > cbwfxDst) return ACMERR_NOTPOSSIBLE;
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
  p->cStandardFormats = static_cast<DWORD>(d->StandardFormats().size());
  CopyName(p->szFormatTag, sizeof p->szFormatTag, d->TagName());
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatDetailsA(HACMDRIVER had, ACMFORMATDETAILSA* p, DWORD fdwDetails) {
  if (had != nullptr) return MMSYSERR_INVALHANDLE;
  if (!p || p->cbStruct < sizeof(ACMFORMATDETAILSA) || !p->pwfx || p->cbwfx < kPcmWaveFormatSize)
    return MMSYSERR_INVALPARAM;
  if (p->dwFormatTag > 0xFFFF) return ACMERR_NOTPOSSIBLE;
  const AcmDriver* d = AcmFindDriver(static_cast<uint16_t>(p->dwFormatTag));
  if (!d) return ACMERR_NOTPOSSIBLE;
  switch (fdwDetails) {
    case ACM_FORMATDETAILSF_FORMAT: {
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
  CopyName(p->szFormat, sizeof p->szFormat, d->FormatName(p->pwfx));
  return MMSYSERR_NOERROR;
}

MMRESULT AcmBuildChoiceRequest(const ACMFORMATCHOOSEA* p, AcmChoiceRequest& request) {
  if (!p || p->cbStruct < sizeof(ACMFORMATCHOOSEA)) return MMSYSERR_INVALPARAM;
  constexpr DWORD kFields = ACM_FORMATENUMF_WFORMATTAG | ACM_FORMATENUMF_NCHANNELS |
                            ACM_FORMATENUMF_NSAMPLESPERSEC | ACM_FORMATENUMF_WBITSPERSAMPLE;
  constexpr DWORD kKnown = kFields | ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST |
                           ACM_FORMATENUMF_HARDWARE | ACM_FORMATENUMF_INPUT |
                           ACM_FORMATENUMF_OUTPUT;
  DWORD e = p->fdwEnum;
  if (e & ~kKnown) return MMSYSERR_INVALFLAG;
  const uint8_t* en = p->pwfxEnum;
  if ((e & (kFields | ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST)) && !en)
    return MMSYSERR_INVALPARAM;
  if ((e & (ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST)) && !DriverOfValid(en))
    return ACMERR_NOTPOSSIBLE;

  request = AcmChoiceRequest{};
  request.ownerWindow = p->hwndOwner;
  request.title = p->pszTitle ? p->pszTitle : "";
  for (const AcmDriver* d : AcmDrivers()) {
    AcmChoiceTag tag{d->FormatTag(), d->TagName(), {}};
    // No codec here is hardware, and the wave devices take PCM only.
    if (e & ACM_FORMATENUMF_HARDWARE) continue;
    if ((e & (ACM_FORMATENUMF_INPUT | ACM_FORMATENUMF_OUTPUT)) && d->FormatTag() != WAVE_FORMAT_PCM)
      continue;
    for (AcmRecord& f : d->StandardFormats()) {
      const uint8_t* w = f.data();
      if ((e & ACM_FORMATENUMF_WFORMATTAG) && wfx::FormatTag(w) != wfx::FormatTag(en)) continue;
      if ((e & ACM_FORMATENUMF_NCHANNELS) && wfx::Channels(w) != wfx::Channels(en)) continue;
      if ((e & ACM_FORMATENUMF_NSAMPLESPERSEC) && wfx::SamplesPerSec(w) != wfx::SamplesPerSec(en))
        continue;
      if ((e & ACM_FORMATENUMF_WBITSPERSAMPLE) && wfx::BitsPerSample(w) != wfx::BitsPerSample(en))
        continue;
      if ((e & ACM_FORMATENUMF_CONVERT) && !CanConvert(en, w)) continue;
      if (e & ACM_FORMATENUMF_SUGGEST) {
        AcmRestriction r;
        r.flags = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS |
                  ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
        r.formatTag = wfx::FormatTag(w);
        r.channels = wfx::Channels(w);
        r.samplesPerSec = wfx::SamplesPerSec(w);
        r.bitsPerSample = wfx::BitsPerSample(w);
        r.hint = w;
        r.hintSize = static_cast<uint32_t>(f.size());
        AcmRecord s;
        if (Suggest(en, r, s) != MMSYSERR_NOERROR || FullSize(s) != FullSize(f) ||
            std::memcmp(s.data(), w, FullSize(f)) != 0)
          continue;
      }
      std::string name = d->FormatName(w);
      tag.formats.push_back({std::move(f), std::move(name)});
    }
    if (!tag.formats.empty()) request.tags.push_back(std::move(tag));
  }
  if (request.tags.empty()) return ACMERR_NOTPOSSIBLE;

  if ((p->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) && p->pwfx &&
      p->cbwfx >= kPcmWaveFormatSize) {
    const uint8_t* init = p->pwfx;
    uint16_t tagValue = wfx::FormatTag(init);
    bool readable = tagValue == WAVE_FORMAT_PCM || p->cbwfx >= kWaveFormatExSize;
    for (size_t t = 0; t < request.tags.size() && readable; ++t) {
      if (request.tags[t].formatTag != tagValue) continue;
      request.initialTag = static_cast<int>(t);
      size_t size = wfx::RecordSize(init);
      if (size > p->cbwfx) break;
      const auto& fs = request.tags[t].formats;
      for (size_t i = 0; i < fs.size(); ++i)
        if (FullSize(fs[i].record) == size && std::memcmp(fs[i].record.data(), init, size) == 0)
          request.initialFormat = static_cast<int>(i);
    }
  }
  return MMSYSERR_NOERROR;
}

MMRESULT acmFormatChooseA(ACMFORMATCHOOSEA* p) {
  if (!p || p->cbStruct < sizeof(ACMFORMATCHOOSEA) || !p->pwfx || p->cbwfx < kPcmWaveFormatSize)
    return MMSYSERR_INVALPARAM;
  if (p->fdwStyle & (ACMFORMATCHOOSE_STYLEF_ENABLEHOOK | ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATE |
                     ACMFORMATCHOOSE_STYLEF_ENABLETEMPLATEHANDLE))
    return MMSYSERR_NOTSUPPORTED;
  AcmChoiceRequest request;
  MMRESULT rc = AcmBuildChoiceRequest(p, request);
  if (rc != MMSYSERR_NOERROR) return rc;
  AcmFormatChooser* chooser = gChooser.load();
  if (!chooser) chooser = &gCancel;
  AcmChoiceAnswer answer;
  if (!chooser->Choose(request, answer)) return ACMERR_CANCELED;
  if (answer.tag < 0 || size_t(answer.tag) >= request.tags.size()) return ACMERR_CANCELED;
  const AcmChoiceTag& tag = request.tags[answer.tag];
  if (answer.format < 0 || size_t(answer.format) >= tag.formats.size()) return ACMERR_CANCELED;
  const AcmChoiceFormat& f = tag.formats[answer.format];
  if (FullSize(f.record) > p->cbwfx) return ACMERR_NOTPOSSIBLE;
  std::memcpy(p->pwfx, f.record.data(), std::min<size_t>(f.record.size(), p->cbwfx));
  CopyName(p->szFormatTag, sizeof p->szFormatTag, tag.name);
  CopyName(p->szFormat, sizeof p->szFormat, f.name);
  return MMSYSERR_NOERROR;
}

// ---------------------------------------------------------------------------------------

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
  if (phas) *phas = nullptr;
  const AcmDriver* d = ConvertingDriver(pwfxSrc, pwfxDst);
  if (!d || !CanConvert(pwfxSrc, pwfxDst)) return ACMERR_NOTPOSSIBLE;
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
  if (!SameBuffers(pash) || pash->cbSrcLength > pash->dwReservedDriver[kPrepSrcLen] ||
      pash->cbDstLength > pash->dwReservedDriver[kPrepDstLen])
    return MMSYSERR_INVALPARAM;
  pash->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  pash->cbSrcLengthUsed = pash->cbDstLengthUsed = 0;
  AcmConverter::Mode mode = (fdwConvert & ACM_STREAMCONVERTF_END) ? AcmConverter::Mode::kEnd
                            : (fdwConvert & ACM_STREAMCONVERTF_BLOCKALIGN)
                                ? AcmConverter::Mode::kBlockAlign
                                : AcmConverter::Mode::kAll;
  uint32_t srcUsed = 0, dstUsed = 0;
  MMRESULT rc = has->converter->Convert(pash->pbSrc, pash->cbSrcLength, pash->pbDst,
                                        pash->cbDstLength, mode, srcUsed, dstUsed);
  if (rc != MMSYSERR_NOERROR) return rc;
  if (srcUsed > pash->cbSrcLength || dstUsed > pash->cbDstLength) return MMSYSERR_ERROR;
  pash->cbSrcLengthUsed = srcUsed;
  pash->cbDstLengthUsed = dstUsed;
  pash->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}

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

MMRESULT acmStreamClose(HACMSTREAM has, DWORD fdwClose) {
  if (fdwClose != 0) return MMSYSERR_INVALFLAG;
  {
    std::lock_guard<std::mutex> lock(StreamLock());
    if (!has || OpenStreams().erase(has) == 0) return MMSYSERR_INVALHANDLE;
  }
  delete has;
  return MMSYSERR_NOERROR;
}

}  // namespace fonora
