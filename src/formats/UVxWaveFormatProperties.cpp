// SPDX-License-Identifier: MIT
// Published format properties (see UVxWaveFormatProperties.h): the enumerations and class
// information of the PCM and codec format objects, and the raw-byte "WaveFormatEx" property.
#include "formats/UVxWaveFormatProperties.h"

#include "filer/Filer.h"
#include "filer/TypInfo.h"
#include "platform/mmreg.h"

namespace fonora {

// ---- enumerations ----

const TTypeInfo* TypeInfoOf(EVxPCMChannels*) {
  static const TTypeInfo info = TTypeInfo::Enumeration("EVxPCMChannels", {"pcmMono", "pcmStereo"});
  return &info;
}

const TTypeInfo* TypeInfoOf(EVxPCMBitsPerSample*) {
  static const TTypeInfo info =
      TTypeInfo::Enumeration("EVxPCMBitsPerSample", {"pcm8bit", "pcm16bit"});
  return &info;
}

const TTypeInfo* TypeInfoOf(EVxPCMStaticFrequency*) {
  static const TTypeInfo info = TTypeInfo::Enumeration(
      "EVxPCMStaticFrequency", {"pcm08000Hz", "pcm11025Hz", "pcm22050Hz", "pcm44100Hz"});
  return &info;
}

namespace {
constexpr uint16_t kChannels[] = {1, 2};
constexpr uint16_t kBits[] = {8, 16};
constexpr uint32_t kRates[] = {8000, 11025, 22050, 44100};

// The member whose value is Value; raises (empty message) when none is.
template <class E, class T, size_t N>
E MemberOf(const T (&Values)[N], T Value) {
  for (size_t i = 0; i < N; ++i)
    if (Values[i] == Value) return static_cast<E>(i);
  throw Exception();
}

// The value a member stands for; raises (empty message) for an ordinal outside the list.
template <class E, class T, size_t N>
T ValueOf(const T (&Values)[N], E Member) {
  const auto i = static_cast<int64_t>(Member);
  Check(i >= 0 && i < static_cast<int64_t>(N));
  return Values[i];
}
}  // namespace

// ---- TVxWaveFormatProperty ----

TVxWaveFormatProperty::TVxWaveFormatProperty() : fWaveFormat(TVxWaveFormat::CreatePCMDefault()) {}

TVxWaveFormatProperty::~TVxWaveFormatProperty() { fWaveFormat.reset(); }

void TVxWaveFormatProperty::AssignTo(TPersistent* Dest) {
  if (auto* format = dynamic_cast<TVxWaveFormat*>(Dest)) {
    format->Assign(fWaveFormat.get());
    return;
  }
  TVxPersistent::AssignTo(Dest);
}

// ---- TVxWaveFormatPCM / TVxWaveFormatPCMStatic ----

EVxPCMChannels TVxWaveFormatPCM::Channels() const {
  return MemberOf<EVxPCMChannels>(kChannels, WaveFormat()->Channels());
}

void TVxWaveFormatPCM::SetChannels(EVxPCMChannels Value) {
  WaveFormat()->SetChannels(ValueOf(kChannels, Value));
}

EVxPCMBitsPerSample TVxWaveFormatPCM::BitsPerSample() const {
  return MemberOf<EVxPCMBitsPerSample>(kBits, WaveFormat()->BitsPerSample());
}

void TVxWaveFormatPCM::SetBitsPerSample(EVxPCMBitsPerSample Value) {
  WaveFormat()->SetBitsPerSample(ValueOf(kBits, Value));
}

EVxPCMStaticFrequency TVxWaveFormatPCMStatic::Frequency() const {
  return MemberOf<EVxPCMStaticFrequency>(kRates, WaveFormat()->SamplesPerSec());
}

void TVxWaveFormatPCMStatic::SetFrequency(EVxPCMStaticFrequency Value) {
  WaveFormat()->SetSamplesPerSec(ValueOf(kRates, Value));
}

// ---- TVxWaveFormatACM ----

void TVxWaveFormatACM::WriteWaveFormatEx(TStream* Stream) {
  const int32_t count = WaveFormat()->ByteCount();  // raises for an incomplete format
  uint8_t head[4];
  PutLE32(head, static_cast<uint32_t>(count));
  Check(Stream->Write(head, 4) == 4);
  // A short write of the record would store a damaged form without a word.
  Check(WaveFormat()->SaveToStream(Stream));
}

void TVxWaveFormatACM::ReadWaveFormatEx(TStream* Stream) {
  uint8_t head[4];
  Check(Stream->Read(head, 4) == 4);
  const uint32_t count = GetLE32(head);
  // A count beyond 32 bits signed cannot be held by any stream; it reads as nothing.
  std::unique_ptr<TVxWaveFormat> f;
  if (count <= uint32_t(INT32_MAX))
    f = TVxWaveFormat::LoadFromStream(Stream, static_cast<int32_t>(count));
  WaveFormat()->Assign(f.get());  // none: the format becomes empty
}

void TVxWaveFormatACM::DefineProperties(TFiler* Filer) {
  TVxWaveFormatProperty::DefineProperties(Filer);
  Filer->DefineBinaryProperty(
      "WaveFormatEx",
      [this](TStream* Stream) {
        try {
          ReadWaveFormatEx(Stream);
        } catch (const Exception& e) {
          if (!e.Message().empty()) throw;
          throw Exception("the 4-byte count of the format record is missing");
        }
        // Loading a form must not quietly turn a damaged stored format into an empty one.
        if (!WaveFormat()->IsDefined())
          throw Exception("the stored format record is incomplete or damaged");
      },
      [this](TStream* Stream) { WriteWaveFormatEx(Stream); }, true);
}

// ---- published properties ----

const TClassInfo* ClassInfoOf(TVxWaveFormatProperty*) {
  static const TClassInfo* info =
      TClassDef<TVxWaveFormatProperty>("TVxWaveFormatProperty", nullptr).Done();
  return info;
}

const TClassInfo* ClassInfoOf(TVxWaveFormatPCM*) {
  static const TClassInfo* info =
      TClassDef<TVxWaveFormatPCM>("TVxWaveFormatPCM",
                                  ClassInfoOf(static_cast<TVxWaveFormatProperty*>(nullptr)))
          .Property("Channels", &TVxWaveFormatPCM::Channels, &TVxWaveFormatPCM::SetChannels)
          .Property("BitsPerSample", &TVxWaveFormatPCM::BitsPerSample,
                    &TVxWaveFormatPCM::SetBitsPerSample)
          .Done();
  return info;
}

const TClassInfo* ClassInfoOf(TVxWaveFormatPCMStatic*) {
  static const TClassInfo* info =
      TClassDef<TVxWaveFormatPCMStatic>("TVxWaveFormatPCMStatic",
                                        ClassInfoOf(static_cast<TVxWaveFormatPCM*>(nullptr)))
          .Property("Frequency", &TVxWaveFormatPCMStatic::Frequency,
                    &TVxWaveFormatPCMStatic::SetFrequency)
          .Done();
  return info;
}

const TClassInfo* ClassInfoOf(TVxWaveFormatACM*) {
  static const TClassInfo* info =
      TClassDef<TVxWaveFormatACM>("TVxWaveFormatACM",
                                  ClassInfoOf(static_cast<TVxWaveFormatProperty*>(nullptr)))
          .Done();
  return info;
}

}  // namespace fonora
