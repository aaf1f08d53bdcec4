// SPDX-License-Identifier: MIT
// The choice of backend: one table of {name, factory}, the first entry being the default.
// FONORA_AUDIO names the entry; an unknown name is refused with the names that exist.
#include <cstdlib>

#include "audio/AudioBackend.h"

namespace fonora::audio {

namespace {

struct BackendEntry {
  const char* name;
  Backend& (*factory)();
};

constexpr BackendEntry kBackends[] = {
    {"portaudio", &ThePortAudioBackend},
    {"virtual", &TheVirtualBackend},
};

}  // namespace

std::string BackendNames() {
  std::string names;
  for (size_t i = 0; i < std::size(kBackends); i++) {
    if (i) names += i + 1 == std::size(kBackends) ? " or " : ", ";
    names += kBackends[i].name;
  }
  return names;
}

Backend* CurrentBackend() {
  const char* name = std::getenv("FONORA_AUDIO");
  std::string n = name ? name : "";
  if (n.empty()) return &kBackends[0].factory();
  for (const auto& b : kBackends)
    if (n == b.name) return &b.factory();
  SetErrorDetail("FONORA_AUDIO is \"" + n + "\"; it must be " + BackendNames());
  return nullptr;
}

}  // namespace fonora::audio
