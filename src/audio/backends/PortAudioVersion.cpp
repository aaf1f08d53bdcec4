// SPDX-License-Identifier: MIT
// PortAudio's version text (see audio/AudioVersion.h). Asking does not initialise PortAudio,
// so it opens no sound server connection.
#include "audio/AudioVersion.h"

#include "audio/backends/PortAudioLibraries.h"

namespace fonora::audio {

std::string PortAudioVersion() {
  const PaVersionInfo* info = Pa_GetVersionInfo();
  if (!info) return std::string("PortAudio ") + Pa_GetVersionText();
  return "PortAudio " + std::to_string(info->versionMajor) + "." +
         std::to_string(info->versionMinor) + "." + std::to_string(info->versionSubMinor);
}

}  // namespace fonora::audio
