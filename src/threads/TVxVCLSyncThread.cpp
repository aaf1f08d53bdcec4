// SPDX-License-Identifier: MIT
// The delivery of notify events into the main thread (see TVxVCLSyncThread.h): the delivery
// thread, its queue of requests, and withdrawing the requests of a destroyed object.
#include "threads/TVxVCLSyncThread.h"

#include <cstdlib>

#include "threads/TVxFIFO.h"

namespace fonora {

namespace {

// Guards the global delivery thread against being ended while another thread posts to it.
std::mutex gSyncLock;
std::atomic<TVxVCLSyncThread*> gSyncThread{nullptr};

}  // namespace

TVxVCLSyncThread::TVxVCLSyncThread()
    : TThread("fonora-delivery"), fQueueCreated(TVxEvent::CreateManualReset()) {
  Start();
}

TVxVCLSyncThread::~TVxVCLSyncThread() {
  fQueueCreated->Wait();
  // Requests that have not started are no longer delivered: the thread releases them as their
  // messages come, a delivery waiting for the main thread is withdrawn, and the quit message
  // ends the loop. The thread then never waits for the main thread, so nothing here can
  // deadlock with it, whichever thread ends it.
  fEnding.store(true);
  CancelSynchronize();
  PostThreadMessageA(ThreadID(), WM_QUIT, 0, 0);  // fails only when the thread has already ended
  WaitFor();
  // Requests whose messages were still queued behind the quit message, or posted after it.
  std::lock_guard g(fPendingLock);
  for (TVxSyncRequest* r : fPending) delete r;
  fPending.clear();
  fQueueCreated.reset();
}

void TVxVCLSyncThread::Execute() {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // creates this thread's message queue
  fQueueCreated->Signal();
  for (;;) {
    BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) break;
    if (got < 0 || msg.message != WM_SYNCNOTIFY) continue;
    auto* request = reinterpret_cast<TVxSyncRequest*>(msg.lParam);
    {
      std::lock_guard g(fPendingLock);
      if (!fPending.count(request)) continue;
    }
    if (fEnding.load()) {
      Release(request);
      continue;
    }
    CurrentRequest = request;
    Synchronize([this] { CallCall(); });
  }
}

void TVxVCLSyncThread::CallCall() {
  TVxSyncRequest* request = CurrentRequest;
  {
    std::lock_guard g(fPendingLock);
    if (!fPending.count(request)) return;
    if (request->Withdrawn || fEnding.load()) {
      fPending.erase(request);
      delete request;
      return;
    }
    fRunning = request;
  }
  fDelivering.store(true);
  try {
    request->Event(request->Sender);
  } catch (...) {
    // Reported like any other error of the main thread; the delivery thread goes on.
    HandleException(std::current_exception());
  }
  fDelivering.store(false);
  {
    std::lock_guard g(fPendingLock);
    fRunning = nullptr;
  }
  fRunDone.notify_all();
  Release(request);
}

void TVxVCLSyncThread::Release(TVxSyncRequest* Request) {
  std::lock_guard g(fPendingLock);
  if (fPending.erase(Request)) delete Request;
}

void TVxVCLSyncThread::PostEvent(TObject* Sender, TNotifyEvent Event, const void* Target) {
  fQueueCreated->Wait();  // no post before the queue exists
  auto* request = new TVxSyncRequest{Sender, std::move(Event), Target, false};
  {
    std::lock_guard g(fPendingLock);
    fPending.insert(request);
  }
  if (!PostThreadMessageA(ThreadID(), WM_SYNCNOTIFY, 0, reinterpret_cast<LPARAM>(request))) {
    Release(request);
    throw Exception();
  }
}

int32_t TVxVCLSyncThread::WithdrawEvents(const void* Key) {
  int32_t n = 0;
  std::lock_guard g(fPendingLock);
  for (TVxSyncRequest* r : fPending) {
    if (!r->Withdrawn && (r->Sender == Key || (r->Target != nullptr && r->Target == Key))) {
      r->Withdrawn = true;
      ++n;
    }
  }
  return n;
}

void TVxVCLSyncThread::WaitWhileDelivering(const void* Key) {
  if (GetCurrentThreadId() == MainThreadID()) return;  // deliveries run here: none is running
  std::unique_lock lk(fPendingLock);
  fRunDone.wait(lk, [&] {
    return fRunning == nullptr || (fRunning->Sender != Key && fRunning->Target != Key);
  });
}

void PostNotifyEvent(TObject* Sender, const TNotifyEvent& Event, const void* Target) {
  if (!Event) return;
  std::lock_guard g(gSyncLock);
  if (TVxVCLSyncThread* t = gSyncThread.load()) t->PostEvent(Sender, Event, Target);
}

int32_t WithdrawNotifyEvents(const void* Key) {
  TVxVCLSyncThread* t;
  int32_t n;
  {
    std::lock_guard g(gSyncLock);
    t = gSyncThread.load();
    if (!t) return 0;
    n = t->WithdrawEvents(Key);
  }
  // Outside gSyncLock: the running handler may post, and posting takes that lock.
  t->WaitWhileDelivering(Key);
  return n;
}

TVxVCLSyncThread* SyncThread() { return gSyncThread.load(); }

void StartSyncThread() {
  std::lock_guard g(gSyncLock);
  if (!gSyncThread.load()) gSyncThread.store(new TVxVCLSyncThread);
}

void EnsureSyncThread() {
  {
    std::lock_guard g(gSyncLock);
    if (gSyncThread.load()) return;
    gSyncThread.store(new TVxVCLSyncThread);
  }
  // Registered after the thread (and what it uses) exists, so that at exit it ends before
  // those are destroyed.
  static const bool registered = [] {
    std::atexit([] { EndSyncThread(); });
    return true;
  }();
  (void)registered;
}

void EndSyncThread() {
  TVxVCLSyncThread* t;
  {
    std::lock_guard g(gSyncLock);
    t = gSyncThread.load();
    if (!t) return;
    // Its thread waits for this handler to return: it could never end.
    if (t->Delivering() && GetCurrentThreadId() == MainThreadID()) throw Exception();
    gSyncThread.store(nullptr);
  }
  delete t;
}

}  // namespace fonora
