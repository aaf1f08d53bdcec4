// SPDX-License-Identifier: MIT
// The format-choice request: the formats a caller's restrictions allow, offered to the
// installed chooser (the dialog, or one that cancels).
#include <algorithm>
#include <atomic>
#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmChooser.h"
#include "acm/AcmRules.h"

namespace fonora {

using acm::CanConvert;
using acm::CopyName;
using acm::DriverOfValid;
using acm::FullSize;

namespace {

// Turns a caller's ACMFORMATCHOOSEA into a list of permitted formats, lets a chooser pick one, and
// copies the pick back. AcmBuildChoiceRequest filters each registered driver's standard formats
// and finds the initial selection. acmFormatChooseA checks the output buffer, builds the request,
// asks the chooser held in gChooser (or gCancel when that is null) and checks the returned indexes
// before it writes anything to the caller's structure.
class CancelChooser : public AcmFormatChooser {
 public:
  bool Choose(const AcmChoiceRequest&, AcmChoiceAnswer&) override { return false; }
};
CancelChooser gCancel;
// Not owned: an installed chooser has to outlive any acmFormatChooseA call that may have loaded
// it.
std::atomic<AcmFormatChooser*> gChooser{nullptr};

}  // namespace

AcmFormatChooser* AcmSetFormatChooser(AcmFormatChooser* chooser) {
  return gChooser.exchange(chooser);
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
  // Only the hardware, input and output flags work without a pwfxEnum record.
  if ((e & (kFields | ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST)) && !en)
    return MMSYSERR_INVALPARAM;
  // Convert and suggest need a source format that a driver accepts; the field filters merely
  // compare single values of it.
  if ((e & (ACM_FORMATENUMF_CONVERT | ACM_FORMATENUMF_SUGGEST)) && !DriverOfValid(en))
    return ACMERR_NOTPOSSIBLE;

  // Clears what a reused request held, so no old tags or selection survive. From here on the
  // request is changed even if the call fails.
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
      // All four fields are pinned to the candidate and the candidate itself is the hint, so a
      // driver can repeat its block size or bit rate. The candidate stays only if the suggestion
      // equals it byte for byte; one that differs just in block size is dropped.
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
        if (acm::SuggestFormat(en, r, s) != MMSYSERR_NOERROR || FullSize(s) != FullSize(f) ||
            std::memcmp(s.data(), w, FullSize(f)) != 0)
          continue;
      }
      // w points into f's buffer, so the name is made while f still owns it.
      std::string name = d->FormatName(w);
      tag.formats.push_back({std::move(f), std::move(name)});
    }
    if (!tag.formats.empty()) request.tags.push_back(std::move(tag));
  }
  // A chooser is therefore never shown an empty list. The hardware flag ends here, since it skips
  // every driver.
  if (request.tags.empty()) return ACMERR_NOTPOSSIBLE;

  // Preselection is optional: a record that matches nothing leaves the indexes at -1 and the call
  // still succeeds.
  if ((p->fdwStyle & ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT) && p->pwfx &&
      p->cbwfx >= kPcmWaveFormatSize) {
    const uint8_t* init = p->pwfx;
    uint16_t tagValue = wfx::FormatTag(init);
    bool readable = tagValue == WAVE_FORMAT_PCM || p->cbwfx >= kWaveFormatExSize;
    for (size_t t = 0; t < request.tags.size() && readable; ++t) {
      if (request.tags[t].formatTag != tagValue) continue;
      // Set before the record is compared, so a known tag with an unlisted format still selects
      // the tag, with initialFormat left at -1.
      request.initialTag = static_cast<int>(t);
      size_t size = wfx::RecordSize(init);
      // The record claims more bytes than the caller's buffer has, and comparing it would read
      // past the end.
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
  // Loaded once, so a concurrent AcmSetFormatChooser cannot change the pointer between the null
  // test and the call.
  AcmFormatChooser* chooser = gChooser.load();
  if (!chooser) chooser = &gCancel;
  AcmChoiceAnswer answer;
  if (!chooser->Choose(request, answer)) return ACMERR_CANCELED;
  // An answer left at its default of -1, or an index outside the offered lists, counts as a
  // cancel.
  if (answer.tag < 0 || size_t(answer.tag) >= request.tags.size()) return ACMERR_CANCELED;
  const AcmChoiceTag& tag = request.tags[answer.tag];
  if (answer.format < 0 || size_t(answer.format) >= tag.formats.size()) return ACMERR_CANCELED;
  const AcmChoiceFormat& f = tag.formats[answer.format];
  // Tested before the first write, so a buffer that is too small leaves the caller's structure
  // untouched.
  if (FullSize(f.record) > p->cbwfx) return ACMERR_NOTPOSSIBLE;
  std::memcpy(p->pwfx, f.record.data(), std::min<size_t>(f.record.size(), p->cbwfx));
  CopyName(p->szFormatTag, sizeof p->szFormatTag, tag.name);
  CopyName(p->szFormat, sizeof p->szFormat, f.name);
  return MMSYSERR_NOERROR;
}

}  // namespace fonora
