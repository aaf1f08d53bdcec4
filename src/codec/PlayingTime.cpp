// SPDX-License-Identifier: MIT
// PlayingTime: the reader's description, then the codec manager's count of the samples the data
// decodes to, turned into milliseconds by the WAVE reader's rule.
#include "codec/PlayingTime.h"

#include <climits>

#include "platform/mmreg.h"

namespace fonora {

TVxCodedReader CodedReaderOf(TVxMMIOWaveStream& Reader) {
  return [&Reader](int64_t Offset, uint8_t* Buffer, int32_t Size) -> int64_t {
    if (Offset > INT32_MAX || !Reader.Seek(TVxSeekRequest{int32_t(Offset), sorBeginning}))
      return -1;
    int32_t total = 0;
    while (total < Size) {
      const int32_t r = Reader.Read(MakeMemBlockAt(Buffer + total, Size - total));
      if (r < 0) return -1;
      if (r == 0) break;
      total += r;
    }
    return total;
  };
}

RVxWaveFileInfo DescribeWaveFile(TVxMMIOWaveStream& Reader) {
  RVxWaveFileInfo info = Reader.Describe();
  TVxWaveFormat* format = info.Format->WaveFormat();
  // Only a record the codec manager takes is asked about; anything else keeps its rule.
  if (!format->IsValid()) return info;
  int64_t samples = 0;
  const bool counted =
      HVxACMFormat::StreamSamples(format, info.DataBytes, CodedReaderOf(Reader), samples);
  Reader.Seek(TVxSeekRequest{0, sorBeginning});
  if (!counted) return info;
  info.StreamSamples = samples;
  info.PlayingMs = CountedPlayingMs(format->Data(), samples, info.DataBytes);
  return info;
}

int64_t CountedPlayingMs(const uint8_t* Record, int64_t Samples, int64_t DataBytes) {
  // A stream that decodes to nothing plays for no time, whatever its bytes.
  if (Samples == 0) return 0;
  return PlayingMilliseconds(wfx::FormatTag(Record), wfx::SamplesPerSec(Record),
                             wfx::AvgBytesPerSec(Record), uint64_t(Samples), DataBytes);
}

}  // namespace fonora
