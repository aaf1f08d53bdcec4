// SPDX-License-Identifier: MIT
// Events, critical sections and thread message queues of the platform layer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sys/WinApi.h"
#include "support/Wait.h"

namespace fonora {
namespace {

// Owns one handle for a scope. Copying it would copy the bare handle, and both copies would close
// it, so an Event must stay where it was built.
struct Event {
  HANDLE h;
  explicit Event(bool manual, bool initial = false)
      : h(CreateEventA(nullptr, manual, initial, nullptr)) {}
  ~Event() {
    if (h) CloseHandle(h);
  }
};

TEST(SysEvents, ResetKinds) {
  struct Case {
    bool manual, initial;
    DWORD first, second;
  } cases[] = {
      {false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},  // the first wait consumes the signal
      {true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},  // a latch stays signalled
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual=" << c.manual << " initial=" << c.initial);
    Event e(c.manual, c.initial);
    ASSERT_NE(e.h, nullptr);
    // Two waits are needed to tell the kinds apart: an auto-reset event set once answers the first
    // and times out on the second.
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(e.h, 0), c.second);
  }
  Event manual(true);
  ASSERT_TRUE(SetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(ResetEvent(manual.h));
  EXPECT_EQ(WaitForSingleObject(manual.h, 0), WAIT_TIMEOUT);
}

TEST(SysEvents, BadHandlesAndNames) {
  EXPECT_EQ(CreateEventA(nullptr, 0, 0, "named"), nullptr);
  HANDLE h = CreateEventA(nullptr, 0, 0, nullptr);
  ASSERT_TRUE(CloseHandle(h));
  // A closed handle and the null handle are refused everywhere.
  for (HANDLE bad : {h, HANDLE(nullptr)}) {
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_FALSE(ResetEvent(bad));
    EXPECT_FALSE(CloseHandle(bad));
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
  }
}

TEST(SysEvents, WaitForMultipleAnswersLowestSignalledIndexAndConsumesOnlyIt) {
  Event a(false), b(false), c(false);
  HANDLE hs[] = {a.h, b.h, c.h};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, 0, 0), WAIT_TIMEOUT);
  SetEvent(c.h);
  SetEvent(b.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, 0, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, 0, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, 0, 0), WAIT_TIMEOUT);
  SetEvent(a.h);
  SetEvent(c.h);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, 0, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(c.h, 0), WAIT_OBJECT_0);
}

