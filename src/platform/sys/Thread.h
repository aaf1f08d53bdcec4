// SPDX-License-Identifier: MIT
// The platform thread class and the main thread's call queue.
//
// TThread runs Execute on a thread of its own. Synchronize hands a call to the main thread
// and waits until the main thread has run it; the main thread runs such calls whenever it
// calls CheckSynchronize. A GUI installs a wake hook (SetWakeMainThread) that makes its event
// loop call CheckSynchronize; the command-line tool and the tests pump the queue with
// CheckSynchronize(Timeout) or CheckSynchronizeUntil. The queue's calls are declared in
// MainThread.h, which applications include; this header is the library's own.
//
// Every thread we start carries a name its creator gives ("fonora-record", "fonora-copy", ...),
// so that top -H, gdb and a crash report tell the threads apart; the system keeps at most
// kThreadNameMax characters of it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/rtl/Classes.h"
#include "platform/sys/MainThread.h"
#include "platform/sys/WinApi.h"

namespace fonora {

using TThreadMethod = std::function<void()>;

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The desktop platform's numeric thread priorities, accepted by TThread::SetPriority(int).
constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The longest thread name the system keeps; longer names are cut to it.
constexpr size_t kThreadNameMax = 15;

// Names the calling thread (cut to kThreadNameMax characters). For threads started with
// std::thread; a TThread names itself from the name its creator gave. Best effort: a name the
// system refuses leaves the old one.
void SetCurrentThreadName(const std::string& Name);
// The calling thread's name as the system keeps it.
std::string CurrentThreadName();

// The identifier of the main thread: the thread that started the program (static
// initialisation runs there).
DWORD MainThreadID();

// A thread object. The thread starts when the most-derived constructor calls Start() as its
// last step, so that Execute finds every field set ("created running"). A subclass's
// destructor must end its thread (make Execute return, then WaitFor) before its own fields go;
// the base destructor only terminates and joins a thread that is still running.
class TThread : public TObject {
 public:
  ~TThread() override;

  // Asks Execute to end: sets Terminated, which Execute polls.
  void Terminate() { fTerminated.store(true); }
  bool Terminated() const { return fTerminated.load(); }
  // True once Execute (and DoTerminate) have returned.
  bool Finished() const { return fFinished.load(); }
  // Waits until the thread has ended and answers ReturnValue. Called on the main thread it
  // runs this thread's Synchronize calls meanwhile (so that the thread can finish), but no
  // other thread's: those wait for the next CheckSynchronize. Raises when called on the
  // thread itself.
  int32_t WaitFor();
  // Known from construction on, before the thread runs.
  DWORD ThreadID() const { return fThreadID; }
  // The name the creator gave; the thread carries it (cut to kThreadNameMax) while it runs.
  const std::string& Name() const { return fName; }

  TThreadPriority Priority() const { return fPriority.load(); }
  // Best effort: asks the system for a matching scheduling niceness and quietly keeps the
  // current one when the process may not change it. Never fails.
  void SetPriority(TThreadPriority Value);
  // The same with a numeric THREAD_PRIORITY_* value.
  void SetPriority(int WindowsPriority);

  // The exception that ended Execute, or nullptr.
  std::exception_ptr FatalException() const;
  int32_t ReturnValue() const { return fReturnValue.load(); }

  // Runs Method on the main thread and returns once it has run; runs it at once when called
  // on the main thread. An exception raised by Method is raised again here. Thread may be
  // nullptr (a call from a thread that is no TThread).
  static void Synchronize(TThread* Thread, const TThreadMethod& Method);

  // From now on this thread's Synchronize calls do not run: calls queued and not yet started
  // are withdrawn and return, later calls return at once. For ending a thread whose work for
  // the main thread no longer matters, from any thread, without waiting for the main thread.
  void CancelSynchronize();

 protected:
  // Name: what the thread is called while it runs ("fonora-record").
  explicit TThread(std::string Name);
  // Starts the thread; call once, as the last step of the most-derived constructor.
  void Start();
  virtual void Execute() = 0;
  // Runs on the thread after Execute has returned.
  virtual void DoTerminate() {}
  void Synchronize(const TThreadMethod& Method) { Synchronize(this, Method); }
  void SetReturnValue(int32_t Value) { fReturnValue.store(Value); }

 private:
  void Run();
  void ApplyPriority();

  DWORD fThreadID;
  const std::string fName;
  std::thread fThread;
  std::mutex fJoinLock;  // one joiner at a time
  std::atomic<bool> fTerminated{false};
  std::atomic<bool> fFinished{false};
  std::atomic<int32_t> fReturnValue{0};
  std::atomic<TThreadPriority> fPriority{tpNormal};
  std::atomic<int> fKernelTid{0};
  bool fSyncCancelled = false;         // guarded by the main-thread call queue's lock
  std::exception_ptr fFatalException;  // written by the thread before Finished
  std::mutex fDoneLock;
  std::condition_variable fDone;
};

}  // namespace fonora
