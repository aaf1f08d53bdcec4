// SPDX-License-Identifier: MIT
// The journal of a memory recording: positional writes into an exclusive owner-only file.
// Only the recording's writing thread writes; the sync thread flushes through the descriptor.
#include "recovery/TakeJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

std::unique_ptr<TakeJournal> TakeJournal::Create(const std::string& Folder, FailedHandler Failed) {
  const long long pid = ::getpid();
  std::unique_ptr<TExclusiveFile> file = CreateExclusiveFile(
      [&](int Attempt) { return Format("%s/journal-%lld-%d.wav", Folder, pid, Attempt); });
  return std::unique_ptr<TakeJournal>(new TakeJournal(std::move(file), std::move(Failed)));
}

// The path and descriptor come from fFile, not from the moved-from File; this relies on fFile
// being declared before them.
TakeJournal::TakeJournal(std::unique_ptr<TExclusiveFile> File, FailedHandler Failed)
    : fFile(std::move(File)),
      fPath(fFile->FileName()),
      fFd(fFile->Handle()),
      fFailed(std::move(Failed)) {}

TakeJournal::~TakeJournal() = default;

void TakeJournal::WriteAt(int64_t Position, const void* Buffer, int32_t Count) {
  // A relaxed load is enough, as the flag guards no other data: the reason is read under
  // fFailureLock.
  if (fStopped.load(std::memory_order_relaxed) || Count <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  size_t left = static_cast<size_t>(Count);
  off_t at = static_cast<off_t>(Position);
  while (left > 0) {
    // pwrite may take only part. With 100 bytes for position 1000 and 60 written, the next round
    // writes 40 at 1060.
    const ssize_t n = ::pwrite(fFd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, so it is reported as a full disk.
      const int err = n < 0 ? errno : ENOSPC;
      std::string reason = Format("writing %s failed: %s", fPath, SysErrorMessage(err));
      {
        std::lock_guard<std::mutex> g(fFailureLock);
        fFailure = reason;
        fStopped = true;
      }
      // Here at has moved past the bytes already written: 1060 if the second round of that example
      // fails. The lock is free again, so the handler may call Failure().
      if (fFailed) fFailed(reason, at);
      return;
    }
    p += n;
    at += n;
    left -= static_cast<size_t>(n);
  }
}

std::string TakeJournal::Failure() const {
  std::lock_guard<std::mutex> g(fFailureLock);
  return fFailure;
}

int32_t JournaledMemoryStream::Write(const void* Buffer, int32_t Count) {
  // Taken before the base write, which moves the position.
  const int32_t at = Position();
  const int32_t n = TMemoryStream::Write(Buffer, Count);
  // Only the n bytes the memory accepted are mirrored, and a journal failure does not change the
  // result.
  if (fJournal) fJournal->WriteAt(at, Buffer, n);
  return n;
}

void JournaledMemoryStream::Attach(TakeJournal* Journal) {
  fJournal = Journal;
  if (fJournal) fJournal->WriteAt(0, Memory(), Size());
}

}  // namespace fonora
