// SPDX-License-Identifier: MIT
// CCITT A-law (G.711), through libavcodec's pcm_alaw coder.
#include "acm/drivers/Drivers.h"
#include "acm/drivers/G711Driver.h"

namespace fonora::acm {

std::unique_ptr<AcmDriver> CreateAlawDriver() {
  return std::make_unique<G711Driver>(WAVE_FORMAT_ALAW, "CCITT A-Law", "pcm_alaw");
}

}  // namespace fonora::acm
