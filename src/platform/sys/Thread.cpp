// SPDX-License-Identifier: MIT
// TThread and the main thread's call queue (see Thread.h): starting and ending threads,
// Synchronize and its queue, CheckSynchronize with the wake hook, and the exception hook.
#include "platform/sys/Thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>

#include "platform/rtl/FailureText.h"
#include "platform/sys/ThreadIds.h"

namespace fonora {

namespace {

using Clock = std::chrono::steady_clock;

struct SyncEntry {
  const TThreadMethod* Method = nullptr;
  TThread* Thread = nullptr;
  bool Done = false;
  std::exception_ptr Error;
};

// The main thread's call queue. Never destroyed: threads may synchronize during exit.
struct MainQueue {
  std::mutex Lock;
  std::condition_variable Arrived;  // the main thread waits here for calls (or a thread's end)
  std::condition_variable Done;     // synchronizing threads wait here for their call
  std::deque<SyncEntry*> Entries;
  std::function<void()> Wake;
  TExceptionHook ExceptionHook;
};

MainQueue& Queue() {
  static MainQueue* q = new MainQueue;
  return *q;
}

// Static initialisation runs on the thread that starts the program.
const DWORD gMainThreadId = GetCurrentThreadId();

int NiceFor(TThreadPriority P) {
  switch (P) {
    case tpIdle:
      return 19;
    case tpLowest:
      return 10;
    case tpLower:
      return 5;
    case tpNormal:
      return 0;
    case tpHigher:
      return -5;
    case tpHighest:
      return -10;
    case tpTimeCritical:
      return -15;
  }
  return 0;
}

// Runs queued calls on the main thread and hands each result back to its waiting thread.
void RunEntries(const std::deque<SyncEntry*>& Batch) {
  MainQueue& q = Queue();
  for (SyncEntry* e : Batch) {
    std::exception_ptr error;
    try {
      (*e->Method)();
    } catch (...) {
      error = std::current_exception();
    }
    // The waiting thread may destroy the entry as soon as it sees Done: notify under the lock.
    std::lock_guard g(q.Lock);
    e->Error = std::move(error);  // the waiting thread becomes its only owner
    e->Done = true;
    q.Done.notify_all();
  }
}

void WakeMain(MainQueue& Q) {
  std::function<void()> wake;
  {
    std::lock_guard g(Q.Lock);
    wake = Q.Wake;
  }
  if (wake) wake();
}

}  // namespace

DWORD MainThreadID() { return gMainThreadId; }

void SetCurrentThreadName(const std::string& Name) {
  ::pthread_setname_np(::pthread_self(), Name.substr(0, kThreadNameMax).c_str());
}

std::string CurrentThreadName() {
  char name[kThreadNameMax + 1] = {};
  if (::pthread_getname_np(::pthread_self(), name, sizeof name) != 0) return "";
  return name;
}

// ---- TThread ---------------------------------------------------------------------------

TThread::TThread(std::string Name) : fThreadID(sysdetail::NewThreadId()), fName(std::move(Name)) {}

TThread::~TThread() {
  if (fThread.joinable()) {
    if (fThread.get_id() == std::this_thread::get_id()) {
      fThread.detach();  // destroyed by its own Execute: nothing to wait for
    } else {
      Terminate();
      // A destructor cannot raise: a failure of the wait goes to the exception handling.
      try {
        WaitFor();
      } catch (...) {
        HandleException(std::current_exception());
      }
    }
  }
}

void TThread::Start() {
  fThread = std::thread([this] { Run(); });
}

void TThread::Run() {
  sysdetail::AdoptThreadId(fThreadID);
  SetCurrentThreadName(fName);
  fKernelTid.store(static_cast<int>(syscall(SYS_gettid)));
  if (fPriority.load() != tpNormal) ApplyPriority();
  try {
    Execute();
  } catch (...) {
    fFatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!fFatalException) fFatalException = std::current_exception();
  }
  fFinished.store(true);
  MainQueue& q = Queue();
  {
    std::lock_guard g(q.Lock);
    q.Arrived.notify_all();
  }
  std::lock_guard g(fDoneLock);
  fDone.notify_all();
}

int32_t TThread::WaitFor() {
  if (GetCurrentThreadId() == fThreadID) throw Exception("Thread cannot wait for itself");
  if (GetCurrentThreadId() == MainThreadID()) {
    // Runs the calls this thread queues, so that it can finish; calls queued by other
    // threads wait for the next CheckSynchronize (running them here would re-enter whatever
    // the main thread is in the middle of).
    MainQueue& q = Queue();
    std::unique_lock g(q.Lock);
    while (!fFinished.load()) {
      std::deque<SyncEntry*> mine;
      for (auto it = q.Entries.begin(); it != q.Entries.end();) {
        if ((*it)->Thread == this) {
          mine.push_back(*it);
          it = q.Entries.erase(it);
        } else {
          ++it;
        }
      }
      if (mine.empty()) {
        q.Arrived.wait(g);
        continue;
      }
      g.unlock();
      RunEntries(mine);
      g.lock();
    }
  } else {
    std::unique_lock g(fDoneLock);
    fDone.wait(g, [this] { return fFinished.load(); });
  }
  std::lock_guard g(fJoinLock);
  if (fThread.joinable()) fThread.join();
  return fReturnValue.load();
}

