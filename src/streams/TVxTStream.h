// SPDX-License-Identifier: MIT
// Adapters that present a byte stream (TStream, TFileStream, TMemoryStream) as a TVxStream.
// TVxTStream wraps a stream somebody else owns; TVxFileStream and TVxMemoryStream own theirs.
// The byte stream's results (-1, short counts) pass through unchanged, its LastError with them.
#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "streams/TVxStream.h"

namespace fonora {

class FONORA_API TVxTStream : public TVxStream {
 public:
  // Keeps the reference; the caller keeps ownership and keeps Stream alive longer than this.
  explicit TVxTStream(TStream* Stream) : fStream(Stream) {}

  // The byte stream's position (a seek by 0 from the current position).
  int32_t GetPosition() override;
  int32_t Read(const TVxMemBlock& Block) override;
  int32_t Write(const TVxMemBlock& Block) override;
  // True when the byte stream's seek did not answer -1. An origin outside 0..2 raises.
  bool Seek(const TVxSeekRequest& Request) override;

  TStream* Stream() const { return fStream; }

 protected:
  TStream* fStream;
};

// Owns a file stream; destroying the adapter closes the file.
class FONORA_API TVxFileStream : public TVxTStream {
 public:
  explicit TVxFileStream(std::unique_ptr<TFileStream> Stream);
  ~TVxFileStream() override;

  // Creates (or truncates to empty) the named file, open for reading and writing, and wraps it
  // in a new T (TVxFileStream or a descendant) that owns it. A file that cannot be created
  // raises the byte stream's "Cannot create file %s" error.
  template <class T = TVxFileStream>
  static std::unique_ptr<T> CreateFile(const std::string& FileName) {
    auto file = std::make_unique<TFileStream>(FileName, fmCreate);
    return std::make_unique<T>(std::move(file));
  }

  TFileStream* FileStream() const { return fOwned.get(); }

 private:
  std::unique_ptr<TFileStream> fOwned;
};

// Owns a new, empty memory stream; destroying the adapter frees the memory.
class FONORA_API TVxMemoryStream : public TVxTStream {
 public:
  TVxMemoryStream();
  ~TVxMemoryStream() override;

  TMemoryStream* MemoryStream() const { return fOwned.get(); }

 private:
  std::unique_ptr<TMemoryStream> fOwned;
};

}  // namespace fonora
