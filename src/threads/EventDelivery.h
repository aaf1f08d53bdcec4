// SPDX-License-Identifier: MIT
// The delivery of device events (a recording's end, a playback's end, a failure) into the main
// thread. One delivery thread hands them to the main thread's call queue (MainThread.h), in the
// order they were posted. The first component starts it when the program has not
// (EnsureSyncThread), and it then runs until the program exits; a TVxSyncThreadScope in main
// starts and ends it explicitly instead.
#pragma once

#include <exception>

#include "platform/Export.h"
#include "platform/sys/MainThread.h"

namespace fonora {

// Creates the delivery thread (nothing when it exists).
FONORA_API void StartSyncThread();
// The library's first use (a component made, say): creates the delivery thread when there is
// none, so that device events are delivered without a TVxSyncThreadScope; a thread started
// here ends as the program exits. Deliveries still need the main thread to run its call queue.
FONORA_API void EnsureSyncThread();
// Ends the delivery thread and clears it; later posts are dropped. Safe while deliveries run
// on other threads' behalf or are queued; raises when called from a delivered handler.
FONORA_API void EndSyncThread();

// Keeps the delivery thread running for its own lifetime (a program's main, a test fixture).
class FONORA_API TVxSyncThreadScope {
 public:
  TVxSyncThreadScope() { StartSyncThread(); }
  // Ending from inside a delivered handler is refused (EndSyncThread raises); a destructor
  // cannot raise, so the refusal goes to the application's exception handling.
  ~TVxSyncThreadScope() {
    try {
      EndSyncThread();
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  TVxSyncThreadScope(const TVxSyncThreadScope&) = delete;
  TVxSyncThreadScope& operator=(const TVxSyncThreadScope&) = delete;
};

}  // namespace fonora
