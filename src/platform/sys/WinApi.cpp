// SPDX-License-Identifier: MIT
// The synchronisation services (see WinApi.h) over mutexes and condition variables: events
// with single and multiple waits, critical sections, per-thread message queues and thread
// identifiers.
#include "platform/sys/WinApi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/sys/ThreadIds.h"

namespace fonora {

namespace {

using Clock = std::chrono::steady_clock;

// Each waiting thread sleeps on its own condition variable; an event wakes exactly the
// threads registered on it. All event state is guarded by one lock (held only for a few
// assignments), which makes waiting on several events at once straightforward.
struct Waiter {
  std::condition_variable Cv;
};

// Every field is guarded by the table's Lock. The table and each wait in progress share ownership,
// so the object outlives its handle until the last such wait has returned.
struct EventObject {
  bool ManualReset = false;
  bool Signalled = false;
  bool Closed = false;
  std::vector<Waiter*> Waiters;
};

struct EventTable {
  std::mutex Lock;
  std::unordered_map<uintptr_t, std::shared_ptr<EventObject>> Handles;
  // Counts up from 1, so a null handle is never found and a closed handle's number is not given to
  // a later event.
  uintptr_t NextHandle = 1;
};

// Never destroyed: threads may still use events while static objects are being destroyed.
EventTable& Events() {
  static EventTable* table = new EventTable;
  return *table;
}

// One per thread is enough, since a thread is inside at most one wait at a time. Events hold its
// plain address, so a wait must unregister it before returning.
thread_local Waiter tWaiter;

std::shared_ptr<EventObject> FindEvent(EventTable& T, HANDLE H) {
  auto it = T.Handles.find(reinterpret_cast<uintptr_t>(H));
  return it == T.Handles.end() ? nullptr : it->second;
}

// Removes every entry of W. A wait that lists the same event twice registers twice; the first call
// clears both entries and the second finds nothing.
void Unregister(EventObject& E, Waiter* W) {
  E.Waiters.erase(std::remove(E.Waiters.begin(), E.Waiters.end(), W), E.Waiters.end());
}

struct MessageQueue {
  std::mutex Lock;
  std::condition_variable Cv;
  std::deque<MSG> Messages;
  bool Closed = false;
};

struct QueueTable {
  std::mutex Lock;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> Queues;
};

QueueTable& Queues() {
  static QueueTable* table = new QueueTable;
  return *table;
}

// Starts at 1 because an Id of 0 in ThreadState means that none has been assigned yet.
std::atomic<DWORD> gNextThreadId{1};

// The identity and the message queue of the calling thread. The queue goes away with the
// thread: messages still in it are dropped and later posts fail.
struct ThreadState {
  DWORD Id = 0;
  std::shared_ptr<MessageQueue> Queue;
  ~ThreadState() {
    if (!Queue) return;
    {
      // The table entry goes first, so new posts find no queue. A poster that already holds the
      // queue is stopped by Closed below. The two locks are taken one after the other, never
      // nested.
      QueueTable& t = Queues();
      std::lock_guard g(t.Lock);
      t.Queues.erase(Id);
    }
    std::lock_guard g(Queue->Lock);
    Queue->Closed = true;
    Queue->Messages.clear();
  }
};

thread_local ThreadState tThread;

// Registers the queue under the identifier the thread has at this moment. An identifier adopted
// later would not move the entry, which is why AdoptThreadId has to come first.
MessageQueue& OwnQueue() {
  if (!tThread.Queue) {
    auto q = std::make_shared<MessageQueue>();
    DWORD id = GetCurrentThreadId();
    QueueTable& t = Queues();
    std::lock_guard g(t.Lock);
    t.Queues[id] = q;
    tThread.Queue = q;
  }
  return *tThread.Queue;
}

// The range applies to WM_QUIT too: with a filter of 0x0400 to 0x0400, a queued WM_QUIT (0x0012)
// is passed over and stays in the queue.
bool InFilter(const MSG& M, UINT Min, UINT Max) {
  return (Min == 0 && Max == 0) || (M.message >= Min && M.message <= Max);
}

// Index of the first message passing the filter, or -1.
ptrdiff_t FindMessage(const MessageQueue& Q, UINT Min, UINT Max) {
  for (size_t i = 0; i < Q.Messages.size(); ++i)
    if (InFilter(Q.Messages[i], Min, Max)) return static_cast<ptrdiff_t>(i);
  return -1;
}

}  // namespace

namespace sysdetail {

DWORD NewThreadId() { return gNextThreadId.fetch_add(1); }

void AdoptThreadId(DWORD Id) { tThread.Id = Id; }

}  // namespace sysdetail

// ---- events ----------------------------------------------------------------------------

HANDLE CreateEventA(const void*, BOOL ManualReset, BOOL InitialState, const char* Name) {
  if (Name != nullptr) return nullptr;
  auto e = std::make_shared<EventObject>();
  e->ManualReset = ManualReset != 0;
  e->Signalled = InitialState != 0;
  EventTable& t = Events();
  std::lock_guard g(t.Lock);
  uintptr_t h = t.NextHandle++;
  t.Handles.emplace(h, std::move(e));
  return reinterpret_cast<HANDLE>(h);
}

BOOL SetEvent(HANDLE Event) {
  EventTable& t = Events();
  std::lock_guard g(t.Lock);
  auto e = FindEvent(t, Event);
  if (!e) return 0;
  e->Signalled = true;
  // All registered threads wake and check again under the lock. With three waiters on an automatic
  // event, the first to get the lock clears Signalled and the other two go back to sleep. Signals
  // are not counted: two calls before a wait release only one.
  for (Waiter* w : e->Waiters) w->Cv.notify_one();
  return 1;
}

BOOL ResetEvent(HANDLE Event) {
  EventTable& t = Events();
  std::lock_guard g(t.Lock);
  auto e = FindEvent(t, Event);
  if (!e) return 0;
  e->Signalled = false;
  return 1;
}

BOOL CloseHandle(HANDLE Object) {
  EventTable& t = Events();
  std::lock_guard g(t.Lock);
  auto it = t.Handles.find(reinterpret_cast<uintptr_t>(Object));
  if (it == t.Handles.end()) return 0;
  EventObject& e = *it->second;
  // Waits in progress no longer look at the table, so this flag is how they learn of the closing.
  // It is set before the erase, which may destroy the object.
  e.Closed = true;
  for (Waiter* w : e.Waiters) w->Cv.notify_one();
  t.Handles.erase(it);
  return 1;
}

DWORD WaitForSingleObject(HANDLE Handle, DWORD Milliseconds) {
  return WaitForMultipleObjects(1, &Handle, 0, Milliseconds);
}

DWORD WaitForMultipleObjects(DWORD Count, const HANDLE* Handles, BOOL WaitAll, DWORD Milliseconds) {
  if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS || Handles == nullptr || WaitAll)
    return WAIT_FAILED;
  EventTable& t = Events();
  std::unique_lock g(t.Lock);
  std::array<std::shared_ptr<EventObject>, MAXIMUM_WAIT_OBJECTS> events;
  for (DWORD i = 0; i < Count; ++i) {
    events[i] = FindEvent(t, Handles[i]);
    if (!events[i]) return WAIT_FAILED;
  }
  // Fixed once, so that early wake-ups do not lengthen the wait. For INFINITE the value is not
  // used.
  const auto deadline = Clock::now() + std::chrono::milliseconds(Milliseconds);
  bool registered = false;
  auto unregister = [&] {
    if (!registered) return;
    for (DWORD i = 0; i < Count; ++i) Unregister(*events[i], &tWaiter);
    registered = false;
  };
  for (;;) {
    // Closed handles are checked before signals, so one closed event fails the whole wait even if
    // another is signalled.
    for (DWORD i = 0; i < Count; ++i) {
      if (events[i]->Closed) {
        unregister();
        return WAIT_FAILED;
      }
    }
    // The lowest index wins: with events 1 and 3 signalled the answer is WAIT_OBJECT_0 + 1, and
    // event 3 keeps its signal for a later wait.
    for (DWORD i = 0; i < Count; ++i) {
      if (events[i]->Signalled) {
        if (!events[i]->ManualReset) events[i]->Signalled = false;
        unregister();
        return WAIT_OBJECT_0 + i;
      }
    }
    // Tested after the signals, so a wait of 0 milliseconds still takes a signal that is already
    // there, and otherwise returns without registering.
    if (Milliseconds != INFINITE && Clock::now() >= deadline) {
      unregister();
      return WAIT_TIMEOUT;
    }
    // The lock is held from the checks above until the condition variable releases it while going
    // to sleep, so no SetEvent can slip in between unnoticed.
    if (!registered) {
      for (DWORD i = 0; i < Count; ++i) events[i]->Waiters.push_back(&tWaiter);
      registered = true;
    }
    if (Milliseconds == INFINITE)
      tWaiter.Cv.wait(g);
    else
      tWaiter.Cv.wait_until(g, deadline);
  }
}

