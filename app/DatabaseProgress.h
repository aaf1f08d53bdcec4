// SPDX-License-Identifier: MIT
// The demo's window for long database steps (connecting, posting, importing, deleting): the
// step's body runs on a thread of its own while the main thread waits in a loop of its own;
// after about a second a window shows the step's progress and a Cancel button. While the step
// runs, no click or key reaches the form (input is held back until the window shows, then the
// window is application-modal) and no report of the sound devices reaches the component (the
// main thread's call queue is held: MainThreadHold). Cancel asks the step to stop; the step
// then fails as cancelled, and the caller keeps the record and the take as they were.
#pragma once

#include "db/LongStep.h"

namespace fonora {

// How long a step runs before its window shows (milliseconds).
inline constexpr int kDatabaseProgressDelayMS = 1000;

// Runs Step's Body as the demo does (see above). On a thread other than the main thread, or
// without a QApplication, Body runs at once on the calling thread.
void RunWithDatabaseProgress(TLongStep& Step, const std::function<void()>& Body);

// Installs RunWithDatabaseProgress as the runner of long database steps, for the scope's life.
class DatabaseProgressScope {
 public:
  DatabaseProgressScope();
  ~DatabaseProgressScope();
  DatabaseProgressScope(const DatabaseProgressScope&) = delete;
  DatabaseProgressScope& operator=(const DatabaseProgressScope&) = delete;
};

}  // namespace fonora
