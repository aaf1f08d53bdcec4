// SPDX-License-Identifier: MIT
// What keeps a take recoverable while it is recorded: its sidecar (created exclusively beside
// the take and locked with flock for the take's whole life, so that finders leave it alone,
// here or on another host sharing the folder) and a sync thread that flushes the take to disk
// about once a second (fdatasync), so that a power cut loses at most about a second. The
// threads that record and copy never flush.
//
// Destroying a guard stops its thread and releases the lock but deletes nothing: a take whose
// guard went without Finish is exactly what a finder restores later. Finish is called once the
// take is safe elsewhere (stored and committed) or was discarded on purpose.
//
// A guard can stop keeping its take while the recording goes on: the journal cannot be written
// (a full disk) or a flush fails. Problem() then says why, and the Stopped handler given at
// creation is called once, on the thread that met the failure (a writing thread or the sync
// thread), with the reason and the bytes of the take that stay kept whole (-1: not known, as
// after a failed flush).
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sys/types.h>

#include "recovery/TakeJournal.h"
#include "recovery/TakeRecord.h"

namespace fonora {

class TakeGuard {
 public:
  // Guards the take in the file TakePath (which the recording has created). Record.take is
  // set from TakePath. Raises an Exception naming the sidecar when it cannot be made (one that
  // exists already is never replaced).
  using StoppedHandler = std::function<void(const std::string& Reason, int64_t KeptBytes)>;
  static std::unique_ptr<TakeGuard> ForFile(const std::string& TakePath, TakeRecord Record,
                                            StoppedHandler Stopped = {});
  // Guards a memory recording through a new journal in Folder; Journal() gives it.
  static std::unique_ptr<TakeGuard> ForJournal(const std::string& Folder, TakeRecord Record,
                                               StoppedHandler Stopped = {});
  ~TakeGuard();
  TakeGuard(const TakeGuard&) = delete;
  TakeGuard& operator=(const TakeGuard&) = delete;

  const std::string& TakePath() const { return fTakePath; }
  const std::string& SidecarPath() const { return fSidecarPath; }
  TakeJournal* Journal() const { return fJournal.get(); }
  // Flushes made by the sync thread so far.
  int64_t SyncCount() const { return fSyncs.load(); }
  // Why the take is no longer kept whole on disk ("" while it is): the journal's first failed
  // write, or the first failed flush.
  std::string Problem() const;

  // The take is no longer needed: stops the thread, deletes the take when DeleteTake (always
  // for a journal; only while its name still leads to the very file guarded), then the
  // sidecar, then releases the lock.
  void Finish(bool DeleteTake);

  // How often the sync thread flushes.
  static constexpr int kSyncIntervalMS = 1000;

 private:
  TakeGuard() = default;
  void Start(int TakeFd, const TakeRecord& Record);
  void Stop();
  void Run();
  // The first failure only is kept and handed on.
  void Stopped(const std::string& Reason, int64_t KeptBytes);

  std::string fTakePath, fSidecarPath;
  std::unique_ptr<TakeJournal> fJournal;
  int fTakeFd = -1;  // flushed by the thread
  int fLockFd = -1;  // the sidecar, locked
  bool fOwnTakeFd = false;
  dev_t fTakeDev = 0;
  ino_t fTakeIno = 0;
  std::thread fThread;
  std::mutex fMutex;
  std::condition_variable fWake;
  bool fStopping = false;
  std::atomic<int64_t> fSyncs{0};
  StoppedHandler fOnStopped;
  mutable std::mutex fProblemLock;
  std::string fProblem;
};

// Whether the take at TakePath has a sidecar beside it (it is kept for recovery, and a new
// recording must not reuse the name).
bool TakeIsKept(const std::string& TakePath);

}  // namespace fonora
