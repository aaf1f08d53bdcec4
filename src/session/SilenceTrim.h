// SPDX-License-Identifier: MIT
// Silence at the ends of a recording: the span from the first to the last sample frame whose
// level passes a threshold (in dBFS, on any channel), found over PCM as a read chain decodes
// it. What lies between two sounds is never silence at an end, so trimming to the span keeps
// every pause between words.
#pragma once

#include <cstdint>

#include "platform/Export.h"

namespace fonora {

class TVxTStream;

struct SoundSpan {
  // The first frame of sound and the frame after the last; both 0 when all is silence.
  int64_t firstFrame = 0;
  int64_t endFrame = 0;
  // Frames in the whole recording, and their rate.
  int64_t frames = 0;
  uint32_t rate = 0;
};

// The span of sound above ThresholdDbfs (e.g. -50) in the WAVE file in Source (from its start),
// decoded to PCM. Raises when it is no readable WAVE file or cannot be decoded.
FONORA_API SoundSpan FindSoundSpan(TVxTStream* Source, double ThresholdDbfs);

}  // namespace fonora
