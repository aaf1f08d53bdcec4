// SPDX-License-Identifier: MIT
// Running the main thread's deliveries in a test that has no event loop: the calls other
// threads queue with Synchronize and the events the delivery thread hands over. Call on the
// main thread (the one that runs the tests). Posted events arrive only while the delivery
// thread runs (SyncThreadEnvironment.h, or a TVxSyncThreadScope).
#pragma once

#include <functional>

#include "support/Wait.h"

namespace fonora::test {

// Runs deliveries on this thread until Done holds or Timeout passes; Done's last answer.
bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = kWaitTimeout);

// Runs every delivery posted so far: a marker posted now arrives after all of them. False when
// the marker did not arrive within the timeout.
bool DrainDeliveries();

}  // namespace fonora::test
