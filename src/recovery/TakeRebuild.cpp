// Rebuilding a finished WAVE file from a take. The take's own header is walked only to find
// where its sound bytes start; the finished header is written anew from the sidecar's format:
// "RIFF", size, "WAVE", "fmt " with the record (and a pad byte when it is odd), "data" with the
// data size. No "fact" chunk is written, as the recordings never carry one.
#include "recovery/TakeRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}
void PutId(std::vector<uint8_t>& Out, const char* Id) { Out.insert(Out.end(), Id, Id + 4); }

constexpr size_t kHeadBytes = size_t{64} * 1024;

int OpenTake(const std::string& Path) {
  const int fd = ::open(Path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("Cannot open file %s. %s", Path, SysErrorMessage(err)));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw Exception(Format("Cannot open file %s. Not a regular file", Path));
  }
  return fd;
}

// Reads exactly Count bytes at At; false at the end of the file or on failure (errno set).
bool ReadAt(int Fd, void* Buffer, size_t Count, int64_t At) {
  auto* p = static_cast<uint8_t*>(Buffer);
  while (Count > 0) {
    const ssize_t n = ::pread(Fd, p, Count, At);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = 0;
      return false;
    }
    p += n;
    At += n;
    Count -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

TakeLayout FindTakeData(const std::vector<uint8_t>& Head) {
  TakeLayout layout;
  if (Head.size() < 12 || std::memcmp(Head.data(), "RIFF", 4) != 0 ||
      std::memcmp(Head.data() + 8, "WAVE", 4) != 0)
    return layout;
  // The sizes of "fmt " and "fact" are final from the start; only RIFF and data grow later.
  size_t at = 12;
  while (at + 8 <= Head.size()) {
    const uint32_t size = Le32(Head.data() + at + 4);
    if (std::memcmp(Head.data() + at, "data", 4) == 0) {
      layout.found = true;
      layout.dataOffset = static_cast<int64_t>(at + 8);
      layout.declaredBytes = size;
      return layout;
    }
    const uint64_t next = uint64_t(at) + 8 + size + (size & 1);
    if (next > Head.size()) break;
    at = static_cast<size_t>(next);
  }
  return layout;
}

RebuiltWave PlanRebuild(const std::vector<uint8_t>& Format, const std::vector<uint8_t>& Head,
                        int64_t FileBytes) {
  // The record as the "fmt " chunk holds it: 16 bytes for PCM, else 18 plus its extra bytes.
  if (Format.size() < 14) throw Exception("The take's format record is too short");
  const uint16_t tag = Le16(Format.data());
  if (tag == 1 ? Format.size() < 16
               : (Format.size() < 18 || Format.size() != 18u + Le16(Format.data() + 16)))
    throw Exception("The take's format record is damaged");
  RebuiltWave plan;
  plan.blockAlign = std::max<uint16_t>(1, Le16(Format.data() + 12));

  const TakeLayout layout = FindTakeData(Head);
  if (layout.found) {
    plan.dataOffset = layout.dataOffset;
    const int64_t present = std::max<int64_t>(0, FileBytes - layout.dataOffset);
    if (layout.declaredBytes > 0) {
      // The writer finished: its data size holds (the pad byte after odd data is not sound).
      plan.dataBytes = std::min<int64_t>(layout.declaredBytes, present);
    } else {
      // Still running when it stopped: every whole block written so far.
      plan.dataBytes = present - present % plan.blockAlign;
    }
  }
  const uint32_t fmtSize = static_cast<uint32_t>(Format.size());
  const int64_t headerBytes = 12 + 8 + fmtSize + (fmtSize & 1) + 8;
  // The finished file must stay within what byte streams address.
  const int64_t room = MaxFileSize - headerBytes - 1;
  if (plan.dataBytes > room) plan.dataBytes = room - room % plan.blockAlign;

  auto& h = plan.header;
  PutId(h, "RIFF");
  Put32(h, static_cast<uint32_t>(headerBytes - 8 + plan.dataBytes + (plan.dataBytes & 1)));
  PutId(h, "WAVE");
  PutId(h, "fmt ");
  Put32(h, fmtSize);
  h.insert(h.end(), Format.begin(), Format.end());
  if (fmtSize & 1) h.push_back(0);
  PutId(h, "data");
  Put32(h, static_cast<uint32_t>(plan.dataBytes));
  return plan;
}

RebuiltWave PlanRebuildOfFile(const std::vector<uint8_t>& Format, const std::string& TakePath) {
  const int fd = OpenTake(TakePath);
  struct stat st;
  ::fstat(fd, &st);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(st.st_size, kHeadBytes)));
  size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.resize(got);
  return PlanRebuild(Format, head, st.st_size);
}

