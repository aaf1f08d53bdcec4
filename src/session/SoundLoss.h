// SPDX-License-Identifier: MIT
// A stretch of sound a recording lost (the device overflowed, or had no buffer free when sound
// came), as a recording session reports it: where it fell in the take and how long it was, in
// milliseconds of the take's sound; and the one text every surface shows for it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace fonora {

struct FONORA_API SoundLoss {
  // Milliseconds of the take before the gap.
  int64_t atMs = 0;
  // Milliseconds missing there; -1 when the device could not say how much.
  int64_t lengthMs = -1;
};

// "Sound lost: 120 ms at 3:41" ("at 1:02:03" past an hour; "Sound lost at 3:41" when the length
// is not known).
FONORA_API std::string SoundLossText(const SoundLoss& Loss);
// A take's position as people read it: "3:41", "1:02:03".
FONORA_API std::string TakePositionText(int64_t Ms);

}  // namespace fonora
