// SPDX-License-Identifier: MIT
// PlayingTime: what the WAVE file of a reader holds, with the playing time every report of a
// stored recording goes by. Formats whose stream tells its own length (FLAC's frame headers,
// MP3's frames) have a byte rate that is only a guess or a mean and no "fact" count, so their
// time is counted from the stream by the codec manager; every other format keeps the WAVE
// reader's rule (a "fact" count, else the byte rate). Times are whole milliseconds, truncated.
#pragma once

#include "codec/UVxACM.h"
#include "platform/Export.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {

// Reader's description (TVxMMIOWaveStream::Describe) with the stream's own count where the
// codec manager finds one; the reader stands at the start of its data afterwards. Exceptions of
// the stream below pass through.
FONORA_API RVxWaveFileInfo DescribeWaveFile(TVxMMIOWaveStream& Reader);
// The playing time of DataBytes of a stream in the format of Record that told its own count of
// Samples frames (DescribeWaveFile's rule).
int64_t CountedPlayingMs(const uint8_t* Record, int64_t Samples, int64_t DataBytes);

// Reads coded bytes of Reader's data at any offset (a seek, then reads until the size asked or
// the end); the reader's position moves.
TVxCodedReader CodedReaderOf(TVxMMIOWaveStream& Reader);

}  // namespace fonora
