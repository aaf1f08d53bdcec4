// SPDX-License-Identifier: MIT
// Rebuilding a finished WAVE file from a take: the bytes a recording wrote so far (a temporary
// file or a memory recording's journal), whose header still has zero sizes while the recording
// runs. The format comes from the take's sidecar; the sound bytes are everything after the
// take's "data" chunk header, cut to whole blocks of the format (a take whose writer did finish
// keeps its declared data size). The take is only read, never changed. The finished header is
// the one the library's WAVE writer makes, a format of varying byte rate with its true count
// and mean rate.
//
// The result is described by a plan (header bytes + a range of the take) and read through a
// byte stream that presents the finished file without copying the take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// Reads up to Size bytes of the take at Offset into Buffer; answers the count, 0 at the end,
// or -1 on a failure (the same type as the codec manager's AcmDataReader).
using TakeBytesReader = std::function<int64_t(uint64_t Offset, uint8_t* Buffer, uint32_t Size)>;

// A finished WAVE file made of Header, then DataBytes of the take from DataOffset, then a zero
// pad byte when DataBytes is odd.
struct FONORA_API RebuiltWave {
  std::vector<uint8_t> header;
  int64_t dataOffset = 0;  // where the sound bytes start in the take
  int64_t dataBytes = 0;   // how many of them the finished file holds
  uint16_t blockAlign = 1;
  int64_t TotalBytes() const {
    return static_cast<int64_t>(header.size()) + dataBytes + (dataBytes & 1);
  }
};

// Where the sound bytes of a take start and how many it declares: Found is false when the
// take's header is not complete yet (the take holds no sound then). DeclaredBytes is 0 while
// the recording runs.
struct FONORA_API TakeLayout {
  bool found = false;
  int64_t dataOffset = 0;
  uint32_t declaredBytes = 0;
  std::vector<uint8_t> record;  // the "fmt " chunk's format record
};
// Reads the header of the take from the first bytes of its file (Head, the file's first bytes;
// at most the first 64 KiB are needed).
FONORA_API TakeLayout FindTakeData(const std::vector<uint8_t>& Head);

// The finished file for a take of FileBytes bytes whose header is Head, in the stored format
// Format (the "fmt " record). A format of varying byte rate (FLAC) gets a "fact" chunk with
// the sample count of the sound kept and its mean byte rate, as the coded stream tells them;
// ReadTake reads the take's bytes at any offset for that (none: Head is the whole take).
// Raises an Exception when Format is no usable format record.
FONORA_API RebuiltWave PlanRebuild(const std::vector<uint8_t>& Format,
                                   const std::vector<uint8_t>& Head, int64_t FileBytes,
                                   const TakeBytesReader& ReadTake = nullptr);

// Opens the take at TakePath (never through a link; regular files only) and plans its rebuild.
// Raises an Exception naming the take when it cannot be read.
FONORA_API RebuiltWave PlanRebuildOfFile(const std::vector<uint8_t>& Format,
                                         const std::string& TakePath);

// A read-only byte stream over the finished file of Plan, reading the take at TakePath as it
// is read. Raises "Cannot open file ..." when the take cannot be opened; a read that finds the
// take shorter than planned raises "Stream read error" rather than deliver a short file.
class FONORA_API RebuiltWaveStream : public TStream {
 public:
  RebuiltWaveStream(const std::string& TakePath, RebuiltWave Plan);
  ~RebuiltWaveStream() override;
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  const RebuiltWave& Plan() const { return fPlan; }

 private:
  int fFd = -1;
  std::string fPath;
  RebuiltWave fPlan;
  int64_t fPosition = 0;
};

// Copies the finished file of the take into the file descriptor Fd and flushes it to disk.
// Raises an Exception with the system's reason on failure.
FONORA_API void WriteRebuiltWave(const std::string& TakePath, const RebuiltWave& Plan, int Fd);

}  // namespace fonora
