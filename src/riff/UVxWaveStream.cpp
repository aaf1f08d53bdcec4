// SPDX-License-Identifier: MIT
// The wave stream format (see UVxWaveStream.h): a wave format with its fact count, and the
// format a stream reports.
#include "riff/UVxWaveStream.h"

#include <typeinfo>

#include "platform/mmreg.h"

namespace fonora {

TVxWaveStreamFormat::TVxWaveStreamFormat()
    : fWaveFormat(TVxWaveFormat::CreateDefault()), fFact(std::make_unique<TVxWaveFact>()) {}

TVxWaveStreamFormat::~TVxWaveStreamFormat() {
  fFact.reset();
  fWaveFormat.reset();
}

void TVxWaveStreamFormat::Assign(TPersistent* Source) {
  if (auto* s = dynamic_cast<TVxWaveStreamFormat*>(Source)) {
    fWaveFormat->Assign(s->WaveFormat());
    fFact->Assign(s->Fact());
    return;
  }
  if (auto* w = dynamic_cast<TVxWaveFormat*>(Source)) {
    w->Validate();
    fWaveFormat->Assign(w);
    fFact->Assign(nullptr);
    return;
  }
  TVxFormat::Assign(Source);
}

void TVxWaveStreamFormat::AssignTo(TPersistent* Dest) {
  // Only a plain wave format can take this format's wave format.
  if (Dest != nullptr && typeid(*Dest) == typeid(TVxWaveFormat)) {
    Dest->Assign(fWaveFormat.get());
    return;
  }
  TVxFormat::AssignTo(Dest);
}

TVxWaveStreamFormat* TVxWaveStreamFormat::FormatOf(TVxStream* Stream) {
  TVxFormat* f = Stream->GetFormat();
  if (f == nullptr) return nullptr;
  auto* result = dynamic_cast<TVxWaveStreamFormat*>(f);
  if (result == nullptr) throw Exception("Invalid class typecast");
  return result;
}

int64_t PlayingMilliseconds(uint16_t FormatTag, uint32_t SamplesPerSec, uint32_t AvgBytesPerSec,
                            uint64_t Samples, int64_t DataBytes) {
  if (FormatTag != WAVE_FORMAT_PCM && Samples != 0 && SamplesPerSec != 0)
    return int64_t(Samples * 1000 / SamplesPerSec);
  if (DataBytes > 0 && AvgBytesPerSec != 0) return DataBytes * 1000 / AvgBytesPerSec;
  return 0;
}

}  // namespace fonora
