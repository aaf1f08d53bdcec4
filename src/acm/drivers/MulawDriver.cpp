// SPDX-License-Identifier: MIT
// CCITT u-law (G.711), through libavcodec's pcm_mulaw coder.
#include "acm/drivers/Drivers.h"
#include "acm/drivers/G711Driver.h"

namespace fonora::acm {

std::unique_ptr<AcmDriver> CreateMulawDriver() {
  return std::make_unique<G711Driver>(WAVE_FORMAT_MULAW, "CCITT u-Law", "pcm_mulaw");
}

}  // namespace fonora::acm
