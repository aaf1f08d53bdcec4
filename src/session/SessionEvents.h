// SPDX-License-Identifier: MIT
// What a recording or playback session reports, and how: one pair of handlers given with the
// session's settings. Both run in the main thread, through the event delivery, and only while
// the session that reports exists; a failure whose session is gone goes to the application's
// exception handling instead, so that no failure is lost.
#pragma once

#include <functional>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

struct FONORA_API SessionEvents {
  // A playback has played its last buffer; a recording has reached its limit (the device has
  // stopped taking sound, the session still records until it is stopped).
  std::function<void()> ended;
  // A device call or a stream failed on the device thread (or while the session was ended):
  // the failure's message and, as Detail(), the system's reason the device thread knew.
  std::function<void(const Exception& Failure)> failed;

  // Calls ended, if set. The handler may end (destroy) the session that holds these events, so
  // it runs from a copy and nothing here is touched after it.
  void ReportEnded() const;
  // Hands Failure to failed; without a handler, raises it, so that the application's exception
  // handling shows it. Runs from a copy as ReportEnded does.
  void ReportFailure(const Exception& Failure) const;
};

}  // namespace fonora
