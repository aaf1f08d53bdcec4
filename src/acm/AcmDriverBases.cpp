// SPDX-License-Identifier: MIT
// The bases codec drivers derive from (see AcmDriverBases.h): the driver interface's defaults,
// the codec, ADPCM and plain-sample drivers.
#include "acm/AcmDriverBases.h"

#include <algorithm>

namespace fonora {

// Supplies the behaviour that codec drivers inherit. Suggest and Open tell decoding from encoding
// by which side carries the driver's own tag, then rely on hooks such as MakeFormat, OpenEncoder,
// OpenDecoder and Layout for the details. CodecDriver pairs its format only with 16-bit PCM of
// equal rate and channels, and AdpcmDriver fills in its records and coder settings from the block
// size. SampleDriver reaches any PCM format that the registered PCM driver accepts, so it depends
// on that driver being in the registry.
std::string AcmDriver::FormatName(const uint8_t* w) const { return acm::StandardFormatName(w); }

size_t AcmDriver::StandardFormatCount() const {
  // Concurrent first callers wait for one count, so fStandardCount is read only after it has been
  // written.
  std::call_once(fCountOnce, [this] { fStandardCount = StandardFormats().size(); });
  return fStandardCount;
}

bool AcmDriver::PairsWith(const uint8_t* own, const uint8_t* pcm) const {
  return acm::IsPcm16(pcm, wfx::Channels(own), wfx::SamplesPerSec(own));
}

bool AcmDriver::FindStart(const uint8_t* w, uint64_t sample, uint64_t, const AcmDataReader&,
                          AcmStartPoint& point) const {
  // With no block size every frame would map to byte 0. Otherwise frame 1000 with 4-byte blocks
  // starts at byte 4000. The data length is ignored, so the point may lie past the end.
  if (wfx::BlockAlign(w) == 0) return false;
  point.byte = sample * wfx::BlockAlign(w);
  point.sample = sample;
  return true;
}

namespace acm {

// The source's tag picks the direction. Rate and channels come from the source and cannot change,
// so a restriction can only confirm the one possible result or rule it out: asking for 8 bits when
// decoding gives false.
bool CodecDriver::Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const {
  uint16_t ch = wfx::Channels(src);
  uint32_t rate = wfx::SamplesPerSec(src);
  if (wfx::FormatTag(src) == FormatTag()) {
    // Decoding: 16-bit PCM of the same layout.
    if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, WAVE_FORMAT_PCM) ||
        !Allows(r, ACM_FORMATSUGGESTF_NCHANNELS, r.channels, ch) ||
        !Allows(r, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, r.samplesPerSec, rate) ||
        !Allows(r, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, r.bitsPerSample, 16))
      return false;
    out = MakePcmRecord(rate, 16, ch);
    return true;
  }
  // Encoding: only from 16-bit PCM, keeping its layout.
  if (!IsPcm16(src, ch, rate)) return false;
  if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, FormatTag()) ||
      !Allows(r, ACM_FORMATSUGGESTF_NCHANNELS, r.channels, ch) ||
      !Allows(r, ACM_FORMATSUGGESTF_NSAMPLESPERSEC, r.samplesPerSec, rate) ||
      !Allows(r, ACM_FORMATSUGGESTF_WBITSPERSAMPLE, r.bitsPerSample, CodecBits()))
    return false;
  // The layout came straight from the source, so the finished record is checked against the
  // codec's own limits. out may already be filled when this returns false.
  return MakeFormat(rate, ch, r, out) && IsValidFormat(out.data());
}

// The coder is set up from the codec's record, which is dst when encoding and src when decoding;
// the PCM side only has to match its rate and channels.
std::unique_ptr<AcmConverter> CodecDriver::Open(const uint8_t* src, const uint8_t* dst) const {
  if (wfx::FormatTag(dst) == FormatTag() && wfx::FormatTag(src) == WAVE_FORMAT_PCM) {
    if (!IsPcm16(src, wfx::Channels(dst), wfx::SamplesPerSec(dst))) return nullptr;
    return OpenEncoder(dst);
  }
  if (wfx::FormatTag(src) == FormatTag() && wfx::FormatTag(dst) == WAVE_FORMAT_PCM) {
    if (!IsPcm16(dst, wfx::Channels(src), wfx::SamplesPerSec(src))) return nullptr;
    return OpenDecoder(src);
  }
  return nullptr;
}

