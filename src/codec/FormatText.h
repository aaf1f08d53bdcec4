// SPDX-License-Identifier: MIT
// Wave formats as short texts a person can type, such as "pcm:44100:16:2", "ima-adpcm:22050:1"
// or "mp3:44100:2:128". A text with every field of its kind (and "gsm") gives a complete
// record, as the codec would suggest it, fit for the component's OutputFormat. Trailing fields
// may be left out; they then stay unknown, so that the codec manager suggests them when a
// conversion is set up.
//
//   pcm:RATE:BITS:CHANNELS   alaw:RATE:CHANNELS   ulaw:RATE:CHANNELS   gsm
//   ima-adpcm:RATE:CHANNELS  ms-adpcm:RATE:CHANNELS                    mp3:RATE:CHANNELS:KBPS
//   flac:RATE:BITS:CHANNELS  float:RATE:BITS:CHANNELS
#pragma once

#include <memory>
#include <string>

#include "formats/UVxWaveFormat.h"
#include "platform/Export.h"

namespace fonora {

// The format a text names. A text that names none raises an Exception whose message says
// what is wrong with it in one line.
FONORA_API std::unique_ptr<TVxWaveFormat> ParseFormatText(const std::string& Text);

// The text of a format, in the form ParseFormatText reads, with every field that is known;
// a tag without a name of its own shows as "tag-0xNNNN:RATE:CHANNELS".
FONORA_API std::string FormatToText(const TVxWaveFormat& Format);

}  // namespace fonora
