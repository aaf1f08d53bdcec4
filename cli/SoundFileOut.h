// SPDX-License-Identifier: MIT
// Real sound files in and out of WAVE data: `convert --as` and `db export --as` decode the WAVE
// bytes through a read chain to PCM and hand it to the codec manager's sound-file writer (FLAC, Ogg
// Opus, MP3 through libavformat). FLAC keeps the sound's channels and bits; the writer's
// settings are in acm/AvFile.h.
#pragma once

#include <string>

#include "CommandFiles.h"
#include "acm/AvFile.h"
#include "platform/rtl/Classes.h"

namespace fonora::cli {

// The kind an --as text names ("flac", "opus" or "mp3"); raises naming the option otherwise.
acm::SoundFileKind SoundFileKindOption(const std::string& Text);
// The help text of --as.
std::string SoundFileKindHelp();

// Decodes the WAVE file in In (standing at its start; named InName in messages) and writes it
// as a sound file of Kind, tagged with Title when there is one, into Output's temporary file,
// then commits Output. Raises with a one-line reason, leaving nothing behind. The summary line
// names the file, the kind, the seconds and the bytes.
void WriteSoundFile(TStream* In, const std::string& InName, acm::SoundFileKind Kind,
                    const std::string& Title, TOutputFile& Output);

// Real sound files in: decodes the sound file in In (any kind libavformat reads, WAVE too;
// named InName) and writes it into Out (named OutName) as a WAVE file stored in the format
// text To ("" or "pcm": PCM as decoded). The seconds of sound written. Raises with a one-line
// reason.
double StoreSoundFileAsWave(TStream* In, const std::string& InName, const std::string& To,
                            bool Realtime, TStream* Out, const std::string& OutName);

}  // namespace fonora::cli
