// SPDX-License-Identifier: MIT
// Loudness of a recording by EBU R128 (through libebur128): integrated loudness in LUFS and
// true peak in dBTP, measured over PCM as a read chain decodes it; and the gain that brings a
// recording to a target loudness without letting its true peak pass a ceiling, with the stage
// that applies it to PCM.
//
// Contract: a meter or a gain stage takes PCM bytes of its format in pieces of any size (a
// frame or sample split between two pieces is put together). Integer PCM of 8, 16, 24 or 32
// bits only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

class TVxTStream;
class TVxWaveFormat;

struct FONORA_API LoudnessInfo {
  // Integrated loudness; -infinity for silence (or sound too short to gate, under 0.4 s).
  double integratedLufs = 0;
  // The highest true peak of all channels; -infinity for digital silence.
  double truePeakDbtp = 0;
};

class FONORA_API LoudnessMeter {
 public:
  // Raises when Pcm is not integer PCM of 8 to 32 bits with 1 to 64 channels.
  explicit LoudnessMeter(const TVxWaveFormat& Pcm);
  ~LoudnessMeter();
  LoudnessMeter(const LoudnessMeter&) = delete;
  LoudnessMeter& operator=(const LoudnessMeter&) = delete;
  void Add(const void* Data, int32_t Bytes);
  LoudnessInfo Result() const;

 private:
  struct State;
  std::unique_ptr<State> fState;
};

// Measures the WAVE file in Source (from its start) to its end, decoded to PCM. Raises when it is
// no readable WAVE file or cannot be decoded, or when reading fails.
FONORA_API LoudnessInfo MeasureLoudness(TVxTStream* Source);

// The gain in dB that brings Measured to TargetLufs, lowered where needed so that the true peak
// stays at or below CeilingDbtp (then CeilingLimited is set). Silence gets no gain.
struct FONORA_API LoudnessGain {
  double gainDb = 0;
  bool ceilingLimited = false;
};
FONORA_API LoudnessGain GainForLoudness(const LoudnessInfo& Measured, double TargetLufs,
                                        double CeilingDbtp = -1.0);

// Multiplies PCM samples by a gain, rounding and clipping at full scale.
class FONORA_API GainStage {
 public:
  GainStage(const TVxWaveFormat& Pcm, double GainDb);
  // The Bytes bytes at Data, continuing the samples of the earlier calls, with the gain applied:
  // Out becomes the whole samples they complete (a sample they end inside waits for the next
  // call).
  void Apply(const void* Data, int32_t Bytes, std::vector<uint8_t>& Out);

 private:
  uint16_t fBits;
  double fFactor;
  std::vector<uint8_t> fPartial;  // the first bytes of a sample the last piece ended inside
  uint32_t fPartialBytes = 0;
};

// "-23.0 LUFS, true peak -1.2 dBTP" ("silence" for silence).
FONORA_API std::string LoudnessText(const LoudnessInfo& Info);

}  // namespace fonora