void TThread::SetPriority(TThreadPriority Value) {
  fPriority.store(Value);
  if (fKernelTid.load() != 0 && !fFinished.load()) ApplyPriority();
}

void TThread::SetPriority(int WindowsPriority) {
  TThreadPriority p = tpNormal;
  if (WindowsPriority <= THREAD_PRIORITY_IDLE)
    p = tpIdle;
  else if (WindowsPriority <= THREAD_PRIORITY_LOWEST)
    p = tpLowest;
  else if (WindowsPriority == THREAD_PRIORITY_BELOW_NORMAL)
    p = tpLower;
  else if (WindowsPriority == THREAD_PRIORITY_NORMAL)
    p = tpNormal;
  else if (WindowsPriority == THREAD_PRIORITY_ABOVE_NORMAL)
    p = tpHigher;
  else if (WindowsPriority < THREAD_PRIORITY_TIME_CRITICAL)
    p = tpHighest;
  else
    p = tpTimeCritical;
  SetPriority(p);
}

void TThread::ApplyPriority() {
  // Fails without the right to raise priority; the thread then keeps its niceness.
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(fKernelTid.load()), NiceFor(fPriority.load()));
}

std::exception_ptr TThread::FatalException() const {
  return fFinished.load() ? fFatalException : nullptr;
}

void TThread::Synchronize(TThread* Thread, const TThreadMethod& Method) {
  if (GetCurrentThreadId() == MainThreadID()) {
    Method();
    return;
  }
  MainQueue& q = Queue();
  SyncEntry entry;
  entry.Method = &Method;
  entry.Thread = Thread;
  {
    std::lock_guard g(q.Lock);
    if (Thread && Thread->fSyncCancelled) return;
    q.Entries.push_back(&entry);
    q.Arrived.notify_all();
  }
  WakeMain(q);
  std::unique_lock g(q.Lock);
  q.Done.wait(g, [&] { return entry.Done; });
  if (entry.Error) std::rethrow_exception(entry.Error);
}

void TThread::CancelSynchronize() {
  MainQueue& q = Queue();
  std::lock_guard g(q.Lock);
  fSyncCancelled = true;
  for (auto it = q.Entries.begin(); it != q.Entries.end();) {
    if ((*it)->Thread == this) {
      (*it)->Done = true;
      it = q.Entries.erase(it);
    } else {
      ++it;
    }
  }
  q.Done.notify_all();
}

// ---- main-thread call queue ------------------------------------------------------------

bool CheckSynchronize(int32_t Timeout) {
  if (GetCurrentThreadId() != MainThreadID())
    throw Exception("CheckSynchronize called from a thread other than the main thread");
  MainQueue& q = Queue();
  std::deque<SyncEntry*> batch;
  {
    std::unique_lock g(q.Lock);
    if (q.Entries.empty() && Timeout > 0)
      q.Arrived.wait_for(g, std::chrono::milliseconds(Timeout), [&] { return !q.Entries.empty(); });
    batch.swap(q.Entries);
  }
  RunEntries(batch);
  return !batch.empty();
}

bool CheckSynchronizeUntil(const std::function<bool()>& Done, uint32_t TimeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(TimeoutMs);
  for (;;) {
    if (Done()) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return Done();
    // A short slice: Done may turn true through other threads without any queued call.
    CheckSynchronize(static_cast<int32_t>(std::min<long long>(left, 2)));
  }
}

void SetWakeMainThread(std::function<void()> Hook) {
  MainQueue& q = Queue();
  std::lock_guard g(q.Lock);
  q.Wake = std::move(Hook);
}

void SetExceptionHook(TExceptionHook Hook) {
  MainQueue& q = Queue();
  std::lock_guard g(q.Lock);
  q.ExceptionHook = std::move(Hook);
}

void HandleException(const std::exception_ptr& E) {
  if (!E) return;
  TExceptionHook hook;
  {
    MainQueue& q = Queue();
    std::lock_guard g(q.Lock);
    hook = q.ExceptionHook;
  }
  if (hook) {
    hook(E);
    return;
  }
  std::fprintf(stderr, "fonora: %s\n", MessageOf(E).c_str());
}

}  // namespace fonora
