// SPDX-License-Identifier: MIT
// A blob value in memory or, past the spill threshold, in a private temporary file (see
// BlobBuffer.h): growing, writing and reading by position, and moving the value to the file.
// The file is unlinked at once, so nothing is left behind.
#include "db/BlobBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {
// Keeps a blob value in one of three places and serves reads by position from whichever holds it:
// memory, a file descriptor or a server object's read function. A write that would pass the
// threshold first moves the memory to a temporary file, and the value does not return to memory
// afterwards. Small sequential writes to that file gather in fTail, up to this many bytes, and
// reading raises while any wait there, so a writer must call Flush before the value is read.
constexpr size_t kTailSize = size_t{256} * 1024;
}

std::shared_ptr<TBlobBuffer> TBlobBuffer::OfFile(int Fd, int64_t Size) {
  if (Size < 0 || Size > INT32_MAX) throw Exception("Cannot read blob data beyond 2 GB");
  // The threshold is of no account here: WriteAt and SetSize raise on a file's value before they
  // look at it.
  auto b = std::make_shared<TBlobBuffer>(0);
  // The buffer owns this duplicate and closes it in its destructor, so the caller's descriptor
  // stays the caller's to close.
  b->fFd = ::fcntl(Fd, F_DUPFD_CLOEXEC, 0);
  if (b->fFd < 0)
    throw Exception(Format("Cannot read blob data from its file: %s", SysErrorMessage(errno)));
  b->fFromFile = true;
  b->fSize = Size;
  return b;
}

TBlobBuffer::~TBlobBuffer() {
  if (fFd >= 0) ::close(fFd);
}

void TBlobBuffer::CheckUsable() const {
  if (!fBroken.empty()) throw Exception(fBroken);
  if (!fTail.empty())  // values are read only once their writer has flushed them
    throw Exception("Blob data is read before it was completely written");
}

int32_t TBlobBuffer::ReadSome(int64_t Pos, void* Buffer, int32_t Count) const {
  CheckUsable();
  if (Pos < 0 || Count <= 0 || Pos >= fSize) return 0;
  // Clips the read to the value's end: with a size of 10, Pos 8 and Count 5 give 2.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, fSize - Pos));
  // The answer may be less than n; ReadAt turns such a short read into an exception.
  if (fServerRead) return fServerRead(Pos, Buffer, n);
  if (fFd < 0) {
    std::memcpy(Buffer, fMemory.data() + Pos, static_cast<size_t>(n));
    return n;
  }
  int32_t done = 0;
  while (done < n) {
    // pread leaves the file offset alone, which a duplicated descriptor shares with the caller's.
    ssize_t r = ::pread(fFd, static_cast<uint8_t*>(Buffer) + done, static_cast<size_t>(n - done),
                        Pos + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0)
      throw Exception(
          Format("Cannot read blob data from its temporary file: %s", SysErrorMessage(errno)));
    if (r == 0 && fFromFile)
      throw Exception("Cannot read blob data from its file: the file ended before its size");
    if (r == 0) {  // a sparse gap at the end reads as zeros
      std::memset(static_cast<uint8_t*>(Buffer) + done, 0, static_cast<size_t>(n - done));
      break;
    }
    done += static_cast<int32_t>(r);
  }
  return n;
}

void TBlobBuffer::ReadAt(int64_t Pos, void* Buffer, int32_t Count) const {
  if (ReadSome(Pos, Buffer, Count) != Count) throw Exception("Cannot read blob data: short read");
}

void TBlobBuffer::Spill(int64_t NeededSize) {
  std::string name = FonoraCacheDir() + "/blob-XXXXXX";
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0)
    throw Exception(Format("Cannot create a temporary file for blob data in %s: %s",
                           FonoraCacheDir(), SysErrorMessage(errno)));
  ::unlink(name.c_str());
  size_t done = 0;
  while (done < static_cast<size_t>(fSize)) {
    ssize_t w = ::write(fd, fMemory.data() + done, static_cast<size_t>(fSize) - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that answers 0 sets no errno, so it is reported as a full disk.
      const int err = w < 0 ? errno : ENOSPC;
      ::close(fd);
      throw Exception(
          Format("Cannot write blob data to its temporary file: %s", SysErrorMessage(err)));
    }
    done += static_cast<size_t>(w);
  }
  // Set only after the whole copy succeeded: when a write fails above, the value is still complete
  // in memory.
  fFd = fd;
  fMemory.clear();
  fMemory.shrink_to_fit();
}

