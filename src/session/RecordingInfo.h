// SPDX-License-Identifier: MIT
// RecordingInfo: what a stored recording holds, read in one pass over its bytes (one open by the
// caller, one header parse here): the length of the stored value, the stored format record, the
// bytes of sound in the data chunk, its frames and playing time, the format in the codec
// manager's words and, when asked, its loudness. Nothing is kept: a new read sees the stored value
// as it is then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "session/Loudness.h"

namespace fonora {

class TVxWaveFormat;

struct FONORA_API RecordingInfo {
  // Bytes of the stored value (the whole WAVE file); 0 for an empty value.
  int64_t byteLength = 0;
  // The stored format; nullptr when the value is no readable WAVE file.
  std::shared_ptr<TVxWaveFormat> format;
  // Bytes of sound in the data chunk, as far as they are present; -1 without a format.
  int64_t dataBytes = -1;
  // Sample frames of sound: the count the stream itself tells (FLAC, MP3), else the stored
  // sample count where the file has one, else whole frames of PCM; -1 when none tells.
  int64_t frames = -1;
  // Playing time in whole milliseconds by the one rule of reports (DescribeWaveFile): what
  // `info`, `db list`, `db info` and the summaries show; -1 without a format.
  int64_t playingMs = -1;
  // "<tag name>, <format name>" of the stored format, as the codec manager names them.
  std::string formatText;
  // The tag name alone (the compressor).
  std::string compressorText;
  // Integrated loudness and true peak, when asked for and measurable (the whole recording is
  // decoded for them); otherwise loudnessProblem says why there are none.
  std::optional<LoudnessInfo> loudness;
  std::string loudnessProblem;

  bool Readable() const { return format != nullptr; }
  // The sound's bytes at the format's declared average byte rate, in milliseconds: the data
  // bytes (at most 2^31 - 1) times 1000 over the rate; -1 without sound or without a rate.
  float DurationByRate() const;

  // Reads Bytes (a byte stream standing anywhere; read from its start) once. Names: also ask
  // the codec manager for the texts. Loudness: also decode the sound and measure it (a failure
  // of that becomes loudnessProblem). Exceptions of the stream and the codec manager pass
  // through.
  static RecordingInfo Read(TStream* Bytes, bool Names = true, bool Loudness = false);
};

}  // namespace fonora
