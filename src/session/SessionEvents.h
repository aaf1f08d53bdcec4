// What a recording or playback session reports, and how: one pair of handlers given with the
// session's settings. Both run in the main thread, through the event delivery, and only while
// the session that reports exists; a failure whose session is gone goes to the application's
// exception handling instead, so that no failure is lost.
#pragma once

#include <functional>
#include <string>

namespace fonora {

struct SessionEvents {
  // A playback has played its last buffer; a recording has reached its limit (the device has
  // stopped taking sound, the session still records until it is stopped).
  std::function<void()> ended;
  // A device call or a stream failed on the device thread (or while the session was ended).
  std::function<void(const std::string& Message)> failed;
};

}  // namespace fonora
