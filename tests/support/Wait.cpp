// SPDX-License-Identifier: MIT
// Polling a condition until it holds or the timeout passes.
#include "support/Wait.h"

#include <thread>

namespace fonora::test {

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout,
               const std::function<void()>& Meanwhile) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Done()) {
    if (std::chrono::steady_clock::now() > deadline) return Done();
    if (Meanwhile)
      Meanwhile();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace fonora::test