bool CodecDriver::HintOfLayout(const AcmRestriction& r, uint32_t rate, uint16_t channels,
                               AcmRecord& hint) const {
  // IsValidFormat may read as far as the driver's largest format, so a shorter hint is passed
  // over, which is no error for the caller.
  if (!r.hint || r.hintSize < MaxFormatSize()) return false;
  hint.assign(r.hint, r.hint + MaxFormatSize());
  return IsValidFormat(hint.data()) && wfx::Channels(hint.data()) == channels &&
         wfx::SamplesPerSec(hint.data()) == rate;
}

// ---------------------------------------------------------------------------------------

bool BlockCodecDriver::FindStart(const uint8_t* w, uint64_t sample, uint64_t dataBytes,
                                 const AcmDataReader& read, AcmStartPoint& point) const {
  AvCoderSetup s = Setup(w, false);
  // A codec of variable frames codes each sample frame on its own.
  if (s.variableFrames || s.samplesPerBlock <= 1)
    return AcmDriver::FindStart(w, sample, dataBytes, read, point);
  if (s.blockAlign == 0) return false;
  // Blocks decode on their own: the one that holds the sample frame.
  uint64_t block = sample / s.samplesPerBlock;
  // With 1024-byte blocks of 1012 frames, frame 5000 falls in block 4: byte 4096, first frame
  // 4048. The caller has to drop the 952 decoded frames before the wanted one.
  point.byte = block * s.blockAlign;
  point.sample = block * s.samplesPerBlock;
  return true;
}

// ---------------------------------------------------------------------------------------

namespace {
// 256 bytes per channel up to 11,025 Hz, doubled with every doubling of the rate.
uint16_t StandardAdpcmBlock(uint32_t rate, uint16_t ch) {
  // 22,050 Hz stereo gives 256 * 2 * 2 = 1024 bytes. The scale stops at 8, so stereo reaches at
  // most 4096, within kMaxBlock.
  uint32_t scale = rate <= 11025 ? 1 : rate <= 22050 ? 2 : rate <= 44100 ? 4 : 8;
  return static_cast<uint16_t>(256u * ch * scale);
}
}  // namespace

std::vector<AcmRecord> AdpcmDriver::StandardFormats() const {
  std::vector<AcmRecord> v;
  // Mono comes before stereo at each rate, which keeps the listing order stable.
  for (uint32_t rate : {8000u, 11025u, 22050u, 44100u})
    for (uint16_t ch = 1; ch <= 2; ++ch) v.push_back(Make(rate, ch, StandardAdpcmBlock(rate, ch)));
  return v;
}

bool AdpcmDriver::IsValidFormat(const uint8_t* w) const {
  uint16_t ch = wfx::Channels(w);
  uint32_t rate = wfx::SamplesPerSec(w);
  if (wfx::FormatTag(w) != FormatTag() || ch < 1 || ch > 2 || rate < kMinRate || rate > kMaxRate ||
      wfx::BitsPerSample(w) != 4 || wfx::ExtraSize(w) != ExtraBytes())
    return false;
  uint16_t ba = wfx::BlockAlign(w);
  // Checked first, so SamplesPerBlock is asked only about block sizes the codec accepts.
  if (!ValidBlock(ba, ch)) return false;
  // The extra bytes must be exactly those Make would write for this block size. ExtraSize was
  // matched above, so the record holds enough of them; Extra must return at least ExtraBytes()
  // bytes too.
  return std::memcmp(wfx::Extra(w), Extra(SamplesPerBlock(ba, ch)).data(), ExtraBytes()) == 0;
}

bool AdpcmDriver::MakeFormat(uint32_t rate, uint16_t ch, const AcmRestriction& r,
                             AcmRecord& out) const {
  uint16_t block = StandardAdpcmBlock(rate, ch);
  AcmRecord hint;
  // Only the block size is taken from the hint; Make works out the byte rate and extra bytes
  // afresh.
  if (HintOfLayout(r, rate, ch, hint)) block = wfx::BlockAlign(hint.data());
  out = Make(rate, ch, block);
  return true;
}

// The direction is ignored because one coder name serves both ways. w has to be a valid record,
// since its block size goes unchecked into SamplesPerBlock.
AvCoderSetup AdpcmDriver::Setup(const uint8_t* w, bool) const {
  AvCoderSetup s;
  s.codecName = CoderName();
  s.rate = wfx::SamplesPerSec(w);
  s.channels = wfx::Channels(w);
  s.blockAlign = wfx::BlockAlign(w);
  s.samplesPerBlock = SamplesPerBlock(s.blockAlign, s.channels);
  s.bitsPerCodedSample = 4;
  return s;
}

