// SPDX-License-Identifier: MIT
// The two reports every session gives (see SessionEvents.h), written once for both kinds.
#include "session/SessionEvents.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

void SessionEvents::ReportEnded() const {
  const std::function<void()> handler = ended;
  if (handler) handler();
}

void SessionEvents::ReportFailure(const Exception& Failure) const {
  const std::function<void(const Exception&)> handler = failed;
  if (!handler) throw Failure;
  handler(Failure);
}

}  // namespace fonora
