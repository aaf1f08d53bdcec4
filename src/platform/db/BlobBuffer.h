// A blob value being written or waiting in a record buffer: in memory while small, in a
// private temporary file (created in the per-user cache directory and unlinked at once, so
// that nothing is left behind) once it grows beyond the spill threshold.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/db/DBEngine.h"

namespace fonora {

class TBlobBuffer : public TBlobSource {
 public:
  explicit TBlobBuffer(int64_t SpillThreshold) : fThreshold(SpillThreshold) {}
  ~TBlobBuffer() override;

  int64_t Size() const override { return fSize; }
  void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const override;
  // Reads up to Count bytes at Pos; answers the bytes read.
  int32_t ReadSome(int64_t Pos, void* Buffer, int32_t Count) const;
  // Writes Count bytes at Pos (a gap before Pos reads as zeros). Raises on failure.
  void WriteAt(int64_t Pos, const void* Buffer, int32_t Count);
  void SetSize(int64_t NewSize);
  bool Spilled() const { return fFd >= 0; }

 private:
  void Spill(int64_t NeededSize);

  int64_t fThreshold;
  int64_t fSize = 0;
  std::vector<uint8_t> fMemory;
  int fFd = -1;
};

}  // namespace fonora
