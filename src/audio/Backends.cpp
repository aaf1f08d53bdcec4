// The choice of backend: FONORA_AUDIO names one.
#include <cstdlib>

#include "audio/AudioBackend.h"

namespace fonora::audio {

Backend* CurrentBackend() {
  const char* name = std::getenv("FONORA_AUDIO");
  std::string n = name ? name : "";
  if (n.empty() || n == "portaudio") return &ThePortAudioBackend();
  if (n == "virtual") return &TheVirtualBackend();
  SetErrorDetail("FONORA_AUDIO is \"" + n + "\"; it must be portaudio or virtual");
  return nullptr;
}

}  // namespace fonora::audio
