// What rec and db record say about a take while it runs and in their summary: one line per
// stretch of sound the device lost, as it happens, and the count of losses for the summary.
#pragma once

#include <cstdint>
#include <string>

#include "session/SoundLoss.h"

namespace fonora::cli {

class TProgress;

// "NAME: Sound lost: 120 ms at 3:41" on stderr (unless quiet), clearing the progress line
// (when there is one) first; the line redraws at its next update.
void NoteSoundLoss(const std::string& Name, const SoundLoss& Loss, TProgress* Progress);
// ", sound lost 2 times (170 ms)" for a summary line; "" without a loss.
std::string LossesSummary(int32_t Count, int64_t LostMs);

}  // namespace fonora::cli
