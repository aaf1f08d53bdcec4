// SPDX-License-Identifier: MIT
// RIFF file I/O over streams: one open RIFF file with chunk operations (TVxMMIO), chunk
// descriptors (TVxRiffChunk), the I/O procedure that routes an open file to any TVxStream
// (TVxMMIOIOProc, StreamIOProc), and an open file presented as a TVxStream (TVxMMIOStream).
//
// Failures the chunk service reports for reading, writing, seeking, creating the "RIFF" chunk
// raise an Exception with an empty message; opening, creating a subchunk and finding chunks
// answer nullptr, ascending answers false.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/mmio/Mmio.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxStream.h"

namespace fonora {

// A chunk descriptor, owned by whoever descended into or created the chunk.
class TVxRiffChunk {
 public:
  TVxRiffChunk(FOURCC ChunkId, FOURCC FormType);
  TVxRiffChunk(const TVxRiffChunk&) = delete;
  TVxRiffChunk& operator=(const TVxRiffChunk&) = delete;
  virtual ~TVxRiffChunk() = default;

  // The chunk-information record, passed to the service by address.
  MMCKINFO* ChunkInfo() { return &fInfo; }
  const MMCKINFO* ChunkInfo() const { return &fInfo; }
  // The chunk's data as a range of file positions (Data the start, Size the declared size).
  // Positions are 32-bit signed, so a declared size reaching past 2 GB is cut at that limit.
  TVxMemBlock DataRange() const;

 private:
  MMCKINFO fInfo;
};

// The modes of opening a RIFF file, combined as a set.
enum TVxMMIOMode : uint8_t { mmRead = 1, mmWrite = 2, mmReadWrite = 4 };
constexpr TVxMMIOMode operator|(TVxMMIOMode a, TVxMMIOMode b) {
  return TVxMMIOMode(uint8_t(a) | uint8_t(b));
}
// The service's open flags of a mode set: mmWrite creates (or truncates) the file.
DWORD MMIOOpenFlags(TVxMMIOMode Mode);

// One open RIFF file; destroying it closes the file.
class FONORA_API TVxMMIO : public TVxObject {
 public:
  explicit TVxMMIO(HMMIO AHandle) : Handle(AHandle) {}
  ~TVxMMIO() override;

  // nullptr when the file cannot be opened.
  static std::unique_ptr<TVxMMIO> OpenFile(const std::string& FileName, TVxMMIOMode Mode);
  // A file served by StreamIOProc over Stream (not owned; it must outlive the file). The open
  // file starts at position 0 whatever Stream's position, so Stream should stand at its start.
  static std::unique_ptr<TVxMMIO> OpenStream(TVxStream* Stream, TVxMMIOMode Mode);
  // The four-character code of a text (its first four characters, blank-padded).
  static FOURCC StringToFOURCC(const std::string& Text);

  // Bytes transferred; raise when the service answers -1.
  int32_t Read(const TVxMemBlock& Block);
  int32_t Write(const TVxMemBlock& Block);
  // The new position; raises on failure and for an origin outside 0..2.
  int32_t Seek(const TVxSeekRequest& Request);

  // A "RIFF" chunk of the form type at the current position; raises when it cannot be written.
  std::unique_ptr<TVxRiffChunk> CreateRiff(FOURCC FormType);
  // A chunk at the current position (inside Parent); nullptr when it cannot be written.
  std::unique_ptr<TVxRiffChunk> CreateChunk(TVxRiffChunk* Parent, FOURCC ChunkId);
  // The first "RIFF" chunk of the form type from the current position; nullptr when none.
  std::unique_ptr<TVxRiffChunk> FindRiff(FOURCC FormType);
  // The next chunk with the id from the current position to Parent's end, leaving the position
  // at its data; nullptr when none, with the position restored (raises when it cannot be).
  std::unique_ptr<TVxRiffChunk> FindChunk(TVxRiffChunk* Parent, FOURCC ChunkId);
  // Leaves the chunk (completing a created one); the descriptor is consumed in every case.
  bool Ascend(std::unique_ptr<TVxRiffChunk> Chunk);

  // The system's reason (an errno value) for the last transfer that moved fewer bytes than
  // asked or the last seek, chunk creation or ascend that failed; 0 when none was given. The
  // service speaks errno; this keeps it from the moment it answered.
  int LastError() const { return fLastError; }

  HMMIO Handle;

 private:
  // Keeps errno as the service left it when Failed, and answers Failed.
  bool Note(bool Failed);
  int fLastError = 0;
};

// The state of StreamIOProc for one open file: the stream it serves (not owned). It is stored
// in the file's information record and destroys itself when the file is closed.
class TVxMMIOIOProc {
 public:
  explicit TVxMMIOIOProc(TVxStream* AStream) : Stream(AStream) {}
  TVxMMIOIOProc(const TVxMMIOIOProc&) = delete;
  TVxMMIOIOProc& operator=(const TVxMMIOIOProc&) = delete;
  virtual ~TVxMMIOIOProc() = default;

  TVxStream* Stream;
};

// The I/O procedure that serves an open file from the TVxStream of the TVxMMIOIOProc in
// Info->adwInfo[0]; answers 0 to everything when there is none. A transfer that moves fewer
// bytes than asked, or a seek that fails, leaves the stream's LastError in errno, as the
// service expects of its procedures.
LRESULT StreamIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2);

// An open RIFF file as a stream of its bytes. It has no position and no format, so its size is
// -1 and seeks through its byte-stream view answer -1 even when they succeed.
class FONORA_API TVxMMIOStream : public TVxStream {
 public:
  // Not owning.
  explicit TVxMMIOStream(TVxMMIO* AMMIO) : MMIO(AMMIO), Owns(false) {}
  // Owning: the file is closed with this stream.
  static std::unique_ptr<TVxMMIOStream> CreateOwned(std::unique_ptr<TVxMMIO> AMMIO);
  ~TVxMMIOStream() override;

  // Open with the TVxMMIO operation of the same name; nullptr when that gives nullptr.
  template <class T = TVxMMIOStream>
  static std::unique_ptr<T> OpenFile(const std::string& FileName, TVxMMIOMode Mode) {
    return Wrap<T>(TVxMMIO::OpenFile(FileName, Mode));
  }
  template <class T = TVxMMIOStream>
  static std::unique_ptr<T> OpenStream(TVxStream* Stream, TVxMMIOMode Mode) {
    return Wrap<T>(TVxMMIO::OpenStream(Stream, Mode));
  }

  // Those of MMIO: failures raise instead of answering -1. A short transfer carries MMIO's
  // LastError.
  int32_t Read(const TVxMemBlock& Block) override;
  int32_t Write(const TVxMemBlock& Block) override;
  bool Seek(const TVxSeekRequest& Request) override;

  // The chunk's data as a window stream over this stream, positions counting from the data
  // start. The caller owns it.
  std::unique_ptr<TVxChildStream> ChunkStream(const TVxRiffChunk* Chunk);

  TVxMMIO* MMIO;
  bool Owns;

 private:
  template <class T>
  static std::unique_ptr<T> Wrap(std::unique_ptr<TVxMMIO> M) {
    if (!M) return nullptr;
    auto s = std::make_unique<T>(M.get());
    (void)M.release();  // the stream owns it now
    s->Owns = true;
    return s;
  }
};

}  // namespace fonora