// ---- critical sections -----------------------------------------------------------------

void InitializeCriticalSection(CRITICAL_SECTION* Section) { Section->Mutex.emplace(); }
// Needs InitializeCriticalSection first: until then, and again after DeleteCriticalSection, the
// optional holds no mutex to lock.
void EnterCriticalSection(CRITICAL_SECTION* Section) { Section->Mutex->lock(); }
BOOL TryEnterCriticalSection(CRITICAL_SECTION* Section) { return Section->Mutex->try_lock(); }
void LeaveCriticalSection(CRITICAL_SECTION* Section) { Section->Mutex->unlock(); }
void DeleteCriticalSection(CRITICAL_SECTION* Section) { Section->Mutex.reset(); }

// ---- threads and thread messages -------------------------------------------------------

DWORD GetCurrentThreadId() {
  if (tThread.Id == 0) tThread.Id = sysdetail::NewThreadId();
  return tThread.Id;
}

void Sleep(DWORD Milliseconds) {
  if (Milliseconds == 0)
    std::this_thread::yield();
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

BOOL PostThreadMessageA(DWORD ThreadId, UINT Msg, WPARAM WParam, LPARAM LParam) {
  std::shared_ptr<MessageQueue> q;
  {
    QueueTable& t = Queues();
    std::lock_guard g(t.Lock);
    auto it = t.Queues.find(ThreadId);
    if (it == t.Queues.end()) return 0;
    // The shared pointer keeps the queue alive once the table lock is released, even if its thread
    // ends meanwhile.
    q = it->second;
  }
  std::lock_guard g(q->Lock);
  if (q->Closed) return 0;
  MSG m;
  m.message = Msg;
  m.wParam = WParam;
  m.lParam = LParam;
  q->Messages.push_back(m);
  // Waking one is enough, as only the owning thread waits on its queue.
  q->Cv.notify_one();
  return 1;
}

BOOL GetMessageA(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax) {
  if (Msg == nullptr || Wnd != nullptr) return -1;
  MessageQueue& q = OwnQueue();
  std::unique_lock g(q.Lock);
  ptrdiff_t i;
  // The predicate leaves the found index in i. The lock is held again when wait returns, so the
  // index is still valid for the copy and the erase.
  q.Cv.wait(g, [&] { return (i = FindMessage(q, FilterMin, FilterMax)) >= 0; });
  *Msg = q.Messages[i];
  q.Messages.erase(q.Messages.begin() + i);
  return Msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(MSG* Msg, HWND Wnd, UINT FilterMin, UINT FilterMax, UINT RemoveMsg) {
  if (Msg == nullptr || Wnd != nullptr) return 0;
  MessageQueue& q = OwnQueue();
  std::lock_guard g(q.Lock);
  ptrdiff_t i = FindMessage(q, FilterMin, FilterMax);
  if (i < 0) return 0;
  *Msg = q.Messages[i];
  // Without PM_REMOVE the message keeps its place, and the next call with the same filter finds it
  // again.
  if (RemoveMsg & PM_REMOVE) q.Messages.erase(q.Messages.begin() + i);
  return 1;
}

BOOL TranslateMessage(const MSG*) { return 0; }
intptr_t DispatchMessageA(const MSG*) { return 0; }

}  // namespace fonora
