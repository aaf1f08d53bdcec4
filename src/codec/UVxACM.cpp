// SPDX-License-Identifier: MIT
// Codec format services (see UVxACM.h) over the codec manager's public calls: suggestion,
// conversion paths, details with their names, and the format-choice dialog. Contract failures
// raise with an empty message; the codec manager's refusals are results.
#include "codec/UVxACM.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "acm/Acm.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// A string from a fixed character array: up to its first NUL, at most Max characters.
std::string FromArray(const char* S, size_t Max) { return std::string(S, strnlen(S, Max)); }

// Two complete records with the same stored bytes.
bool SameRecord(TVxWaveFormat* A, TVxWaveFormat* B) {
  // Equal lengths are required first, so memcmp never reads past the shorter record. Codec data
  // behind the basic fields counts too: two formats that differ only there are different.
  int32_t n = A->ByteCount();
  return n == B->ByteCount() && std::memcmp(A->Data(), B->Data(), size_t(n)) == 0;
}

// The restriction flags for the basic fields a format knows (their bits shifted by 16).
uint32_t KnownFieldFlags(const TVxWaveFormat& F) { return (F.KnownFields() & wfBasic) << 16; }

}  // namespace

// Flags are translated one by one because the bit positions differ: the codec manager's codec flag
// is 1, while SupportBit(supCodec) is 1 << 1 = 2.
TVxACMSupportSet SupportFromFlags(uint32_t Flags) {
  TVxACMSupportSet s = 0;
  if (Flags & ACMDRIVERDETAILS_SUPPORTF_ASYNC) s |= SupportBit(supAsync);
  if (Flags & ACMDRIVERDETAILS_SUPPORTF_CODEC) s |= SupportBit(supCodec);
  if (Flags & ACMDRIVERDETAILS_SUPPORTF_CONVERTER) s |= SupportBit(supConverter);
  if (Flags & ACMDRIVERDETAILS_SUPPORTF_FILTER) s |= SupportBit(supFilter);
  if (Flags & ACMDRIVERDETAILS_SUPPORTF_HARDWARE) s |= SupportBit(supHardware);
  return s;
}

int32_t HVxACM::MaxFormatSize() {
  DWORD size = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR) throw Exception();
  return static_cast<int32_t>(size);
}

std::unique_ptr<TVxWaveFormat> HVxACMFormat::SuggestFormat(TVxWaveFormat* Source,
                                                           TVxWaveFormat* Destination) {
  Check(Source != nullptr && Destination != nullptr);
  Source->Validate();
  auto result = TVxWaveFormat::CreateDefault();
  result->Assign(Destination);
  // The codec manager writes its answer into this same record, and the answer may be longer than
  // what Destination held.
  result->EnsureMaxSize();
  uint32_t flags = KnownFieldFlags(*result);
  // Without a restriction the codec manager could answer with any format, which would say nothing
  // about Destination.
  if (flags == 0) return nullptr;
  // The record works both ways: the fields named in flags go in as demands, and the whole
  // suggested format comes back.
  if (acmFormatSuggest(nullptr, Source->Data(), result->Data(), DWORD(result->Size()), flags) !=
      MMSYSERR_NOERROR)
    return nullptr;
  // Until here only Destination's fields counted as known; the codec manager has now filled the
  // rest, so the record must be marked before it is checked.
  result->MarkComplete();
  // A record the codec manager filled always fits; refuse rather than pass on one that
  // would not.
  if (!result->IsValid()) return nullptr;
  return result;
}

bool HVxACMFormat::FindDecodeStart(TVxWaveFormat* Format, int64_t Sample, int64_t DataBytes,
                                   const TVxCodedReader& Read, RVxDecodeStart& Start) {
  Check(Format != nullptr && Sample >= 0 && DataBytes >= 0 && Read != nullptr);
  Format->Validate();
  AcmDataReader read = [&](uint64_t Offset, uint8_t* Buffer, uint32_t Size) -> int64_t {
    // The comparison is unsigned, so an offset too large for int64_t also ends the data here
    // instead of turning negative in the cast below.
    if (Offset >= uint64_t(DataBytes)) return 0;
    // A request of 3000000000 bytes is passed on as 2147483647, since Read takes a signed size. A
    // count smaller than requested is within the reader's contract.
    return Read(int64_t(Offset), Buffer, int32_t(std::min<uint64_t>(Size, uint64_t(INT32_MAX))));
  };
  AcmStartPoint point;
  if (AcmFindStart(Format->Data(), uint64_t(Sample), uint64_t(DataBytes), read, point) !=
      MMSYSERR_NOERROR)
    return false;
  // Start is written only on success; after a false result it still holds the caller's values.
  Start.Byte = int64_t(point.byte);
  Start.Sample = int64_t(point.sample);
  return true;
}

