// SPDX-License-Identifier: MIT
// Exception-safe slot calls (see Guarded.h).
#include "widgets/Guarded.h"

#include <exception>

#include "platform/sys/Thread.h"

namespace fonora {

void Guarded(const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (...) {
    HandleException(std::current_exception());
  }
}

}  // namespace fonora
