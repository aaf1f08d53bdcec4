// SPDX-License-Identifier: MIT
// The device lists of SoundDevices.h, read through the wave-device service: every device whose
// description the service gives, in the service's order; a device that cannot be described
// (gone since it was counted) is left out.
#include "audio/SoundDevices.h"

#include "audio/WaveDevices.h"

namespace fonora {

namespace {

template <class Caps, class GetCaps>
std::vector<SoundDevice> List(UINT count, GetCaps getDevCaps) {
  std::vector<SoundDevice> out;
  for (UINT i = 0; i < count; i++) {
    Caps caps;
    if (getDevCaps(i, &caps) != MMSYSERR_NOERROR) continue;
    SoundDevice d;
    d.id = static_cast<int32_t>(i);
    d.name = caps.szPname;
    if constexpr (requires { caps.szHostName; }) d.hostName = caps.szHostName;
    d.channels = caps.wChannels;
    d.isDefault = caps.fDefault;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace

std::vector<SoundDevice> InputDevices() {
  return List<WAVEINCAPS>(waveInGetNumDevs(), waveInGetDevCaps);
}

std::vector<SoundDevice> OutputDevices() {
  return List<WAVEOUTCAPS>(waveOutGetNumDevs(), waveOutGetDevCaps);
}

}  // namespace fonora