void TBlobBuffer::WriteAt(int64_t Pos, const void* Buffer, int32_t Count) {
  if (fFromFile) throw Exception("Cannot change blob data that is read from a file");
  if (Count <= 0) return;
  if (Pos < 0) throw Exception("Cannot write blob data at a negative position");
  const int64_t end = Pos + Count;
  if (end > INT32_MAX) throw Exception("Cannot write blob data beyond 2 GB");
  // A value of exactly fThreshold bytes stays in memory; one byte more moves it.
  if (fFd < 0 && end > fThreshold) Spill(end);
  if (fFd < 0) {
    if (end > static_cast<int64_t>(fMemory.size())) {
      // Capacity doubles but stops at the threshold: with capacity 600, end 700 and threshold 1000
      // it reserves 1000, not 1200.
      if (end > static_cast<int64_t>(fMemory.capacity()))
        fMemory.reserve(
            std::min<size_t>(std::max<size_t>(static_cast<size_t>(end), fMemory.capacity() * 2),
                             static_cast<size_t>(std::max<int64_t>(fThreshold, end))));
      fMemory.resize(static_cast<size_t>(end));
    }
    std::memcpy(fMemory.data() + Pos, Buffer, static_cast<size_t>(Count));
  } else {
    const auto* p = static_cast<const uint8_t*>(Buffer);
    if (!fTail.empty() && Pos == fTailPos + static_cast<int64_t>(fTail.size()) &&
        fTail.size() + static_cast<size_t>(Count) <= kTailSize) {
      fTail.insert(fTail.end(), p, p + Count);
    } else {
      // Waiting bytes go out before a write that does not continue them, so overlapping writes
      // reach the file in the order they were made.
      Flush();
      if (static_cast<size_t>(Count) >= kTailSize) {
        WriteFile(Pos, p, static_cast<size_t>(Count));
      } else {
        fTail.reserve(kTailSize);
        fTail.assign(p, p + Count);
        fTailPos = Pos;
      }
    }
  }
  // Counts bytes still waiting in fTail too; rewriting earlier bytes leaves the size as it is.
  fSize = std::max(fSize, end);
}

void TBlobBuffer::WriteFile(int64_t Pos, const uint8_t* Data, size_t Count) {
  size_t done = 0;
  while (done < Count) {
    ssize_t w = ::pwrite(fFd, Data + done, Count - done, Pos + static_cast<int64_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0)
      throw Exception(Format("Cannot write blob data to its temporary file: %s",
                             SysErrorMessage(w < 0 ? errno : ENOSPC)));
    done += static_cast<size_t>(w);
  }
}

void TBlobBuffer::Flush() {
  if (fTail.empty()) return;
  // Forget the piece even when writing it fails: the caller learns of the failure now.
  std::vector<uint8_t> tail;
  tail.swap(fTail);
  WriteFile(fTailPos, tail.data(), tail.size());
  // Hands the vector back so that its reserved memory serves the next pieces.
  fTail.swap(tail);
  fTail.clear();
}

void TBlobBuffer::SetSize(int64_t NewSize) {
  if (fFromFile) throw Exception("Cannot change blob data that is read from a file");
  // Waiting bytes must reach the file before it is cut; written later, they could land beyond the
  // new end.
  Flush();
  if (NewSize < 0 || NewSize > INT32_MAX) throw Exception("Cannot resize blob data");
  if (fFd < 0 && NewSize > fThreshold) Spill(NewSize);
  if (fFd < 0) {
    // Growing fills the new bytes with zeros, as ftruncate does for the file.
    fMemory.resize(static_cast<size_t>(NewSize));
  } else if (::ftruncate(fFd, NewSize) != 0) {
    throw Exception(Format("Cannot resize blob data: %s", SysErrorMessage(errno)));
  }
  fSize = NewSize;
}

void TBlobBuffer::HoldServerObject(std::string Object, int64_t Size, TServerRead Read) {
  fServerObject = std::move(Object);
  fServerRead = std::move(Read);
  fSize = Size;
}

}  // namespace fonora
