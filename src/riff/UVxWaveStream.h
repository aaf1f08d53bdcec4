// SPDX-License-Identifier: MIT
// The format description that streams report through GetFormat: a wave format with the
// content of a "fact" chunk.
#pragma once

#include <memory>

#include "formats/UVxFormat.h"
#include "formats/UVxWaveFormat.h"
#include "platform/Export.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxStream.h"

namespace fonora {

class FONORA_API TVxWaveStreamFormat : public TVxFormat {
 public:
  // An empty wave format (TVxWaveFormat::CreateDefault) and a fact with SampleLength 0.
  TVxWaveStreamFormat();
  // Destroys the fact, then the wave format.
  ~TVxWaveStreamFormat() override;

  // From a TVxWaveStreamFormat: both parts. From a TVxWaveFormat: validates it (an incomplete
  // format raises with an empty message), takes it and resets the fact to 0. Anything else,
  // nullptr included: the assignment error unless the source knows this class.
  void Assign(TPersistent* Source) override;

  // A new object of class T with its wave format assigned from WaveFormat (validated) and a
  // fact of 0; nullptr raises with an empty message.
  template <class T = TVxWaveStreamFormat>
  static std::unique_ptr<T> CreateFrom(TVxWaveFormat* WaveFormat) {
    Check(WaveFormat != nullptr);
    auto result = std::make_unique<T>();
    result->Assign(WaveFormat);
    return result;
  }
  // As CreateFrom, then the fact assigned from Fact (nullptr: SampleLength 0).
  template <class T = TVxWaveStreamFormat>
  static std::unique_ptr<T> CreateWithFact(TVxWaveFormat* WaveFormat, TVxWaveFact* Fact) {
    auto result = CreateFrom<T>(WaveFormat);
    result->Fact()->Assign(Fact);
    return result;
  }
  // The stream's format as a TVxWaveStreamFormat (owned by the stream); nullptr stays nullptr;
  // a format of another class raises "Invalid class typecast".
  static TVxWaveStreamFormat* FormatOf(TVxStream* Stream);

  // The format of the sample data and the sample count of a "fact" chunk (0: none); both owned.
  TVxWaveFormat* WaveFormat() const { return fWaveFormat.get(); }
  TVxWaveFact* Fact() const { return fFact.get(); }

 protected:
  // To a TVxWaveFormat target: the wave format. Otherwise the assignment error.
  void AssignTo(TPersistent* Dest) override;

 private:
  std::unique_ptr<TVxWaveFormat> fWaveFormat;
  std::unique_ptr<TVxWaveFact> fFact;
};

// Playing time in whole milliseconds (truncated) of DataBytes of sound in a format with this
// tag and these rates. Compressed data: a sample count (the fact chunk's, or one the stream
// itself tells) is exact and the byte rate only a mean, so a count wins when there is one. 0
// when neither rate is known.
FONORA_API int64_t PlayingMilliseconds(uint16_t FormatTag, uint32_t SamplesPerSec,
                                       uint32_t AvgBytesPerSec, uint64_t Samples,
                                       int64_t DataBytes);

// What the WAVE file of a reader holds, as reports show it.
struct FONORA_API RVxWaveFileInfo {
  std::unique_ptr<TVxWaveStreamFormat> Format;  // a copy of the stored format
  int64_t DataBytes = 0;                        // the sample bytes really present
  bool FactStored = false;                      // whether the file holds a "fact" chunk
  int64_t PlayingMs = 0;                        // PlayingMilliseconds of what is present
  // The sample frames the coded data itself tells (FLAC, MP3), counted by the codec layer
  // (DescribeWaveFile); -1 when not counted.
  int64_t StreamSamples = -1;
};

}  // namespace fonora
