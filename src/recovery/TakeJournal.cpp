// The journal of a memory recording: positional writes into an exclusive owner-only file.
// Only the recording's writing thread writes; the sync thread flushes through the descriptor.
#include "recovery/TakeJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/SysUtils.h"

namespace fonora {

std::unique_ptr<TakeJournal> TakeJournal::Create(const std::string& Folder) {
  static std::atomic<int> counter{0};
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = Format("%s/journal-%lld-%d.wav", Folder,
                                    static_cast<long long>(::getpid()), counter++);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) return std::unique_ptr<TakeJournal>(new TakeJournal(path, fd));
    if (errno != EEXIST) {
      const int err = errno;
      throw Exception(Format("Cannot create file %s. %s", path, SysErrorMessage(err)));
    }
  }
  throw Exception(Format("Cannot create a journal in %s: every name is taken", Folder));
}

TakeJournal::~TakeJournal() { ::close(fFd); }

void TakeJournal::WriteAt(int64_t Position, const void* Buffer, int32_t Count) {
  if (fFailed.load(std::memory_order_relaxed) || Count <= 0) return;
  const auto* p = static_cast<const uint8_t*>(Buffer);
  size_t left = static_cast<size_t>(Count);
  off_t at = static_cast<off_t>(Position);
  while (left > 0) {
    const ssize_t n = ::pwrite(fFd, p, left, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : ENOSPC;
      std::lock_guard<std::mutex> g(fFailureLock);
      fFailure = Format("writing %s failed: %s", fPath, SysErrorMessage(err));
      fFailed = true;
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
  const int32_t at = Position();
  const int32_t n = TMemoryStream::Write(Buffer, Count);
  fJournal->WriteAt(at, Buffer, n);
  return n;
}

}  // namespace fonora
