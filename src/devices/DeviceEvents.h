// SPDX-License-Identifier: MIT
// What the recording and playing threads share: the error event that carries a failure from a
// device thread to the main thread, and the latch that tells when a thread's message queue
// exists.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {

// Called in the main thread with a failure on a device thread: its message ("Execute:
// WaveInAddBuffer() failed!") and the system's reason beside it (Detail(), "" when none), as the
// device thread knew them: the reason is per thread and is not found again on the main thread.
using TVxDeviceErrorEvent = std::function<void(const Exception& Failure)>;

// Delivers Handler (when assigned) in the main thread through PostNotifyEvent. The failure
// travels by value and no sender is named: the report must arrive even when the thread object
// has been destroyed in the meantime, and must not lead anyone to it. Owner (the object the
// handler works on, when it named itself) is the key under which it withdraws the report
// before it dies.
inline void PostDeviceError(const TVxDeviceErrorEvent& Handler, const Exception& Failure,
                            const void* Owner) {
  if (!Handler) return;
  PostNotifyEvent(
      nullptr, [Handler, Failure](TObject*) { Handler(Failure); }, Owner);
}

// Withdraws the deliveries still pending for a device thread that is being destroyed, and off
// the main thread waits for one that is running, so that none reaches it afterwards, whichever
// thread destroys it.
inline void WithdrawDeviceEvents(const TObject* Thread) { WithdrawNotifyEvents(Thread); }

// Set once by a device thread when its message queue exists. Opening the device waits for it:
// notifications posted to a thread without a queue would be lost, and their buffers with them.
class TVxQueueLatch {
 public:
  void Set() {
    std::lock_guard g(fMutex);
    fSet = true;
    fCv.notify_all();
  }
  void Wait() {
    std::unique_lock lk(fMutex);
    fCv.wait(lk, [&] { return fSet; });
  }

 private:
  std::mutex fMutex;
  std::condition_variable fCv;
  bool fSet = false;
};

}  // namespace fonora