RebuiltWaveStream::RebuiltWaveStream(const std::string& TakePath, RebuiltWave Plan)
    : fFd(OpenTake(TakePath)), fPath(TakePath), fPlan(std::move(Plan)) {}

RebuiltWaveStream::~RebuiltWaveStream() {
  if (fFd >= 0) ::close(fFd);
}

int32_t RebuiltWaveStream::Read(void* Buffer, int32_t Count) {
  if (Count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  const int64_t total = fPlan.TotalBytes();
  const int64_t headerBytes = static_cast<int64_t>(fPlan.header.size());
  int64_t want = std::min<int64_t>(Count, std::max<int64_t>(0, total - fPosition));
  int32_t done = 0;
  while (want > 0) {
    int64_t n = 0;
    if (fPosition < headerBytes) {
      n = std::min(want, headerBytes - fPosition);
      std::memcpy(out + done, fPlan.header.data() + fPosition, static_cast<size_t>(n));
    } else if (fPosition < headerBytes + fPlan.dataBytes) {
      n = std::min(want, headerBytes + fPlan.dataBytes - fPosition);
      if (!ReadAt(fFd, out + done, static_cast<size_t>(n),
                  fPlan.dataOffset + fPosition - headerBytes))
        throw Exception(Format("Stream read error: %s: %s", fPath,
                               errno ? SysErrorMessage(errno) : "the take ended early"));
    } else {
      n = 1;  // the pad byte after odd data
      out[done] = 0;
    }
    fPosition += n;
    done += static_cast<int32_t>(n);
    want -= n;
  }
  return done;
}

int32_t RebuiltWaveStream::Write(const void*, int32_t) { return 0; }

int32_t RebuiltWaveStream::Seek(int32_t Offset, uint16_t Origin) {
  int64_t base = 0;
  if (Origin == soFromCurrent)
    base = fPosition;
  else if (Origin == soFromEnd)
    base = fPlan.TotalBytes();
  else if (Origin != soFromBeginning)
    return -1;
  const int64_t to = base + Offset;
  if (to < 0 || to > MaxFileSize) return -1;
  fPosition = to;
  return static_cast<int32_t>(to);
}

void WriteRebuiltWave(const std::string& TakePath, const RebuiltWave& Plan, int Fd) {
  RebuiltWaveStream in(TakePath, Plan);
  std::vector<uint8_t> buf(size_t{256} * 1024);
  for (;;) {
    const int32_t n = in.Read(buf.data(), static_cast<int32_t>(buf.size()));
    if (n == 0) break;
    size_t done = 0;
    while (done < static_cast<size_t>(n)) {
      const ssize_t w = ::write(Fd, buf.data() + done, static_cast<size_t>(n) - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        const int err = w < 0 ? errno : ENOSPC;
        throw Exception(Format("Stream write error: %s", SysErrorMessage(err)));
      }
      done += static_cast<size_t>(w);
    }
  }
  if (::fsync(Fd) != 0) {
    const int err = errno;
    throw Exception(Format("Stream write error: %s", SysErrorMessage(err)));
  }
}

}  // namespace fonora
