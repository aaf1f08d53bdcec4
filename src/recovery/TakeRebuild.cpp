// SPDX-License-Identifier: MIT
// Rebuilding a finished WAVE file from a take. The take's own header is read (as an unfinished
// file) only to find where its sound bytes start; the finished header is composed anew from the
// sidecar's format by the WAVE header service, with the layout every writer of ours makes.
#include "recovery/TakeRebuild.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "acm/Acm.h"
#include "platform/mmio/WaveHeader.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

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

// Reads up to Count bytes at At; fewer at the end of the file or on a failure.
size_t ReadUpTo(int Fd, uint8_t* Buffer, size_t Count, int64_t At) {
  size_t got = 0;
  while (got < Count) {
    const ssize_t n = ::pread(Fd, Buffer + got, Count - got, static_cast<off_t>(At + int64_t(got)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

}  // namespace

TakeLayout FindTakeData(const std::vector<uint8_t>& Head) {
  TakeLayout layout;
  // The sizes of "fmt " and "fact" are final from the start; only RIFF and data grow later.
  WaveHeaderInfo found;
  if (WaveReadHeaderBytes(Head, WAVE_UNFINISHED, &found) == WaveHeaderStep::ok) {
    layout.found = true;
    layout.dataOffset = found.data.dwDataOffset;
    layout.declaredBytes = found.data.cksize;
    layout.record = std::move(found.record);
  }
  return layout;
}

RebuiltWave PlanRebuild(const std::vector<uint8_t>& Format, const std::vector<uint8_t>& Head,
                        int64_t FileBytes, const AcmDataReader& ReadTake) {
  // The record as the "fmt " chunk holds it: 16 bytes for PCM, else 18 plus its extra bytes.
  if (Format.size() < 14) throw Exception("The take's format record is too short");
  const uint16_t tag = wfx::FormatTag(Format.data());
  if (tag == WAVE_FORMAT_PCM
          ? Format.size() < kPcmWaveFormatSize
          : (Format.size() < kWaveFormatExSize || Format.size() != wfx::RecordSize(Format.data())))
    throw Exception("The take's format record is damaged");
  RebuiltWave plan;
  plan.blockAlign = std::max<uint16_t>(1, wfx::BlockAlign(Format.data()));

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
  // A format of varying byte rate has a "fact" chunk, as its writer reserved it.
  const bool counted = AcmVariableRate(Format.data());
  WaveFactChunk fact{counted, 0};
  // The finished file must stay within what byte streams address.
  const int64_t room = MaxFileSize - int64_t(WaveHeaderBytes(Format, fact, 0).size()) - 1;
  if (plan.dataBytes > room) plan.dataBytes = room - room % plan.blockAlign;

  // Its count and mean byte rate are those of the sound kept, as the coded stream tells them.
  std::vector<uint8_t> record = Format;
  uint64_t samples = 0;
  const AcmDataReader fromHead = [&Head](uint64_t Offset, uint8_t* Buffer, uint32_t Size) {
    const uint64_t n = Offset < Head.size() ? std::min<uint64_t>(Size, Head.size() - Offset) : 0;
    std::copy_n(Head.begin() + static_cast<ptrdiff_t>(std::min<uint64_t>(Offset, Head.size())), n,
                Buffer);
    return int64_t(n);
  };
  const AcmDataReader& take = ReadTake ? ReadTake : fromHead;
  const AcmDataReader data = [&](uint64_t Offset, uint8_t* Buffer, uint32_t Size) {
    return take(uint64_t(plan.dataOffset) + Offset, Buffer, Size);
  };
  if (counted && plan.dataBytes > 0 &&
      AcmStreamSamples(record.data(), uint64_t(plan.dataBytes), data, samples) ==
          MMSYSERR_NOERROR) {
    fact.samples = static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX));
    const uint32_t rate =
        WaveMeanByteRate(uint64_t(plan.dataBytes), samples, wfx::SamplesPerSec(record.data()));
    if (rate != 0) wfx::SetAvgBytesPerSec(record.data(), rate);
  }
  plan.header = WaveHeaderBytes(record, fact, static_cast<uint32_t>(plan.dataBytes));
  return plan;
}

RebuiltWave PlanRebuildOfFile(const std::vector<uint8_t>& Format, const std::string& TakePath) {
  const int fd = OpenTake(TakePath);
  struct stat st;
  ::fstat(fd, &st);
  std::vector<uint8_t> head(static_cast<size_t>(std::min<int64_t>(st.st_size, kHeadBytes)));
  head.resize(ReadUpTo(fd, head.data(), head.size(), 0));
  const AcmDataReader read = [fd](uint64_t Offset, uint8_t* Buffer, uint32_t Size) {
    return int64_t(ReadUpTo(fd, Buffer, Size, int64_t(Offset)));
  };
  try {
    RebuiltWave plan = PlanRebuild(Format, head, st.st_size, read);
    ::close(fd);
    return plan;
  } catch (...) {
    ::close(fd);
    throw;
  }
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
