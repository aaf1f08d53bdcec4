// SPDX-License-Identifier: MIT
// Delivery of notify events into the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/Deliveries.h"
#include "threads/TVxFIFO.h"
#include "threads/TVxVCLSyncThread.h"
#include "threads/ThreadsTestKit.h"

namespace fonora {
namespace {

using testing_streams::WaitUntil;

class VxSync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetCurrentThreadId(), MainThreadID());
    StartSyncThread();
    ASSERT_NE(SyncThread(), nullptr);
  }
  void TearDown() override {
    EndSyncThread();
    SetWakeMainThread(nullptr);
    SetExceptionHook(nullptr);
  }
  // Installs a wake hook that tells when the delivery thread waits for the main thread.
  std::shared_ptr<std::atomic<int>> CountWakes() {
    auto wakes = std::make_shared<std::atomic<int>>(0);
    SetWakeMainThread([wakes] { ++*wakes; });
    return wakes;
  }
};

TEST_F(VxSync, PostsFromThreadsArriveInOrderOneAtATimeOnTheMainThread) {
  TObject senderA, senderB;
  std::vector<std::string> log;
  bool running = false;
  auto handler = [&](const char* name) {
    return [&, name](TObject* Sender) {
      EXPECT_EQ(GetCurrentThreadId(), MainThreadID());
      EXPECT_FALSE(running) << "handlers never overlap";
      running = true;
      log.push_back(std::string(name) + (Sender == &senderA ? "/A" : "/B"));
      running = false;
    };
  };
  // Both posts return before the main thread runs anything: posting never waits for it.
  std::thread([&] { PostNotifyEvent(&senderA, handler("first")); }).join();
  std::thread([&] { PostNotifyEvent(&senderB, handler("second")); }).join();
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(test::PumpUntil([&] { return log.size() == 2; }));
  EXPECT_EQ(log, (std::vector<std::string>{"first/A", "second/B"}));
}

TEST_F(VxSync, PostFromTheMainThreadIsDeliveredLater) {
  bool ran = false;
  PostNotifyEvent(nullptr, [&](TObject*) { ran = true; });
  EXPECT_FALSE(ran);
  EXPECT_TRUE(test::PumpUntil([&] { return ran; }));
}

TEST_F(VxSync, PostsWithoutHandlerOrDeliveryThreadAreDropped) {
  int ran = 0;
  PostNotifyEvent(nullptr, TNotifyEvent());
  EndSyncThread();
  EXPECT_EQ(SyncThread(), nullptr);
  PostNotifyEvent(nullptr, [&](TObject*) { ++ran; });
  EXPECT_EQ(WithdrawNotifyEvents(this), 0);
  // A post right after the start, whether or not the queue exists yet, is delivered.
  StartSyncThread();
  PostNotifyEvent(nullptr, [&](TObject*) { ran += 10; });
  EXPECT_TRUE(test::PumpUntil([&] { return ran >= 10; }));
  EXPECT_FALSE(CheckSynchronize(20));
  EXPECT_EQ(ran, 10);
}

TEST_F(VxSync, OtherMessagesAreIgnored) {
  SyncThread()->QueueCreated()->Wait();
  DWORD id = SyncThread()->ThreadID();
  TVxSyncRequest forged;  // never posted through PostEvent: its address is unknown
  bool forgedRan = false;
  forged.Event = [&](TObject*) { forgedRan = true; };
  ASSERT_TRUE(PostThreadMessageA(id, WM_USER, 1, 2));
  ASSERT_TRUE(PostThreadMessageA(id, WM_SYNCNOTIFY, 0, reinterpret_cast<LPARAM>(&forged)));
  int ran = 0;
  PostNotifyEvent(nullptr, [&](TObject*) { ++ran; });
  EXPECT_TRUE(test::PumpUntil([&] { return ran == 1; }));
  EXPECT_FALSE(CheckSynchronize(20));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(forgedRan);
}

TEST_F(VxSync, AThrowingHandlerIsReportedAndLaterRequestsStillArrive) {
  std::vector<std::string> reported;
  SetExceptionHook([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      reported.push_back(x.what());
    } catch (...) {
      reported.push_back("?");
    }
  });
  bool last = false;
  std::thread([&] {
    PostNotifyEvent(nullptr, [](TObject*) { throw Exception("first"); });
    PostNotifyEvent(nullptr, [](TObject*) { throw 42; });
    PostNotifyEvent(nullptr, [&](TObject*) { last = true; });
  }).join();
  ASSERT_TRUE(test::PumpUntil([&] { return last; }));
  EXPECT_EQ(reported, (std::vector<std::string>{"first", "?"}));

  // Without a hook the report is one line on stderr.
  SetExceptionHook(nullptr);
  bool after = false;
  testing::internal::CaptureStderr();
  PostNotifyEvent(nullptr, [](TObject*) { throw Exception("disk full"); });
  PostNotifyEvent(nullptr, [&](TObject*) { after = true; });
  bool delivered = test::PumpUntil([&] { return after; });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "fonora: disk full\n");
  EXPECT_TRUE(delivered);
}