TEST(SysEvents, WaitForMultipleLimits) {
  std::vector<Event> events;
  // Room for all 65 up front: growing the vector would copy the events and destroy the old ones,
  // closing handles that hs still holds.
  events.reserve(65);
  std::vector<HANDLE> hs;
  for (int i = 0; i < 65; ++i) {
    events.emplace_back(true);
    hs.push_back(events.back().h);
  }
  SetEvent(hs[63]);
  // 64 handles are the most one wait accepts, so index 63 is the last that can be answered. One
  // handle more, or none at all, fails at once.
  EXPECT_EQ(WaitForMultipleObjects(64, hs.data(), 0, 0), WAIT_OBJECT_0 + 63);
  EXPECT_EQ(WaitForMultipleObjects(65, hs.data(), 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, hs.data(), 0, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(2, hs.data(), 1, 0), WAIT_FAILED);  // wait-all
  HANDLE withBad[] = {hs[0], nullptr};
  // One bad handle fails the whole wait, even beside a valid one.
  EXPECT_EQ(WaitForMultipleObjects(2, withBad, 0, 0), WAIT_FAILED);
}

TEST(SysEvents, SignalFromAnotherThreadWakesInfiniteWait) {
  Event go(false), done(false);
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread t([&] {
    HANDLE hs[] = {go.h};
    result = WaitForMultipleObjects(1, hs, 0, INFINITE);
    SetEvent(done.h);
  });
  SetEvent(go.h);
  EXPECT_EQ(WaitForSingleObject(done.h, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  t.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

TEST(SysEvents, EachAutoResetSignalReleasesExactlyOneWaiter) {
  Event ev(false), released(false);
  std::atomic<int> count{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(ev.h, INFINITE) == WAIT_OBJECT_0) ++count;
      SetEvent(released.h);
    });
  for (int round = 1; round <= 3; ++round) {
    SetEvent(ev.h);
    ASSERT_EQ(WaitForSingleObject(released.h, test::kWaitTimeoutMs), WAIT_OBJECT_0);
    EXPECT_EQ(count, round);
  }
  for (auto& t : waiters) t.join();
}

TEST(SysEvents, ClosingAHandleFailsAWaitInProgress) {
  HANDLE h = CreateEventA(nullptr, 0, 0, nullptr);
  Event started(true);
  std::atomic<DWORD> result{0};
  std::thread t([&] {
    SetEvent(started.h);
    result = WaitForSingleObject(h, INFINITE);
  });
  ASSERT_EQ(WaitForSingleObject(started.h, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  CloseHandle(h);  // whether the waiter is already asleep or not, its wait fails
  t.join();
  EXPECT_EQ(result, WAIT_FAILED);
}

TEST(SysCriticalSection, ReentrantAndExclusive) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);  // the owner may enter again
  // -1 is neither yes nor no, so reading 0 afterwards proves that the attempt was made and
  // refused.
  std::atomic<BOOL> otherGotIn{-1};
  std::thread([&] { otherGotIn = TryEnterCriticalSection(&cs); }).join();
  EXPECT_EQ(otherGotIn, 0);
  // Each of the two enters needs its own leave, or the threads below would block forever.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);

  // A plain long, so only the critical section keeps increments from being lost: 2 threads times
  // 20000 make 40000.
  long counter = 0;
  auto bump = [&] {
    for (int i = 0; i < 20000; ++i) {
      EnterCriticalSection(&cs);
      ++counter;
      LeaveCriticalSection(&cs);
    }
  };
  std::thread t1(bump), t2(bump);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 40000);
  DeleteCriticalSection(&cs);
}

TEST(SysMessages, PostingNeedsTheTargetsQueue) {
  Event idKnown(true), queued(true), proceed(true);
  std::atomic<DWORD> id{0};
  std::vector<MSG> got;
  std::thread t([&] {
    id = GetCurrentThreadId();
    SetEvent(idKnown.h);
    WaitForSingleObject(proceed.h, INFINITE);
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
    SetEvent(queued.h);
    while (GetMessageA(&m, nullptr, 0, 0) > 0) got.push_back(m);
    got.push_back(m);  // the quit message itself
  });
  ASSERT_EQ(WaitForSingleObject(idKnown.h, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 1, 2)) << "no queue yet";
  SetEvent(proceed.h);
  ASSERT_EQ(WaitForSingleObject(queued.h, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 1, 10, 20));
  EXPECT_TRUE(PostThreadMessageA(id, WM_USER + 2, UINTPTR_MAX, 0));
  EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
  t.join();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_USER + 1);
  EXPECT_EQ(got[0].wParam, 10u);
  EXPECT_EQ(got[0].lParam, 20u);
  EXPECT_EQ(got[1].wParam, UINTPTR_MAX);
  EXPECT_EQ(got[2].message, WM_QUIT);
  EXPECT_FALSE(PostThreadMessageA(id, WM_USER, 0, 0)) << "the queue ends with its thread";
  EXPECT_FALSE(PostThreadMessageA(0, WM_USER, 0, 0));
}

TEST(SysMessages, PeekAndFilterOnOwnQueue) {
  std::thread([] {
    MSG m;
    // Besides finding nothing, this first peek gives the thread its queue, without which the posts
    // to itself would be refused.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageA(self, 100, 1, 0));
    ASSERT_TRUE(PostThreadMessageA(self, 200, 2, 0));
    // Without removal the same message is seen again.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(m.message, 100u);
    // A filter skips earlier messages outside its range.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 150, 250, PM_REMOVE));
    EXPECT_EQ(m.message, 200u);
    // Message 100, passed over by the filter, is still queued; any message other than WM_QUIT is
    // answered with a positive value.
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), 1);
    EXPECT_EQ(m.message, 100u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    // An error answers -1 and not 0, so a message loop has to test for more than 0 to stop on
    // both.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }).join();
}

TEST(SysThreads, IdentifiersAreDistinctAndStable) {
  DWORD main = GetCurrentThreadId();
  EXPECT_NE(main, 0u);
  EXPECT_EQ(GetCurrentThreadId(), main);
  DWORD other = 0;
  // Joined at once, so the plain variable can be read on the next line.
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, 0u);
  EXPECT_NE(other, main);
  Sleep(0);
  Sleep(1);
}

}  // namespace
}  // namespace fonora
