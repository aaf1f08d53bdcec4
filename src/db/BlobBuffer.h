// SPDX-License-Identifier: MIT
// A blob value being written or waiting in a record buffer: in memory while small, in a
// private temporary file (created in the per-user cache directory and unlinked at once, so
// that nothing is left behind) once it grows beyond the spill threshold. A value that lies on
// the database's server already (a take recorded there) is held as that server object and read
// through it; it is never written to.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "db/DBEngine.h"

namespace fonora {

class TBlobBuffer : public TBlobSource {
 public:
  explicit TBlobBuffer(int64_t SpillThreshold) : fThreshold(SpillThreshold) {}
  // A value that is the first Size bytes of the open regular file Fd (duplicated here), read
  // where they lie when the value is stored: never copied, never written. Changing it raises;
  // a file found shorter than Size when read raises too.
  static std::shared_ptr<TBlobBuffer> OfFile(int Fd, int64_t Size);
  ~TBlobBuffer() override;

  int64_t Size() const override { return fSize; }
  void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const override;
  // Reads up to Count bytes at Pos; answers the bytes read.
  int32_t ReadSome(int64_t Pos, void* Buffer, int32_t Count) const;
  // Writes Count bytes at Pos (a gap before Pos reads as zeros). Raises on failure.
  void WriteAt(int64_t Pos, const void* Buffer, int32_t Count);
  void SetSize(int64_t NewSize);
  bool Spilled() const { return fFd >= 0; }
  // Writes what waits in the write-behind buffer to the file; raises on failure.
  void Flush();
  // A value whose last piece could not be written: it refuses to be read or stored.
  void MarkBroken(const std::string& Reason) { fBroken = Reason; }
  void CheckUsable() const;
  // Holds the server object Object of Size bytes, read through Read (up to Count bytes at Pos,
  // answering the bytes read), in place of any content.
  using TServerRead = std::function<int32_t(int64_t Pos, void* Buffer, int32_t Count)>;
  void HoldServerObject(std::string Object, int64_t Size, TServerRead Read);
  std::string ServerObject() const override { return fServerObject; }

 private:
  void Spill(int64_t NeededSize);
  void WriteFile(int64_t Pos, const uint8_t* Data, size_t Count);

  int64_t fThreshold;
  int64_t fSize = 0;
  std::vector<uint8_t> fMemory;
  int fFd = -1;
  // Sequential writes to the file are gathered here, so that small pieces cost no system
  // call each.
  std::vector<uint8_t> fTail;
  int64_t fTailPos = 0;
  std::string fBroken;
  bool fFromFile = false;  // fFd is someone's file, read only
  std::string fServerObject;
  TServerRead fServerRead;
};

}  // namespace fonora
