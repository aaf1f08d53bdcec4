// SPDX-License-Identifier: MIT
// The wave format record and the fact record (see UVxWaveFormat.h): field access through the
// known-field flags, validation, loading and saving, comparison. Every failure raises with an
// empty message and leaves the record unchanged.
#include "formats/UVxWaveFormat.h"

#include <algorithm>
#include <cstring>

#include "acm/Acm.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// The largest format record of all installed codecs, asked of the codec manager.
int32_t MaxFormatSize() {
  DWORD size = 0;
  if (acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &size) != MMSYSERR_NOERROR) throw Exception();
  Check(size <= static_cast<DWORD>(INT32_MAX));
  return static_cast<int32_t>(size);
}

// The shortest record that still carries every field up to its block alignment (the old
// format record without a bit depth), and the PCM form.
constexpr int32_t kShortestRecord = 14;

// The longest record there is: the 18 fixed bytes and an extra-byte count of 65535. A longer
// Count is read whole, but what lies beyond this is only passed over.
constexpr int32_t kLongestRecord = int32_t(kWaveFormatExSize) + 0xFFFF;

}  // namespace

// ---- TVxWaveFormat: construction ----

TVxWaveFormat::TVxWaveFormat() : TVxWaveFormat(kDefaultSize) {}

TVxWaveFormat::TVxWaveFormat(int32_t Size)
    : fSize(std::max(Size, kMinimumSize)), fData(new uint8_t[static_cast<size_t>(fSize)]()) {}

TVxWaveFormat::~TVxWaveFormat() = default;

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::CreateDefault() {
  return std::make_unique<TVxWaveFormat>(kDefaultSize);
}

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::CreateMax() {
  return std::make_unique<TVxWaveFormat>(MaxFormatSize());
}

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::CreatePCM(uint32_t SamplesPerSec,
                                                        uint16_t BitsPerSample, uint16_t Channels) {
  auto f = CreateDefault();
  f->SetFormatTag(WAVE_FORMAT_PCM);
  f->SetChannels(Channels);
  f->SetSamplesPerSec(SamplesPerSec);
  f->SetBitsPerSample(BitsPerSample);
  return f;
}

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::CreatePCM16(uint32_t SamplesPerSec,
                                                          uint16_t Channels) {
  return CreatePCM(SamplesPerSec, 16, Channels);
}

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::CreatePCMDefault() { return CreatePCM16(22050, 1); }

std::unique_ptr<TVxWaveFormat> TVxWaveFormat::LoadFromStream(TStream* Stream, int32_t Count) {
  if (Count < kShortestRecord) return nullptr;
  auto f = CreateDefault();
  // One read of at most the longest record: the buffer is sized once, never grown piece by
  // piece, so a huge Count costs neither copies nor memory beyond 64 KiB.
  const int32_t record = std::min(Count, kLongestRecord);
  f->EnsureSize(record);
  if (Stream->Read(f->fData.get(), record) != record) return nullptr;
  if (Count > record) {
    uint8_t rest[4096];
    for (int32_t left = Count - record; left > 0;) {
      const int32_t piece = std::min<int32_t>(left, sizeof rest);
      if (Stream->Read(rest, piece) != piece) return nullptr;
      left -= piece;
    }
  }
  // A PCM record must carry its bit depth. Any other record must not count more extra bytes
  // than the chunk holds (a damaged or truncated chunk); one that ends before its extra-byte
  // count has none (the buffer's zeros).
  if (wfx::FormatTag(f->Data()) == WAVE_FORMAT_PCM && Count < int32_t(kPcmWaveFormatSize))
    return nullptr;
  if (RecordSize(f->Data()) > std::max(Count, int32_t(kWaveFormatExSize))) return nullptr;
  f->MarkComplete();
  return f;
}

// ---- TVxWaveFormat: operations ----

void TVxWaveFormat::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    fKnownFields = 0;
    return;
  }
  if (auto* other = dynamic_cast<TVxWaveFormat*>(Source)) {
    if (other == this) return;
    EnsureSize(other->fSize);
    std::memcpy(fData.get(), other->fData.get(), static_cast<size_t>(other->fSize));
    fKnownFields = other->fKnownFields;
    return;
  }
  TVxFormat::Assign(Source);
}

void TVxWaveFormat::EnsureSize(int32_t NewSize) {
  if (NewSize <= fSize) return;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[static_cast<size_t>(NewSize)]());
  std::memcpy(grown.get(), fData.get(), static_cast<size_t>(fSize));
  fData = std::move(grown);
  fSize = NewSize;
}

void TVxWaveFormat::EnsureMaxSize() { EnsureSize(MaxFormatSize()); }

int32_t TVxWaveFormat::RecordSize(const void* Record) {
  return static_cast<int32_t>(wfx::RecordSize(Record));
}

int32_t TVxWaveFormat::ByteCount() {
  Validate();
  return RecordSize(fData.get());
}

int32_t TVxWaveFormat::MSToBytes(int32_t Milliseconds) {
  CheckKnown(wfAvgBytesPerSec);
  // The product is formed in 64 bits; C++ division truncates toward zero.
  const int64_t bytes = int64_t(AvgBytesPerSec()) * Milliseconds / 1000;
  Check(bytes >= INT32_MIN && bytes <= INT32_MAX);
  return static_cast<int32_t>(bytes);
}

void TVxWaveFormat::MarkComplete() {
  fKnownFields = wfFormatTag;
  fKnownFields = FormatTag() == WAVE_FORMAT_PCM ? wfCompletePCM : wfComplete;
}

void TVxWaveFormat::ClearDerived() { fKnownFields &= ~wfDerived; }

bool TVxWaveFormat::IsDefined() const { return fKnownFields != 0; }

