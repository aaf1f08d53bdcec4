// SPDX-License-Identifier: MIT
// TThread and the main thread's call queue.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/sys/Thread.h"
#include "support/Deliveries.h"

namespace fonora {
namespace {

// A thread whose body is a lambda.
class LambdaThread : public TThread {
 public:
  // Starting is left to the constructor's body: by then fBody is set and Execute resolves to the
  // override below, both of which the new thread needs at once.
  explicit LambdaThread(std::function<void(LambdaThread&)> body, std::string name = "fonora-test")
      : TThread(std::move(name)), fBody(std::move(body)) {
    Start();
  }
  // Waits here and not in the base class, because fBody and the Execute override are gone by the
  // time a base destructor runs.
  ~LambdaThread() override { WaitFor(); }
  using TThread::SetReturnValue;
  using TThread::Synchronize;

 protected:
  // Passing the thread itself lets a body use the members made public above, such as Synchronize.
  void Execute() override { fBody(*this); }

 private:
  // Bodies mostly capture the test's locals by reference; locals declared before the thread
  // outlive it, since its destructor waits first.
  std::function<void(LambdaThread&)> fBody;
};

TEST(ThreadNames, AThreadCarriesItsCreatorsNameCutToWhatTheSystemKeeps) {
  // Linux keeps 15 characters of a thread name, the length of "fonora-delivery"; the longer case
  // loses its "-extra".
  struct Case {
    std::string given, carried;
  };
  const Case cases[] = {
      {"fonora-record", "fonora-record"},
      {"fonora-delivery", "fonora-delivery"},        // exactly the longest kept
      {"fonora-delivery-extra", "fonora-delivery"},  // cut, not refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string carried;
    LambdaThread t([&](LambdaThread&) { carried = CurrentThreadName(); }, c.given);
    // carried is a plain string written by the thread, so it may be read only once the thread has
    // ended.
    t.WaitFor();
    // The object keeps the full name; only the system's copy is cut.
    EXPECT_EQ(t.Name(), c.given);
    EXPECT_EQ(carried, c.carried);
  }
  // A std::thread names itself; the caller's name stays.
  const std::string before = CurrentThreadName();
  std::string carried;
  std::thread([&] {
    SetCurrentThreadName("fonora-sync");
    carried = CurrentThreadName();
  }).join();
  EXPECT_EQ(carried, "fonora-sync");
  EXPECT_EQ(CurrentThreadName(), before);
}

TEST(SysThread, RunsAtOnceWithItsIdentifierAndEndsOnTerminate) {
  // A manual-reset event, initially not set.
  HANDLE running = CreateEventA(nullptr, 1, 0, nullptr);
  std::atomic<DWORD> seenId{0};
  LambdaThread t([&](LambdaThread& self) {
    seenId = GetCurrentThreadId();
    // Set after seenId is stored, so the main thread finds the identifier there once its wait
    // returns.
    SetEvent(running);
    while (!self.Terminated()) Sleep(0);
    self.SetReturnValue(42);
  });
  EXPECT_NE(t.ThreadID(), 0u);
  ASSERT_EQ(WaitForSingleObject(running, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  EXPECT_EQ(seenId, t.ThreadID());
  EXPECT_FALSE(t.Finished());
  // Only a request: the body ends because it polls Terminated().
  t.Terminate();
  EXPECT_TRUE(t.Terminated());
  EXPECT_EQ(t.WaitFor(), 42);
  EXPECT_TRUE(t.Finished());
  EXPECT_EQ(t.WaitFor(), 42) << "a second WaitFor returns at once";
  EXPECT_EQ(t.FatalException(), nullptr);
  CloseHandle(running);
}

TEST(SysThread, ExceptionFromExecuteIsKept) {
  LambdaThread t([](LambdaThread&) { throw Exception("boom"); });
  t.WaitFor();
  ASSERT_NE(t.FatalException(), nullptr);
  try {
    std::rethrow_exception(t.FatalException());
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "boom");
  }
}

TEST(SysThread, WaitForOnItselfRaises) {
  std::atomic<bool> raised{false};
  LambdaThread t([&](LambdaThread& self) {
    try {
      // A thread waiting for its own end would never return, so the call has to raise. The body
      // catches it, and the outer WaitFor then ends normally.
      self.WaitFor();
    } catch (const Exception&) {
      raised = true;
    }
  });
  t.WaitFor();
  EXPECT_TRUE(raised);
}

TEST(SysThread, SetPriorityNeverFails) {
  HANDLE release = CreateEventA(nullptr, 1, 0, nullptr);
  // The body blocks on the event, so the thread is alive during the priority changes and ended for
  // the last one.
  LambdaThread t([&](LambdaThread&) { WaitForSingleObject(release, INFINITE); });
  for (TThreadPriority p :
       {tpHighest, tpTimeCritical, tpIdle, tpLowest, tpLower, tpHigher, tpNormal}) {
    EXPECT_NO_THROW(t.SetPriority(p));
    // Compares with the value asked for, not with what the system granted.
    EXPECT_EQ(t.Priority(), p);
  }
  // The system's priority constant is accepted too and reads back as the matching TThreadPriority.
  EXPECT_NO_THROW(t.SetPriority(THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(t.Priority(), tpHighest);
  SetEvent(release);
  t.WaitFor();
  EXPECT_NO_THROW(t.SetPriority(tpNormal)) << "also after the end";
  CloseHandle(release);
}

TEST(SysSynchronize, RunsOnTheMainThreadInOrderAndPassesExceptionsBack) {
  // Queued calls run on the main thread, so the pumping below works only if the test itself is on
  // it.
  ASSERT_EQ(GetCurrentThreadId(), MainThreadID());
  std::vector<int> order;
  std::atomic<bool> rethrown{false};
  LambdaThread t([&](LambdaThread& self) {
    // Each Synchronize returns only after its call has run, which fixes the order 0, 1, 2. Only
    // the main thread touches the vector, so it needs no lock.
    for (int i = 0; i < 3; ++i)
      self.Synchronize([&, i] {
        EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
        order.push_back(i);
      });
    try {
      self.Synchronize([] { throw Exception("handler"); });
    } catch (const Exception& e) {
      rethrown = e.Message() == "handler";
    }
  });
  // The thread cannot finish until the main thread has run its calls, so this pumps instead of
  // merely waiting.
  ASSERT_TRUE(test::PumpUntil([&] { return t.Finished(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(rethrown);
}

TEST(SysSynchronize, OnTheMainThreadRunsAtOnce) {
  bool ran = false;
  TThread::Synchronize(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran);
  // Nothing was put in the queue, so there is nothing to run.
  EXPECT_FALSE(CheckSynchronize(0));
}

TEST(SysSynchronize, WaitForOnTheMainThreadRunsOnlyTheAwaitedThreadsCalls) {
  // Another thread's call is queued first; it must not run inside WaitFor (that would re-enter
  // whatever the main thread is doing), while the awaited thread's own call must (or WaitFor
  // would never return).
  HANDLE queued = CreateEventA(nullptr, 1, 0, nullptr);
  // The hook fires when a call is queued, which tells the test so without running the call.
  SetWakeMainThread([&] { SetEvent(queued); });
  std::atomic<bool> otherRan{false};
  LambdaThread other([&](LambdaThread& self) { self.Synchronize([&] { otherRan = true; }); });
  ASSERT_EQ(WaitForSingleObject(queued, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  SetWakeMainThread(nullptr);
  int value = 0;
  LambdaThread t([&](LambdaThread& self) { self.Synchronize([&] { value = 7; }); });
  t.WaitFor();
  EXPECT_EQ(value, 7);
  EXPECT_FALSE(otherRan);
  // The other call was held back, not lost: ordinary pumping runs it and releases its thread.
  EXPECT_TRUE(test::PumpUntil([&] { return otherRan.load(); }));
  CloseHandle(queued);
}

TEST(SysSynchronize, WakeHookAndForeignCallers) {
  std::atomic<int> wakes{0};
  SetWakeMainThread([&] { ++wakes; });
  bool ran = false;
  std::atomic<bool> checkRaised{false};
  std::thread other([&] {
    try {
      // Running the queue is reserved for the main thread; from elsewhere it raises.
      CheckSynchronize(0);
    } catch (const Exception&) {
      checkRaised = true;
    }
    TThread::Synchronize(nullptr, [&] { ran = true; });  // from a thread that is no TThread
  });
  // Pumping must come before join, since the other thread is blocked until its call has run. ran
  // needs no atomic: it is both set and read on the main thread.
  EXPECT_TRUE(test::PumpUntil([&] { return ran; }));
  other.join();
  SetWakeMainThread(nullptr);
  EXPECT_GE(wakes, 1);
  EXPECT_TRUE(checkRaised);
  EXPECT_FALSE(CheckSynchronizeUntil([] { return false; }, 5)) << "times out";
}

TEST(SysSynchronize, CheckSynchronizeWaitsUpToItsTimeoutForACall) {
  HANDLE started = CreateEventA(nullptr, 1, 0, nullptr);
  bool ran = false;
  LambdaThread t([&](LambdaThread& self) {
    SetEvent(started);
    self.Synchronize([&] { ran = true; });
  });
  ASSERT_EQ(WaitForSingleObject(started, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  bool any = false;
  // The event is set before the call is queued, so a first look may find the queue empty; the loop
  // allows for that.
  for (int i = 0; i < 100 && !any; ++i) any = CheckSynchronize(100);
  EXPECT_TRUE(any);
  EXPECT_TRUE(ran);
  CloseHandle(started);
}

TEST(SysSynchronize, CancelledCallsDoNotRunAndNoLongerWaitForTheMainThread) {
  HANDLE queued = CreateEventA(nullptr, 1, 0, nullptr);
  SetWakeMainThread([&] { SetEvent(queued); });
  std::atomic<int> ran{0};
  HANDLE finished = CreateEventA(nullptr, 1, 0, nullptr);
  LambdaThread t([&](LambdaThread& self) {
    self.Synchronize([&] { ++ran; });  // queued, then withdrawn
    self.Synchronize([&] { ++ran; });  // returns at once
    SetEvent(finished);
  });
  // The thread is held in its first Synchronize, since nobody has pumped yet.
  ASSERT_EQ(WaitForSingleObject(finished, 0), WAIT_TIMEOUT);
  // Cancelling before the first call is queued would test only the later, immediate return and not
  // the withdrawal.
  ASSERT_EQ(WaitForSingleObject(queued, test::kWaitTimeoutMs), WAIT_OBJECT_0)
      << "the first call was queued";
  t.CancelSynchronize();
  // The main thread does not pump: the thread must finish on its own.
  EXPECT_EQ(WaitForSingleObject(finished, test::kWaitTimeoutMs), WAIT_OBJECT_0);
  SetWakeMainThread(nullptr);
  t.WaitFor();
  // The withdrawn call has left nothing in the queue.
  EXPECT_FALSE(CheckSynchronize(0));
  EXPECT_EQ(ran, 0);
  CloseHandle(finished);
  CloseHandle(queued);
}

TEST(SysExceptionHook, DefaultLineOnStderrOrInstalledHook) {
  testing::internal::CaptureStderr();
  HandleException(std::make_exception_ptr(Exception("disk full")));
  // An exception without a message gets a fixed text in place of an empty line.
  HandleException(std::make_exception_ptr(Exception()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "fonora: disk full\nfonora: unexplained failure\n");
  std::string seen;
  // The hook is handed the exception itself, so types other than Exception reach it as well.
  SetExceptionHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      seen = x.what();
    }
  });
  HandleException(std::make_exception_ptr(std::runtime_error("x")));
  // The hook refers to the local variable seen, so it must be removed before the test returns.
  SetExceptionHook(nullptr);
  EXPECT_EQ(seen, "x");
}

}  // namespace
}  // namespace fonora
