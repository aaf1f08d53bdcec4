// What the recording and playing threads share: the error event that carries a failure from a
// device thread to the main thread, and the latch that tells when a thread's message queue
// exists.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "platform/rtl/Classes.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {

// Called in the main thread with the device thread as Sender and the failure's message.
using TVxDeviceErrorEvent = std::function<void(TObject* Sender, const std::string& Message)>;

// Delivers Handler (when assigned) in the main thread through PostNotifyEvent, with the message
// carried along by value so that it outlives the thread object.
inline void PostDeviceError(TObject* Sender, const TVxDeviceErrorEvent& Handler,
                            const std::string& Message) {
  if (!Handler) return;
  PostNotifyEvent(Sender, [Handler, Message](TObject* S) { Handler(S, Message); });
}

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
