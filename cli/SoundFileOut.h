// SPDX-License-Identifier: MIT
// Real sound files in and out of WAVE data: `convert --as` and `db export --as` decode the WAVE
// bytes through a read chain to PCM and hand it to the codec manager's sound-file writer (FLAC, Ogg
// Opus, MP3 through libavformat). FLAC keeps the sound's channels and bits; the writer's
// settings are in acm/AvFile.h.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "CommandFiles.h"
#include "acm/AvFile.h"
#include "platform/rtl/Classes.h"

namespace fonora::cli {

// The kind an --as text names ("flac", "opus" or "mp3"); raises naming the option otherwise.
acm::SoundFileKind SoundFileKindOption(const std::string& Text);
// The help text of --as.
std::string SoundFileKindHelp();
// --as KIND (its help SoundFileKindHelp() + AsHelpTail) and --by-extension.
void AddSoundFileKindOptions(CLI::App& Sub, std::string& As, bool& ByExtension,
                             const std::string& AsHelpTail = "");
// The sound file kind a command writes: the one --as names; with --by-extension the one the
// extension of Out names (.flac; .opus or .ogg; .mp3); nothing for a WAVE file (no --as, or
// a .wav or .wave name with --by-extension). Raises for --as with --by-extension, and for an
// extension that names no kind.
std::optional<acm::SoundFileKind> SoundFileKindChosen(const std::string& As, bool ByExtension,
                                                      const std::string& Out);

// Decodes the WAVE file in In (standing at its start; named InName in messages) and writes it
// as a sound file of Kind, tagged with Title when there is one, into Output's temporary file,
// then commits Output. Raises with a one-line reason, leaving nothing behind. The summary line
// names the file, the kind, the seconds and the bytes.
void WriteSoundFile(TStream* In, const std::string& InName, acm::SoundFileKind Kind,
                    const std::string& Title, TOutputFile& Output);

// Real sound files in: decodes the sound file in In (any kind libavformat reads, WAVE too;
// named InName) and writes it into Out (named OutName) as a WAVE file stored in the format
// text To ("" or "pcm": PCM as decoded), through the import the component's
// ImportConvertedFromFile makes (session/SoundFileImport.h); above 0, LongFileBytes makes it a
// long file. The seconds of sound written. Raises with a one-line reason.
double StoreSoundFileAsWave(TStream* In, const std::string& InName, const std::string& To,
                            bool Realtime, TStream* Out, const std::string& OutName,
                            int64_t LongFileBytes = 0);

}  // namespace fonora::cli
