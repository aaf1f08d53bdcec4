// SPDX-License-Identifier: MIT
// Silence at the ends of a recording: the span from the first to the last sample frame whose
// level passes a threshold (in dBFS, on any channel), found over PCM as a read chain decodes
// it. What lies between two sounds is never silence at an end, so trimming to the span keeps
// every pause between words.
#pragma once

#include <cstdint>
#include <utility>

#include "platform/Export.h"

namespace fonora {

class TVxTStream;
class TVxWaveFormat;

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

// The part of a piece of decoded sound inside Span, for a piece of Frames whole frames from
// frame At on: the first frame kept, counted from the piece's start, and how many are kept.
FONORA_API std::pair<int64_t, int64_t> KeptFrames(const SoundSpan& Span, int64_t At,
                                                  int64_t Frames);

// Writes the WAVE file in Source (from its start) once more into Target as a WAVE file of the
// format Stored, keeping only Span's frames: decoded to PCM and encoded again (a PCM file is
// copied sample for sample). Raises when it cannot be decoded or encoded, or a write fails.
void WriteSoundSpan(TVxTStream* Source, const SoundSpan& Span, TVxWaveFormat* Stored,
                    TVxTStream* Target);

}  // namespace fonora
