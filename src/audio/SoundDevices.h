// SPDX-License-Identifier: MIT
// The sound devices by name: what a program shows in a choice of input or output device, and
// what TVxFonora::SetDeviceName and the commands' --device take. Each call asks the sound
// system afresh (a device plugged in since appears); the numbers are the devices' places in
// this list, as TVxFonora::SetDeviceID takes them (0: the system's default device).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

struct SoundDevice {
  int32_t id = 0;
  std::string name;      // the name a person recognises
  std::string hostName;  // the host's short name ("pulse"), "" when that is the name itself
  int32_t channels = 0;  // the most channels the device takes
  bool isDefault = false;
};

FONORA_API std::vector<SoundDevice> InputDevices();
FONORA_API std::vector<SoundDevice> OutputDevices();

}  // namespace fonora
