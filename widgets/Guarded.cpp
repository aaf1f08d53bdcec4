// SPDX-License-Identifier: MIT
// Exception-safe slot calls (see Guarded.h).
#include "widgets/Guarded.h"

#include <exception>

#include "platform/sys/Thread.h"

namespace fonora {

void guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

}  // namespace fonora
