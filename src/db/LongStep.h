// SPDX-License-Identifier: MIT
// A database step that may take long: connecting to a server, posting a record, deleting one.
// An engine runs such a step through RunLongStep, which by default runs it at once on the
// calling thread. A program with windows installs a runner that runs the step's body on a thread
// of its own while the caller waits, shows the step's progress with a Cancel button when it
// lasts longer than about a second, and lets no event reach the caller's objects meanwhile (the
// caller is the main thread; the body touches only the engine, which holds its connection's
// lock while it works). The body's exception, a cancelled step's too, reaches the caller as if
// it had run there.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Export.h"

namespace fonora {

struct FONORA_API TLongStep {
  std::string What;  // e.g. "Posting the record to table db"
  // Progress as the body goes: Done of Total bytes (Total 0: not known).
  std::atomic<int64_t> Done{0}, Total{0};
  // Asks the body to stop soon (it then raises); may be called from any thread, more than once.
  // Empty when the step cannot be stopped.
  std::function<void()> Cancel;
};

using TLongStepRunner = std::function<void(TLongStep& Step, const std::function<void()>& Body)>;

// Installs the runner (an empty one restores running on the calling thread). Set it while no
// step runs, from the main thread.
FONORA_API void SetLongStepRunner(TLongStepRunner Runner);
// Runs Body for Step through the runner.
FONORA_API void RunLongStep(TLongStep& Step, const std::function<void()>& Body);

}  // namespace fonora
