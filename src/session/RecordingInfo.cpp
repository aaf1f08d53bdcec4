// SPDX-License-Identifier: MIT
// RecordingInfo: the size from the stream, then the WAVE reader's header parse and description
// (with the playing time of framed streams counted from the stream), then the codec manager's
// names for the format found.
#include "session/RecordingInfo.h"

#include <algorithm>
#include <climits>

#include "codec/PlayingTime.h"
#include "codec/UVxACM.h"
#include "platform/rtl/SysUtils.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

// Fills the record in stages and returns as soon as one cannot go on, so later fields keep their
// defaults: an empty value has only its length, and an unreadable header leaves the format null.
// Loudness and names come last because both are optional. DurationByRate later works from the
// stored format and data bytes alone.
RecordingInfo RecordingInfo::Read(TStream* Bytes, bool Names, bool Loudness) {
  RecordingInfo info;
  info.byteLength = Bytes->Size();
  if (info.byteLength <= 0) return info;
  Bytes->Seek(0, soFromBeginning);
  TVxTStream adapter(Bytes);
  std::unique_ptr<TVxMMIOWaveStream> reader = TVxMMIOWaveStream::OpenReadStream(&adapter);
  if (!reader) return info;
  const RVxWaveFileInfo described = DescribeWaveFile(*reader);
  reader.reset();
  TVxWaveFormat* stored = described.Format->WaveFormat();
  info.format = TVxWaveFormat::CreateDefault();
  // A copy, since the described format is local to this call while the result outlives it.
  info.format->Assign(stored);
  info.dataBytes = described.DataBytes;
  info.playingMs = described.PlayingMs;
  TVxWaveFact* fact = described.Format->Fact();
  // A stream count of 0 is accepted too. The PCM fallback drops a partial frame: 10 bytes at a
  // block of 4 give 2 frames.
  if (described.StreamSamples >= 0)
    info.frames = described.StreamSamples;
  else if (described.FactStored && fact->IsDefined())
    info.frames = fact->SampleLength();
  else if (stored->FormatTag() == WAVE_FORMAT_PCM && stored->BlockAlign() > 0)
    info.frames = described.DataBytes / stored->BlockAlign();
  if (Loudness) {
    try {
      // The header parse has moved the stream, so decoding must start again from the beginning.
      Bytes->Seek(0, soFromBeginning);
      info.loudness = MeasureLoudness(&adapter);
    } catch (const std::exception& e) {
      info.loudnessProblem = e.what();
    }
  }
  if (!Names) return info;
  RVxACMFormatTagDetails tag;
  RVxACMFormatDetails details;
  GetACMFormatTagDetails(stored->FormatTag(), tag);
  GetACMFormatDetails(stored, details);
  info.formatText = Format("%s, %s", tag.Name, details.Name);
  info.compressorText = tag.Name;
  return info;
}

float RecordingInfo::DurationByRate() const {
  if (!format || dataBytes <= 0) return -1;
  const int64_t length = std::min<int64_t>(dataBytes, INT32_MAX);
  const int32_t avg = static_cast<int32_t>(format->AvgBytesPerSec());
  if (avg == 0) return -1;
  // For example, 176400 bytes at 88200 bytes per second are 176400 / 88.2 = 2000 ms.
  return static_cast<float>(static_cast<long double>(length) / (avg * 0.001L));
}

}  // namespace fonora
