// SPDX-License-Identifier: MIT
// What a stored WAVE file holds, as the info and db commands report it: the stored format's
// fields, the sample bytes really present and the playing time of those (DescribeWaveFile's one
// rule: framed streams counted, else the fact count or byte rate), and the "fact" count only
// when the file stores one.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/Classes.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora::cli {

struct WaveInfo {
  uint16_t formatTag = 0, channels = 0, blockAlign = 0, bitsPerSample = 0;
  uint32_t samplesPerSec = 0, avgBytesPerSec = 0;
  int64_t dataBytes = 0, durationMs = 0;
  bool factStored = false;
  uint32_t factSamples = 0;  // meaningful only when factStored
  std::string tagName;       // the codec manager's name of the format tag, or "unknown"
  std::string formatName;    // the codec manager's name of the format, or empty
};

// Reads the header of the WAVE file in Stream (from its start). On failure Reason says why
// (not a WAVE file, a format that describes no sound, a stream whose size is unknown) and the
// result is false.
bool InspectWave(TStream* Stream, WaveInfo& Info, std::string& Reason);
// The same from what a reader found (File), as InspectWave reports it.
bool WaveInfoOf(const RVxWaveFileInfo& File, WaveInfo& Info, std::string& Reason);

}  // namespace fonora::cli
