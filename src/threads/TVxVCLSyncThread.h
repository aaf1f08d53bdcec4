// SPDX-License-Identifier: MIT
// Delivery of notify events into the main thread.
//
// Any thread hands a pair (sender, event) to PostNotifyEvent and returns at once. One global
// delivery thread queues the pairs in its message queue and has the main thread run them one
// after another, in posting order, each only after the previous handler has returned.
//
// The program starts the delivery thread with StartSyncThread and ends it with EndSyncThread
// (the command-line tool and the demo do so in main; tests in their fixtures); a program that
// does neither gets it from its first component (EnsureSyncThread), until it exits. Requests
// that have not started when it ends are dropped and released. Starting and ending it are
// declared in EventDelivery.h, which applications include; this header is the library's own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "platform/rtl/Classes.h"
#include "platform/sys/Thread.h"
#include "threads/EventDelivery.h"

namespace fonora {

class TVxEvent;

// The thread message that carries a request; LParam is the request's address.
constexpr UINT WM_SYNCNOTIFY = WM_USER + 543;

// One posted event. Target, when given, names the object the handler works on, so that the
// object can withdraw its requests when it is destroyed.
struct TVxSyncRequest {
  TObject* Sender = nullptr;
  TNotifyEvent Event;
  const void* Target = nullptr;
  bool Withdrawn = false;
};

class TVxVCLSyncThread : public TThread {
 public:
  // Starts the thread at once; posting may begin immediately.
  TVxVCLSyncThread();
  // Ends the thread without running requests that have not started, and releases them. Must
  // not run inside a delivered handler.
  ~TVxVCLSyncThread() override;

  // Queues Event for delivery with Sender (from any thread; waits only until the thread's
  // message queue exists). Raises (empty message) when the system refuses the post; the
  // request is released then.
  void PostEvent(TObject* Sender, TNotifyEvent Event, const void* Target = nullptr);
  // Withdraws every request not yet started whose Sender or Target is Key; answers how many.
  int32_t WithdrawEvents(const void* Key);
  // Off the main thread: waits until no delivery for Key runs (on the main thread), so that
  // after a withdrawal nothing reaches Key any more. On the main thread it returns at once,
  // as no delivery can be running there meanwhile.
  void WaitWhileDelivering(const void* Key);
  // True while a delivered handler runs (on the main thread).
  bool Delivering() const { return fDelivering.load(); }
  // Signalled once the thread's message queue exists; stays signalled.
  TVxEvent* QueueCreated() const { return fQueueCreated.get(); }

 protected:
  void Execute() override;

 private:
  // Runs CurrentRequest's event on the main thread, then releases the request.
  void CallCall();
  // Drops a request from the registry and frees it.
  void Release(TVxSyncRequest* Request);

  std::unique_ptr<TVxEvent> fQueueCreated;
  TVxSyncRequest* CurrentRequest = nullptr;
  // Every request posted and not yet released. A message whose address is not here (a
  // request already released, or a forged message) is ignored.
  std::mutex fPendingLock;
  std::unordered_set<TVxSyncRequest*> fPending;
  std::atomic<bool> fEnding{false};
  std::atomic<bool> fDelivering{false};
  const TVxSyncRequest* fRunning = nullptr;  // the request being delivered; under fPendingLock
  std::condition_variable fRunDone;          // fRunning has changed
};

// Hands Sender and Event to the delivery thread. Does nothing when Event is empty or there is
// no delivery thread. Target: see TVxSyncRequest.
void PostNotifyEvent(TObject* Sender, const TNotifyEvent& Event, const void* Target = nullptr);

// Withdraws the pending deliveries whose Sender or Target is Key (an object about to be
// destroyed); answers how many. From any thread: off the main thread it also waits for a
// delivery to Key that is running, so that none reaches Key afterwards.
int32_t WithdrawNotifyEvents(const void* Key);

// The delivery thread, or nullptr before StartSyncThread and after EndSyncThread.
TVxVCLSyncThread* SyncThread();

}  // namespace fonora
