// SPDX-License-Identifier: MIT
// Runs the main thread's call queue from Qt's event loop. Sound devices report from threads of
// their own, and the library hands those reports to the main thread through its call queue
// (platform/sys/Thread.h). While a MainThreadWake lives, any thread that queues a call wakes
// Qt's loop, which then runs the queue (CheckSynchronize); a burst of calls costs one event. An
// exception a queued call raises goes to the main thread's exception handling (guarded).
//
// One instance per program, made after the QApplication and destroyed before it; calls queued
// before it existed run at the loop's next turn. Made and destroyed on the main thread; the
// wake it installs may be called from any thread (it only posts to Qt's event loop).
#pragma once

#include <atomic>
#include <memory>

namespace fonora {

class MainThreadWake {
 public:
  MainThreadWake();
  // Removes the wake: queued calls then wait for the next CheckSynchronize.
  ~MainThreadWake();
  MainThreadWake(const MainThreadWake&) = delete;
  MainThreadWake& operator=(const MainThreadWake&) = delete;

 private:
  // Set while a wake is posted and has not run yet; cleared before the queue runs, so that a
  // call queued meanwhile wakes the loop again.
  std::shared_ptr<std::atomic<bool>> fPosted;
};

// While a MainThreadHold lives, the queue does not run from Qt's loop: queued calls (the sound
// devices' reports) wait, and run at the loop's next turn once the last hold ends. For a wait in
// which the main thread turns Qt's loop but the objects those calls reach are busy (a long
// database step). Made and destroyed on the main thread.
class MainThreadHold {
 public:
  MainThreadHold();
  ~MainThreadHold();
  MainThreadHold(const MainThreadHold&) = delete;
  MainThreadHold& operator=(const MainThreadHold&) = delete;
};

}  // namespace fonora
