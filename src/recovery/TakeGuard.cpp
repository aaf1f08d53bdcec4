// SPDX-License-Identifier: MIT
// The live side of a take: sidecar, lock and sync thread. The sidecar is written under a
// temporary name, locked, and only then linked to its final name, so that no finder ever sees
// a live take's sidecar unlocked.
#include "recovery/TakeGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"

namespace fonora {
namespace {

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Examples: "/a/b.wav" gives "/a", "/b.wav" gives "/", and a bare "b.wav" gives ".", so the result
// can always be opened as a directory.
std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : Path.substr(0, slash);
}

// Creates the sidecar of Record for TakePath, locked, and answers its descriptor.
int CreateLockedSidecar(const std::string& TakePath, const TakeRecord& Record) {
  const std::string sidecar = SidecarPathOf(TakePath);
  // Host name and process id keep two recorders sharing the folder from using the same temporary
  // name.
  const std::string temp =
      Format("%s.%s.%lld.new", sidecar, HostName(), static_cast<long long>(::getpid()));
  ::unlink(temp.c_str());  // a leftover of this very process id on this host
  const int fd = CreateSidecar(temp, Record);
  // link fails when the final name exists, where a rename would replace another take's sidecar.
  // The flock belongs to the open file, not to a name, so it holds under the final name too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::link(temp.c_str(), sidecar.c_str()) != 0) {
    // Saved first, since unlink and close may overwrite errno.
    const int err = errno;
    ::unlink(temp.c_str());
    ::close(fd);
    throw Exception(Format("Cannot create file %s. %s", sidecar, SysErrorMessage(err)));
  }
  ::unlink(temp.c_str());
  // Flushing the directory makes the new name itself survive a power cut. This is best effort: a
  // folder that cannot be opened does not fail the recording.
  const int dir = ::open(FolderOf(sidecar).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  // The lock lasts only while this descriptor stays open, so the guard must keep it.
  return fd;
}

}  // namespace

std::unique_ptr<TakeGuard> TakeGuard::ForFile(const std::string& TakePath, TakeRecord Record,
                                              StoppedHandler Stopped) {
  std::unique_ptr<TakeGuard> g(new TakeGuard());
  g->fOnStopped = std::move(Stopped);
  g->fTakePath = TakePath;
  Record.take = BaseName(TakePath);
  Record.journal = false;
  const int fd = ::open(TakePath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("Cannot open file %s. %s", TakePath, SysErrorMessage(err)));
  }
  g->fOwnTakeFd = true;
  try {
    g->Start(fd, Record);
  } catch (...) {
    ::close(fd);
    throw;
  }
  return g;
}

std::unique_ptr<TakeGuard> TakeGuard::ForJournal(const std::string& Folder, TakeRecord Record,
                                                 StoppedHandler Stopped) {
  std::unique_ptr<TakeGuard> g(new TakeGuard());
  g->fOnStopped = std::move(Stopped);
  TakeGuard* guard = g.get();
  // The raw pointer stays valid because the guard owns the journal that holds this handler. Write
  // failures thus go through the same first-failure filter as flush failures.
  g->fJournal = TakeJournal::Create(
      Folder, [guard](const std::string& Reason, int64_t At) { guard->Stopped(Reason, At); });
  g->fTakePath = g->fJournal->Path();
  Record.take = BaseName(g->fTakePath);
  Record.journal = true;
  try {
    // The descriptor remains the journal's: fOwnTakeFd stays false, so the destructor does not
    // close it.
    g->Start(g->fJournal->Fd(), Record);
  } catch (...) {
    ::unlink(g->fTakePath.c_str());
    throw;
  }
  return g;
}

void TakeGuard::Start(int TakeFd, const TakeRecord& Record) {
  fLockFd = CreateLockedSidecar(fTakePath, Record);
  fSidecarPath = SidecarPathOf(fTakePath);
  fTakeFd = TakeFd;
  struct stat st;
  // Device and inode identify the file itself, so that Finish can tell whether the path still
  // leads to it.
  if (::fstat(TakeFd, &st) == 0) {
    fTakeDev = st.st_dev;
    fTakeIno = st.st_ino;
  }
  // Started last, because Run reads fTakeFd and fTakePath without a lock.
  fThread = std::thread([this] { Run(); });
}

void TakeGuard::Run() {
  SetCurrentThreadName("fonora-sync");
  std::unique_lock<std::mutex> lock(fMutex);
  while (!fStopping) {
    fWake.wait_for(lock, std::chrono::milliseconds(kSyncIntervalMS), [this] { return fStopping; });
    if (fStopping) break;
    // A flush can take long; without the mutex held, Stop can set its flag meanwhile. Its join
    // still waits for the flush to end.
    lock.unlock();
    if (::fdatasync(fTakeFd) != 0) {
      const int err = errno;
      // The system may have dropped what it could not write: the take on disk is not whole.
      Stopped(Format("flushing %s failed: %s", fTakePath, SysErrorMessage(err)), -1);
    }
    ++fSyncs;
    lock.lock();
  }
}

void TakeGuard::Stopped(const std::string& Reason, int64_t KeptBytes) {
  {
    // The lock is released before the handler runs, so the handler may call Problem() without a
    // deadlock.
    std::lock_guard<std::mutex> g(fProblemLock);
    if (!fProblem.empty()) return;
    fProblem = Reason;
  }
  if (fOnStopped) fOnStopped(Reason, KeptBytes);
}

std::string TakeGuard::Problem() const {
  std::lock_guard<std::mutex> g(fProblemLock);
  return fProblem;
}

void TakeGuard::Stop() {
  // Lets the destructor call this again after Finish.
  if (!fThread.joinable()) return;
  {
    // Setting the flag under the mutex keeps the wake-up from falling between the thread's check
    // and its sleep, which would delay the stop by up to a full interval.
    std::lock_guard<std::mutex> g(fMutex);
    fStopping = true;
  }
  fWake.notify_all();
  fThread.join();
}

void TakeGuard::Finish(bool DeleteTake) {
  Stop();
  if (fLockFd < 0) return;
  struct stat st;
  // The take goes first and the lock last: an interruption between leaves a sidecar without a
  // take, not a take no finder can discover.
  if ((DeleteTake || fJournal) && ::lstat(fTakePath.c_str(), &st) == 0 && st.st_dev == fTakeDev &&
      st.st_ino == fTakeIno)
    ::unlink(fTakePath.c_str());
  ::unlink(fSidecarPath.c_str());
  ::close(fLockFd);
  fLockFd = -1;
}

TakeGuard::~TakeGuard() {
  Stop();
  // Closed only after Stop has joined the thread that flushes through it.
  if (fOwnTakeFd && fTakeFd >= 0) ::close(fTakeFd);
  if (fLockFd >= 0) ::close(fLockFd);
}

bool TakeIsKept(const std::string& TakePath) {
  struct stat st;
  return ::lstat(SidecarPathOf(TakePath).c_str(), &st) == 0;
}

}  // namespace fonora
