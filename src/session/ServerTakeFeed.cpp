// SPDX-License-Identifier: MIT
// ServerTakeFeed: one round reads the local file from where the last stopped, in pieces, each
// piece a committed write on the server. The header written at the start of a take carries
// sizes that are patched when it finishes, so Complete writes the first bytes again.
#include "session/ServerTakeFeed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {
// The most bytes one write carries (a round after a pause of the network carries more pieces).
constexpr int32_t kPiece = 1024 * 1024;
// What Complete writes again from the start: the header, with the fact chunk, lies in it.
constexpr int64_t kHeaderBytes = 4096;

int OpenLocal(const std::string& Name) { return ::open(Name.c_str(), O_RDONLY | O_CLOEXEC); }

int64_t LocalSize(int Fd) {
  struct stat st {};
  return ::fstat(Fd, &st) == 0 ? st.st_size : -1;
}

// Reads Count bytes at Pos, or fewer at the end; raises on failure.
int32_t ReadLocal(int Fd, int64_t Pos, uint8_t* Buffer, int32_t Count) {
  int32_t done = 0;
  while (done < Count) {
    const ssize_t r = ::pread(Fd, Buffer + done, static_cast<size_t>(Count - done), Pos + done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw Exception("Cannot read the take's local file: " + SysErrorMessage(errno));
    if (r == 0) break;
    done += static_cast<int32_t>(r);
  }
  return done;
}
}  // namespace

ServerTakeFeed::ServerTakeFeed(std::unique_ptr<TServerTake> Take, std::string LocalFile)
    : fTake(std::move(Take)), fLocalFile(std::move(LocalFile)) {
  fThread = std::thread([this] { Run(); });
}

ServerTakeFeed::~ServerTakeFeed() { Stop(); }

void ServerTakeFeed::Stop() {
  {
    std::lock_guard<std::mutex> g(fLock);
    fStop = true;
  }
  fWake.notify_all();
  if (fThread.joinable()) fThread.join();
}

std::string ServerTakeFeed::Problem() const {
  std::lock_guard<std::mutex> g(fLock);
  return fProblem;
}

int64_t ServerTakeFeed::SendFrom(int Fd, int64_t From) {
  const int64_t end = LocalSize(Fd);
  std::vector<uint8_t> piece;
  for (int64_t pos = From; pos < end;) {
    const auto want = static_cast<int32_t>(std::min<int64_t>(kPiece, end - pos));
    piece.resize(static_cast<size_t>(want));
    const int32_t n = ReadLocal(Fd, pos, piece.data(), want);
    if (n <= 0) break;
    fTake->WriteAt(pos, piece.data(), n);
    pos += n;
    fSent = pos;
  }
  return fSent.load();
}

void ServerTakeFeed::Run() {
  int fd = -1;
  try {
    for (;;) {
      {
        std::unique_lock<std::mutex> g(fLock);
        if (fWake.wait_for(g, std::chrono::milliseconds(kRoundMS), [this] { return fStop; })) break;
      }
      if (fd < 0) fd = OpenLocal(fLocalFile);
      if (fd >= 0) SendFrom(fd, fSent.load());
    }
  } catch (const Exception& e) {
    std::lock_guard<std::mutex> g(fLock);
    fProblem = e.Message();
  }
  if (fd >= 0) ::close(fd);
}

bool ServerTakeFeed::Complete(TStream& Finished) {
  Stop();
  if (fCompleted) return true;
  if (!Problem().empty()) return false;
  try {
    const int64_t size = Finished.Size();
    std::vector<uint8_t> piece;
    auto send = [&](int64_t From, int64_t To) {
      for (int64_t pos = From; pos < To;) {
        const auto n = static_cast<int32_t>(std::min<int64_t>(kPiece, To - pos));
        piece.resize(static_cast<size_t>(n));
        Finished.Seek(static_cast<int32_t>(pos), soFromBeginning);
        if (Finished.Read(piece.data(), n) != n)
          throw Exception("Cannot read the finished take back");
        fTake->WriteAt(pos, piece.data(), n);
        pos += n;
      }
    };
    send(std::min(fSent.load(), size), size);
    send(0, std::min({kHeaderBytes, fSent.load(), size}));
    if (fTake->Size() != size) fTake->Truncate(size);
    fSent = size;
    fCompleted = true;
  } catch (const Exception& e) {
    std::lock_guard<std::mutex> g(fLock);
    fProblem = e.Message();
  }
  Finished.Seek(0, soFromBeginning);
  return fCompleted;
}

}  // namespace fonora
