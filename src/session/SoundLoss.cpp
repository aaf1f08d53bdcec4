// SPDX-License-Identifier: MIT
// The text of a loss of sound: its length in milliseconds, its place as minutes and seconds.
#include "session/SoundLoss.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

std::string TakePositionText(int64_t Ms) {
  const int64_t s = Ms < 0 ? 0 : Ms / 1000;
  if (s >= 3600)
    return Format("%lld:%02lld:%02lld", (long long)(s / 3600), (long long)(s / 60 % 60),
                  (long long)(s % 60));
  return Format("%lld:%02lld", (long long)(s / 60), (long long)(s % 60));
}

std::string SoundLossText(const SoundLoss& Loss) {
  if (Loss.lengthMs < 0) return "Sound lost at " + TakePositionText(Loss.atMs);
  return Format("Sound lost: %lld ms at ", (long long)Loss.lengthMs) + TakePositionText(Loss.atMs);
}

}  // namespace fonora