bool HVxACMFormat::StreamSamples(TVxWaveFormat* Format, int64_t DataBytes,
                                 const TVxCodedReader& Read, int64_t& Samples) {
  Check(Format != nullptr && DataBytes >= 0 && Read != nullptr);
  Format->Validate();
  AcmDataReader read = [&](uint64_t Offset, uint8_t* Buffer, uint32_t Size) -> int64_t {
    if (Offset >= uint64_t(DataBytes)) return 0;
    return Read(int64_t(Offset), Buffer, int32_t(std::min<uint64_t>(Size, uint64_t(INT32_MAX))));
  };
  uint64_t samples = 0;
  // A total that does not fit int64_t is treated like data that does not tell its length, and
  // Samples stays untouched.
  if (AcmStreamSamples(Format->Data(), uint64_t(DataBytes), read, samples) != MMSYSERR_NOERROR ||
      samples > uint64_t(INT64_MAX))
    return false;
  Samples = int64_t(samples);
  return true;
}

bool HVxACMFormat::TellsStreamSamples(TVxWaveFormat* Format) {
  Check(Format != nullptr);
  Format->Validate();
  return AcmTellsStreamSamples(Format->Data());
}

// Builds the path greedily. Each round asks for a step straight to Target, then to PCM shaped like
// Target, then to any PCM, and takes the first new answer. A step once taken is never undone, so a
// dead end gives nullptr even if another choice earlier might have led on.
std::unique_ptr<TVxWaveFormatList> HVxACMFormat::FindConversionPath(TVxWaveFormat* Source,
                                                                    TVxWaveFormat* Target) {
  Check(Source != nullptr && Target != nullptr);
  auto path = std::make_unique<TVxWaveFormatList>();
  Source->Validate();
  // Points at Source first and later at the last format on the path, which the list owns; it must
  // not outlive either.
  TVxWaveFormat* current = Source;
  // A suggestion that returns to a format already passed would repeat forever.
  auto fresh = [&](std::unique_ptr<TVxWaveFormat> F) -> std::unique_ptr<TVxWaveFormat> {
    if (!F) return nullptr;
    // Source is compared separately because it is never added to the path.
    if (SameRecord(F.get(), Source)) return nullptr;
    for (int32_t i = 0; i < path->Count(); ++i)
      if (SameRecord(F.get(), path->Formats(i))) return nullptr;
    return F;
  };
  while (!Target->Matches(*current)) {
    auto f = fresh(SuggestFormat(current, Target));
    if (!f) {
      auto pcm16 = TVxWaveFormat::CreateDefault();
      // Starting from Target's fields makes the PCM step ask for its sample rate and channels
      // where they are known, so that ideally only the encoding is left for the next round.
      pcm16->Assign(Target);
      pcm16->SetFormatTag(WAVE_FORMAT_PCM);
      // A codec target wider than 16 bits (lossless FLAC, float) is reached through PCM of its
      // own width, so that no bits are lost on the way; the others through 16-bit PCM.
      const uint32_t known = Target->KnownFields();
      const bool wide = (known & wfFormatTag) && Target->FormatTag() != WAVE_FORMAT_PCM &&
                        (known & wfBitsPerSample) && Target->BitsPerSample() > 16 &&
                        Target->BitsPerSample() <= 32;
      // A 24-bit FLAC target asks for 24-bit PCM; an ADPCM target that states 4 bits asks for 16.
      pcm16->SetBitsPerSample(wide ? Target->BitsPerSample() : 16);
      f = fresh(SuggestFormat(current, pcm16.get()));
    }
    // The last resort fixes nothing but the tag and leaves rate, channels and width to the codec.
    // For example, when a 22050 Hz MP3 source cannot go directly to 44100 Hz PCM, it can first be
    // decoded at its own rate and resampled in the next round. PCM data gains nothing from this
    // step, so it is skipped there.
    if (!f && current->FormatTag() != WAVE_FORMAT_PCM) {
      auto pcm = TVxWaveFormat::CreateDefault();
      pcm->SetFormatTag(WAVE_FORMAT_PCM);
      f = fresh(SuggestFormat(current, pcm.get()));
    }
    if (!f) return nullptr;
    // The address is taken before the move below empties f.
    current = f.get();
    path->Add(std::move(f));
  }
  return path;
}

std::unique_ptr<TVxACMFormatChoose> HVxACMFormat::CreateFormatChoose() {
  return std::make_unique<TVxACMFormatChoose>();
}

