// SPDX-License-Identifier: MIT
// Real sound files in: a file of any kind libavformat decodes (FLAC, Ogg Opus or Vorbis, MP3,
// M4A/AAC, WAVE too) decoded to PCM and stored as a WAVE file in a chosen stored format,
// through the write chain a recording uses. The component's import with conversion and the
// commands (convert, db import --convert) share it; a plain import copies bytes unchanged
// elsewhere.
//
// Contract: Out receives the whole WAVE file from where it stands; In must read and seek from
// its start. Ordinary refusals are results (Outcome), so that each caller words them its own
// way; SoundFileImportText gives the words a caller without its own uses. Exceptions of the
// parts (a file layer's refusal) pass through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TVxWaveFormat;

struct SoundFileImportSettings {
  // The stored format (copied; may be partial, the codec manager suggesting the rest); nullptr
  // or a format with no known field: PCM as decoded.
  TVxWaveFormat* stored = nullptr;
  bool realtime = false;
  // Above 0: the writer of long files, RF64 once larger than this (see TVxWaveStreamFactory).
  int64_t longFileBytes = 0;
  // After every piece written: the seconds written and the seconds the file states (0 when it
  // states none). Answering false stops the import (Result stopped).
  std::function<bool(double Done, double Total)> progress;
};

struct SoundFileImportOutcome {
  enum Result {
    ok,
    notSound,      // In holds nothing libavformat decodes: why says why
    noConversion,  // no chain from the decoded PCM (decoded) to the stored format
    readFailed,    // decoding failed on the way: why says why
    writeFailed,   // Out refused a write (or the header): error is the system's reason
    stopped,       // progress answered false
  };
  Result result = ok;
  std::string why;
  int error = 0;
  // The PCM the file decodes to (nullptr for notSound).
  std::unique_ptr<TVxWaveFormat> decoded;
  // The seconds of sound written.
  double seconds = 0;
};

FONORA_API SoundFileImportOutcome ImportSoundFile(TStream* In, TStream* Out,
                                                  const SoundFileImportSettings& Settings);

// The outcome in words, naming the file as InName: "" for ok; "NAME: not a sound file that
// can be decoded (WHY)", "no conversion from pcm:44100:16:2 to ima-adpcm:8000:1", "NAME:
// reading or decoding failed (WHY)", "Stream write error: REASON", "the import was stopped".
std::string SoundFileImportText(const SoundFileImportOutcome& Outcome, const std::string& InName,
                                const TVxWaveFormat* Stored);

}  // namespace fonora