// Posts three requests from another thread and waits until the delivery thread waits for the
// main thread with the first of them; the others are queued behind it.
struct Backlog {
  std::shared_ptr<int> token = std::make_shared<int>(0);  // copied into every request
  std::atomic<int> ran{0};
  void Post(const void* Target = nullptr) {
    std::thread([&] {
      for (int i = 0; i < 3; ++i)
        PostNotifyEvent(
            nullptr, [this, t = token](TObject*) { ++ran; }, Target);
    }).join();
  }
};

TEST_F(VxSync, EndingOnTheMainThreadWithDeliveriesWaitingAndQueued) {
  auto wakes = CountWakes();
  Backlog b;
  b.Post();
  ASSERT_TRUE(WaitUntil([&] { return *wakes > 0; }));
  EndSyncThread();  // must neither deadlock nor run the handlers
  EXPECT_EQ(b.ran, 0);
  EXPECT_EQ(b.token.use_count(), 1) << "every request released";
}

TEST_F(VxSync, EndingOnAnotherThreadWhileTheMainThreadIsBusy) {
  auto wakes = CountWakes();
  Backlog b;
  b.Post();
  ASSERT_TRUE(WaitUntil([&] { return *wakes > 0; }));
  HANDLE ended = CreateEventA(nullptr, 1, 0, nullptr);
  std::thread ender([&] {
    EndSyncThread();
    SetEvent(ended);
  });
  // The main thread does not pump here: the end must not depend on it.
  DWORD r = WaitForSingleObject(ended, test::kWaitTimeoutMs);
  EXPECT_EQ(r, WAIT_OBJECT_0) << "ending waited for the main thread";
  if (r != WAIT_OBJECT_0)
    test::PumpUntil([&] { return WaitForSingleObject(ended, 0) == WAIT_OBJECT_0; });
  ender.join();
  CloseHandle(ended);
  EXPECT_EQ(b.ran, 0);
  EXPECT_EQ(b.token.use_count(), 1);
}

TEST_F(VxSync, AnObjectWithdrawsItsPendingDeliveries) {
  TObject component, other;
  int mine = 0, others = 0;
  bool marker = false;
  PostNotifyEvent(&component, [&](TObject*) { ++mine; });  // as sender
  PostNotifyEvent(
      &other, [&](TObject*) { ++mine; }, &component);  // bound to it
  PostNotifyEvent(&other, [&](TObject*) { ++others; });
  EXPECT_EQ(WithdrawNotifyEvents(&component), 2);
  PostNotifyEvent(nullptr, [&](TObject*) { marker = true; });
  ASSERT_TRUE(test::PumpUntil([&] { return marker; }));
  EXPECT_EQ(mine, 0);
  EXPECT_EQ(others, 1);

  // Also when the delivery thread already waits for the main thread with it.
  auto wakes = CountWakes();
  Backlog b;
  b.Post(&component);
  ASSERT_TRUE(WaitUntil([&] { return *wakes > 0; }));
  EXPECT_EQ(WithdrawNotifyEvents(&component), 3);
  marker = false;
  PostNotifyEvent(nullptr, [&](TObject*) { marker = true; });
  ASSERT_TRUE(test::PumpUntil([&] { return marker; }));
  EXPECT_EQ(b.ran, 0);
  EXPECT_EQ(b.token.use_count(), 1);
}

TEST_F(VxSync, EndingFromADeliveredHandlerIsRefused) {
  bool refused = false, later = false;
  PostNotifyEvent(nullptr, [&](TObject*) {
    try {
      EndSyncThread();
    } catch (const Exception&) {
      refused = true;
    }
  });
  PostNotifyEvent(nullptr, [&](TObject*) { later = true; });
  ASSERT_TRUE(test::PumpUntil([&] { return later; }));
  EXPECT_TRUE(refused);
  EXPECT_NE(SyncThread(), nullptr);
}

}  // namespace
}  // namespace fonora