void GetACMFormatDetails(TVxWaveFormat* Format, RVxACMFormatDetails& Details) {
  Check(Format != nullptr);
  Format->Validate();
  ACMFORMATDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = Format->FormatTag();
  d.pwfx = Format->Data();
  // The record is only read here, so its stored length is passed; Execute passes the full buffer
  // size instead, because the dialog writes into it.
  d.cbwfx = DWORD(Format->ByteCount());
  if (acmFormatDetailsA(nullptr, &d, ACM_FORMATDETAILSF_FORMAT) != MMSYSERR_NOERROR) {
    // Clears whatever an earlier call left in Details, so a refusal cannot be mistaken for old
    // results.
    Details = RVxACMFormatDetails{};
    return;
  }
  Details.FormatTag = d.dwFormatTag;
  Details.Support = SupportFromFlags(d.fdwSupport);
  Details.Name = FromArray(d.szFormat, ACMFORMATDETAILS_FORMAT_CHARS);
}

void GetACMFormatTagDetails(int32_t FormatTag, RVxACMFormatTagDetails& Details) {
  ACMFORMATTAGDETAILSA d{};
  d.cbStruct = sizeof d;
  d.dwFormatTag = DWORD(FormatTag);
  // The query goes by tag alone, with no driver named, so the codec manager picks a codec that
  // knows the tag.
  if (acmFormatTagDetailsA(nullptr, &d, ACM_FORMATTAGDETAILSF_FORMATTAG) != MMSYSERR_NOERROR) {
    Details = RVxACMFormatTagDetails{};
    return;
  }
  Details.FormatTag = d.dwFormatTag;
  Details.FormatSize = d.cbFormatSize;
  Details.Name = FromArray(d.szFormatTag, ACMFORMATTAGDETAILS_FORMATTAG_CHARS);
  Details.Support = SupportFromFlags(d.fdwSupport);
}

// ---------------------------------------------------------------------------------------

TVxACMFormatChoose::TVxACMFormatChoose()
    : fInitialFormat(TVxWaveFormat::CreateDefault()), fEnumFormat(TVxWaveFormat::CreateDefault()) {}

TVxACMFormatChoose::~TVxACMFormatChoose() = default;

void TVxACMFormatChoose::SetInitialFormat(TVxWaveFormat* Value) { fInitialFormat->Assign(Value); }

std::unique_ptr<TVxWaveFormat> TVxACMFormatChoose::Execute() {
  std::unique_ptr<TVxWaveFormat> working;
  ACMFORMATCHOOSEA c{};
  c.cbStruct = sizeof c;
  if (fInitialFormat->IsDefined()) {
    working = TVxWaveFormat::CreateDefault();
    working->Assign(fInitialFormat.get());
    // The user may choose a format with a longer record than the initial one. The room has to be
    // made before c.pwfx takes the address of the data.
    working->EnsureMaxSize();
    working->Validate();
    // This flag makes the dialog open on the format in working; without it the record only
    // receives the choice.
    c.fdwStyle = ACMFORMATCHOOSE_STYLEF_INITTOWFXSTRUCT;
  } else {
    working = TVxWaveFormat::CreateMax();
  }
  c.hwndOwner = fOwnerWindow;
  c.pwfx = working->Data();
  c.cbwfx = DWORD(working->Size());
  // A null title leaves the dialog its default caption.
  c.pszTitle = fTitle.empty() ? nullptr : fTitle.c_str();

  struct Flag {
    TVxACMFormatEnumOption option;
    DWORD flag;
  } static constexpr kFlags[] = {{feConvert, ACM_FORMATENUMF_CONVERT},
                                 {feSuggest, ACM_FORMATENUMF_SUGGEST},
                                 {feHardware, ACM_FORMATENUMF_HARDWARE},
                                 {feInput, ACM_FORMATENUMF_INPUT},
                                 {feOutput, ACM_FORMATENUMF_OUTPUT}};
  for (const auto& f : kFlags)
    if (fEnumOptions & EnumOptionBit(f.option)) c.fdwEnum |= f.flag;

  // Convert and suggest list what can be reached from EnumFormat, so it must be a complete format.
  // Otherwise it is optional and may be partial: if just rate and channels are known, only those
  // two restrict the list.
  if (fEnumOptions & (EnumOptionBit(feConvert) | EnumOptionBit(feSuggest))) {
    Check(fEnumFormat->IsDefined());
    fEnumFormat->Validate();
    c.pwfxEnum = fEnumFormat->Data();
  } else if (fEnumFormat->IsDefined()) {
    c.pwfxEnum = fEnumFormat->Data();
    c.fdwEnum |= KnownFieldFlags(*fEnumFormat);
  }

  // Cancelling ends here as well, before the names are touched, and working is freed.
  if (acmFormatChooseA(&c) != MMSYSERR_NOERROR) return nullptr;
  fFormatTagName = FromArray(c.szFormatTag, ACMFORMATTAGDETAILS_FORMATTAG_CHARS);
  fFormatName = FromArray(c.szFormat, ACMFORMATDETAILS_FORMAT_CHARS);
  working->MarkComplete();
  return working;
}

}  // namespace fonora
