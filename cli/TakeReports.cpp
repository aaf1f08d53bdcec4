// The loss lines and the summary's count of losses, shared by rec and db record.
#include "TakeReports.h"

#include "Messages.h"
#include "Progress.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

void NoteSoundLoss(const std::string& Name, const SoundLoss& Loss, TProgress* Progress) {
  if (Quiet()) return;
  if (Progress) Progress->Finish();
  Note(Name + ": " + SoundLossText(Loss));
}

std::string LossesSummary(int32_t Count, int64_t LostMs) {
  if (Count <= 0) return "";
  return Format(", sound lost %d time%s (%lld ms)", Count, Count == 1 ? "" : "s",
                (long long)LostMs);
}

}  // namespace fonora::cli