AcmRecord AdpcmDriver::Make(uint32_t rate, uint16_t ch, uint16_t block) const {
  uint32_t spb = SamplesPerBlock(block, ch);
  // The mean byte rate, rounded down: 22,050 Hz with 1024-byte blocks of 1012 frames gives 22,311.
  // The product is taken in 64 bits so that it cannot overflow, and spb must not be zero.
  return MakeRecord(FormatTag(), ch, rate, uint32_t(uint64_t(rate) * block / spb), block, 4,
                    Extra(spb));
}

// ---------------------------------------------------------------------------------------

namespace {
// The PCM driver's own rule decides which PCM formats exist.
bool IsPcmFormat(const uint8_t* w) {
  // Looked up on each call; with no PCM driver registered no format counts as PCM, and
  // SampleDriver then suggests and opens nothing.
  const AcmDriver* pcm = AcmFindDriver(WAVE_FORMAT_PCM);
  return pcm && wfx::FormatTag(w) == WAVE_FORMAT_PCM && pcm->IsValidFormat(w);
}
}  // namespace

bool SampleDriver::IsValidFormat(const uint8_t* w) const {
  SampleLayout l;
  uint16_t valid;
  return wfx::FormatTag(w) == FormatTag() && Layout(w, l, valid);
}

// Decoding reaches every PCM format; whether a driver encodes is its MakeFormat's answer.
bool SampleDriver::PairsWith(const uint8_t*, const uint8_t* pcm) const { return IsPcmFormat(pcm); }

bool SampleDriver::Suggest(const uint8_t* src, const AcmRestriction& r, AcmRecord& out) const {
  if (wfx::FormatTag(src) != FormatTag()) {
    if (!IsPcmFormat(src) || !Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, FormatTag()))
      return false;
    // Only the tag restriction was checked here. MakeFormat gets r to honour the other fields, and
    // its default answer of false means no encoding.
    return MakeFormat(PcmLayout(src), r, out) && IsValidFormat(out.data());
  }
  SampleLayout l;
  uint16_t valid;
  if (!Layout(src, l, valid)) return false;
  if (!Allows(r, ACM_FORMATSUGGESTF_WFORMATTAG, r.formatTag, WAVE_FORMAT_PCM)) return false;
  // What every device takes: at most two channels and 24 bits, and a rate the PCM driver has.
  uint16_t ch =
      (r.flags & ACM_FORMATSUGGESTF_NCHANNELS) ? r.channels : std::min<uint16_t>(l.channels, 2);
  // Only a free rate is clamped. Restricted values pass through as given, and the PCM driver
  // judges them at the end.
  uint32_t rate = (r.flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC)
                      ? r.samplesPerSec
                      : std::clamp(l.rate, kMinRate, kMaxRate);
  // Valid bits are rounded up to whole bytes and capped at 24: 12 becomes 16, 20 becomes 24, and
  // 32 also becomes 24.
  uint16_t wide = l.isFloat ? 24 : std::min<uint16_t>(24, uint16_t((valid + 7) / 8 * 8));
  uint16_t bits = (r.flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) ? r.bitsPerSample : wide;
  out = MakePcmRecord(rate, bits, ch);
  return IsPcmFormat(out.data());
}

std::unique_ptr<AcmConverter> SampleDriver::Open(const uint8_t* src, const uint8_t* dst) const {
  SampleLayout own;
  uint16_t valid;
  if (wfx::FormatTag(src) == FormatTag() && IsPcmFormat(dst) && Layout(src, own, valid))
    return MakeSampleConverter(own, PcmLayout(dst));
  if (wfx::FormatTag(dst) == FormatTag() && IsPcmFormat(src) && Layout(dst, own, valid)) {
    // A driver that makes no formats of its own does not encode.
    AcmRecord made;
    // The record made here is thrown away; the call only asks whether the driver encodes this PCM
    // layout. The converter uses the layout read from dst.
    if (!MakeFormat(PcmLayout(src), AcmRestriction{}, made)) return nullptr;
    return MakeSampleConverter(PcmLayout(src), own);
  }
  return nullptr;
}

}  // namespace acm
}  // namespace fonora
