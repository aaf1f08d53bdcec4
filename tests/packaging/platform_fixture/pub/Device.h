// SPDX-License-Identifier: MIT
// A public header of the fixture that leaks a stand-in's names into the API (and mentions
// waveInOpen in a comment and "DWORD" in a string, which do not count).
#pragma once

namespace fixture {
using DWORD = unsigned int;
DWORD DeviceCount();
inline const char* Text() { return "DWORD"; }
}  // namespace fixture
