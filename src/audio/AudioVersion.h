// SPDX-License-Identifier: MIT
// The version of the sound library the real-device backend runs with, for a program's
// version report.
#pragma once

#include <string>

namespace fonora::audio {

// "PortAudio 19.6.0": the PortAudio library loaded at run time.
std::string PortAudioVersion();

}  // namespace fonora::audio
