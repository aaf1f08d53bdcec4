// SPDX-License-Identifier: MIT
// Waiting in a test for something another thread or process does, with one timeout rule: a
// wait that must succeed waits up to kWaitTimeout, long enough for a loaded two-core machine
// under a sanitizer, so a passing test never comes near it and a failing one pays it once.
// Only a wait that is meant to run out (a check that something does NOT happen) gives a
// duration of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace fonora::test {

inline constexpr std::chrono::milliseconds kWaitTimeout{60000};
// The same in milliseconds, for the platform's waits (WaitForSingleObject and its kin).
inline constexpr uint32_t kWaitTimeoutMs = static_cast<uint32_t>(kWaitTimeout.count());

// Asks Done until it answers true or Timeout has passed; between two questions runs Meanwhile
// (an event loop's step, say) or, without one, sleeps two milliseconds. Answers Done's last
// answer, so a condition that turns true at the deadline still counts.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = kWaitTimeout,
               const std::function<void()>& Meanwhile = nullptr);

}  // namespace fonora::test