bool TVxWaveFormat::IsValid() {
  if (!(fKnownFields & wfFormatTag)) return false;
  // The buffer always holds the fixed fields; only the extra part can reach past it.
  if (RecordSize(fData.get()) > fSize) return false;
  if (FormatTag() == WAVE_FORMAT_PCM) {
    if ((fKnownFields & wfCompletePCM) == wfCompletePCM) return true;
    if ((fKnownFields & wfBasic) != wfBasic) return false;
    const auto blockAlign = static_cast<uint16_t>(Channels() * (BitsPerSample() / 8));
    wfx::SetBlockAlign(fData.get(), blockAlign);
    wfx::SetAvgBytesPerSec(fData.get(), uint32_t(blockAlign) * SamplesPerSec());
    fKnownFields |= wfBlockAlign | wfAvgBytesPerSec;
    return true;
  }
  return (fKnownFields & wfComplete) == wfComplete;
}

void TVxWaveFormat::Validate() { Check(IsValid()); }

bool TVxWaveFormat::Matches(const TVxWaveFormat& Other) const {
  const uint32_t common = fKnownFields & Other.fKnownFields;
  if ((common & wfFormatTag) && FormatTag() != Other.FormatTag()) return false;
  if ((common & wfChannels) && Channels() != Other.Channels()) return false;
  if ((common & wfSamplesPerSec) && SamplesPerSec() != Other.SamplesPerSec()) return false;
  if ((common & wfBitsPerSample) && BitsPerSample() != Other.BitsPerSample()) return false;
  return true;
}

bool TVxWaveFormat::SaveToStream(TStream* Stream) {
  const int32_t count = ByteCount();
  return Stream->Write(fData.get(), count) == count;
}

// ---- TVxWaveFormat: fields ----

void TVxWaveFormat::CheckKnown(uint32_t Bit) const { Check((fKnownFields & Bit) != 0); }

uint16_t TVxWaveFormat::FormatTag() const {
  CheckKnown(wfFormatTag);
  return wfx::FormatTag(fData.get());
}

void TVxWaveFormat::SetFormatTag(uint16_t Value) {
  wfx::SetFormatTag(fData.get(), Value);
  fKnownFields |= wfFormatTag;
  ClearDerived();
}

uint16_t TVxWaveFormat::Channels() const {
  CheckKnown(wfChannels);
  return wfx::Channels(fData.get());
}

void TVxWaveFormat::SetChannels(uint16_t Value) {
  wfx::SetChannels(fData.get(), Value);
  fKnownFields |= wfChannels;
  ClearDerived();
}

uint32_t TVxWaveFormat::SamplesPerSec() const {
  CheckKnown(wfSamplesPerSec);
  return wfx::SamplesPerSec(fData.get());
}

void TVxWaveFormat::SetSamplesPerSec(uint32_t Value) {
  wfx::SetSamplesPerSec(fData.get(), Value);
  fKnownFields |= wfSamplesPerSec;
  ClearDerived();
}

uint16_t TVxWaveFormat::BitsPerSample() const {
  CheckKnown(wfBitsPerSample);
  return wfx::BitsPerSample(fData.get());
}

void TVxWaveFormat::SetBitsPerSample(uint16_t Value) {
  wfx::SetBitsPerSample(fData.get(), Value);
  fKnownFields |= wfBitsPerSample;
  ClearDerived();
}

uint32_t TVxWaveFormat::AvgBytesPerSec() {
  Validate();
  return wfx::AvgBytesPerSec(fData.get());
}

uint16_t TVxWaveFormat::BlockAlign() {
  Validate();
  return wfx::BlockAlign(fData.get());
}

// ---- TVxWaveFact ----

void TVxWaveFact::Validate() const { Check(IsDefined()); }

void TVxWaveFact::Assign(TPersistent* Source) {
  if (Source == nullptr) {
    fSampleLength = 0;
    return;
  }
  if (auto* other = dynamic_cast<TVxWaveFact*>(Source)) {
    fSampleLength = other->fSampleLength;
    return;
  }
  TPersistent::Assign(Source);
}

bool TVxWaveFact::SaveToStream(TStream* Stream) {
  Validate();
  uint8_t bytes[4];
  PutLE32(bytes, fSampleLength);
  return Stream->Write(bytes, 4) == 4;
}

// ---- plausibility ----

std::string InvalidFormatReason(const TVxWaveFormat& Format) {
  const uint8_t* r = Format.Data();
  constexpr uint32_t kHighestRate = 10000000;
  if (wfx::Channels(r) == 0) return "0 channels";
  const uint32_t rate = wfx::SamplesPerSec(r);
  if (rate == 0 || rate > kHighestRate)
    return fonora::Format("a sample rate of %u Hz (1 to %u Hz are possible)", rate, kHighestRate);
  // Coded formats may leave their rates to the codec (a variable bit rate); PCM may not.
  if (wfx::FormatTag(r) != WAVE_FORMAT_PCM) return "";
  if (wfx::BitsPerSample(r) == 0) return "0 bits per sample";
  if (wfx::AvgBytesPerSec(r) == 0) return "a byte rate of 0";
  if (wfx::BlockAlign(r) == 0) return "a block alignment of 0";
  return "";
}

std::unique_ptr<TVxWaveFact> TVxWaveFact::LoadFromStream(int32_t Count, TStream* Stream) {
  if (Count < 4) return nullptr;
  uint8_t bytes[4];
  if (Stream->Read(bytes, 4) != 4) return nullptr;
  auto fact = std::make_unique<TVxWaveFact>();
  fact->fSampleLength = GetLE32(bytes);
  return fact;
}

}  // namespace fonora
