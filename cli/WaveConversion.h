// SPDX-License-Identifier: MIT
// Converting a WAVE file into another stored format, as convert and db export --loudness do: a
// read chain decodes it to PCM, an optional gain stage scales the PCM, and a write chain encodes
// it into the output's temporary file. The chains come from one factory, configured once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "CommandFiles.h"
#include "StoredWave.h"
#include "formats/UVxWaveFormat.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/Classes.h"
#include "session/SilenceTrim.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

struct TConversion {
  std::string inName;      // the input as messages name it
  std::string targetText;  // the stored format as the user gave it
  TVxWaveFormat* target = nullptr;
  bool realtime = false;
  // A read-ahead thread stage of this many milliseconds for a recording that needs decoding.
  int32_t threadedMs = 0;
  // Applied to the decoded sound.
  std::optional<double> gainDb;
  // Only these decoded frames are written (silence trimmed off the ends).
  std::optional<SoundSpan> keep;
  // Above 0: the output is a long file, RF64 once larger than this (LongFileBytes).
  int64_t longFileBytes = 0;
};

struct TConversionResult {
  TStoredWave stored;      // what the input holds
  long long outBytes = 0;  // bytes written (0 when written directly into a device or pipe)
};

// Converts the WAVE file in In (seekable, standing at its start) into the temporary file of the
// output that MakeOutput makes once the input has proved readable (it is not committed). Raises
// naming the input or the output on failure, or at a stop signal.
// The read chain of a WAVE input decoded to PCM, as every conversion reads it: with the source's
// channels unless none can be had, and behind a read-ahead thread stage of ThreadedMs (at least
// two blocks' worth) where the input needs decoding. Factory keeps the settings given it
// (realtime); In is read again from its start where a second chain is needed.
RVxChain OpenPcmReadChain(TStream* In, TVxTStream& InBytes, TVxWaveStreamFactory& Factory,
                          const std::string& InName, int32_t ThreadedMs);

TConversionResult ConvertWave(TStream* In, const std::function<TOutputFile&()>& MakeOutput,
                              const TConversion& C);

}  // namespace fonora::cli
