// SPDX-License-Identifier: MIT
// RIFF file I/O over streams (see TVxMMIO.h): chunk descriptors, the open file with its chunk
// operations, the I/O procedure that serves an open file from a TVxStream, and the open file as
// a stream with chunk windows.
#include "riff/TVxMMIO.h"

#include <cerrno>
#include <limits>

namespace fonora {

// ---- TVxRiffChunk ----

TVxRiffChunk::TVxRiffChunk(FOURCC ChunkId, FOURCC FormType) {
  fInfo.ckid = ChunkId;
  fInfo.fccType = FormType;
  fInfo.cksize = 0;
  fInfo.dwDataOffset = 0;
  fInfo.dwFlags = 0;
}

// The sum is kept in 64 bits, because start plus the declared size may not fit in 32. With data at
// 44 and a declared size of 0xFFFFFFFF, room is 2147483647 - 44 and the size becomes 2147483603. A
// start beyond the limit gives an empty range.
TVxMemBlock TVxRiffChunk::DataRange() const {
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  const int64_t start = fInfo.dwDataOffset;
  const int64_t room = start > kMax ? 0 : kMax - start;
  const int64_t size = std::min<int64_t>(fInfo.cksize, room);
  return MakeMemBlock(static_cast<uintptr_t>(start), static_cast<int32_t>(size));
}

// ---- TVxMMIO ----

DWORD MMIOOpenFlags(TVxMMIOMode Mode) {
  // Each mode bit is tested on its own, so combined modes add their flags. mmReadWrite alone
  // brings no MMIO_CREATE, so it does not create or truncate the file.
  DWORD flags = 0;
  if (Mode & mmRead) flags |= MMIO_READ;
  if (Mode & mmWrite) flags |= MMIO_WRITE | MMIO_CREATE;
  if (Mode & mmReadWrite) flags |= MMIO_READWRITE;
  return flags;
}

TVxMMIO::~TVxMMIO() {
  // Closing cannot fail in this chunk service (both of its I/O procedures answer 0), and a
  // destructor must not raise, so the result is not checked.
  if (Handle != nullptr) mmioClose(Handle, 0);
  Handle = nullptr;
}

std::unique_ptr<TVxMMIO> TVxMMIO::OpenFile(const std::string& FileName, TVxMMIOMode Mode) {
  HMMIO h = mmioOpenA(FileName.c_str(), nullptr, MMIOOpenFlags(Mode));
  if (h == nullptr) return nullptr;
  return std::make_unique<TVxMMIO>(h);
}

std::unique_ptr<TVxMMIO> TVxMMIO::OpenStream(TVxStream* Stream, TVxMMIOMode Mode) {
  MMIOINFO info{};
  info.fccIOProc = 0;
  info.pIOProc = &StreamIOProc;
  // A raw pointer, because a successful open hands the state to the file: StreamIOProc deletes it
  // on MMIOM_CLOSE.
  auto* proc = new TVxMMIOIOProc(Stream);
  info.adwInfo[0] = reinterpret_cast<uintptr_t>(proc);
  HMMIO h = mmioOpenA(nullptr, &info, MMIOOpenFlags(Mode));
  if (h == nullptr) {
    // The procedure never got its close message, so its state is still ours to free.
    delete proc;
    return nullptr;
  }
  return std::make_unique<TVxMMIO>(h);
}

FOURCC TVxMMIO::StringToFOURCC(const std::string& Text) {
  return mmioStringToFOURCCA(Text.c_str(), 0);
}

// Callers clear errno before the service call and come here straight after it, so a stale value is
// never taken for the reason. A success resets the kept reason to 0.
bool TVxMMIO::Note(bool Failed) {
  fLastError = Failed ? errno : 0;
  return Failed;
}

int32_t TVxMMIO::Read(const TVxMemBlock& Block) {
  errno = 0;
  int32_t n = mmioRead(Handle, BlockPtr(Block), Block.Size);
  // Noted before the check, so the reason is already kept when -1 raises. A short count is noted
  // too but returned: 60 bytes of 100 asked answer 60.
  Note(n != Block.Size);
  Check(n != -1);
  return n;
}

int32_t TVxMMIO::Write(const TVxMemBlock& Block) {
  errno = 0;
  int32_t n = mmioWrite(Handle, BlockPtr(Block), Block.Size);
  Note(n != Block.Size);
  Check(n != -1);
  return n;
}

int32_t TVxMMIO::Seek(const TVxSeekRequest& Request) {
  int origin;
  switch (Request.Origin) {
    case sorBeginning:
      origin = SEEK_SET;
      break;
    case sorEnd:
      origin = SEEK_END;
      break;
    case sorCurrent:
      origin = SEEK_CUR;
      break;
    default:
      // Refused before the service is called, so the position and the kept reason stay as they
      // were.
      throw Exception();
  }
  errno = 0;
  int32_t n = mmioSeek(Handle, Request.Offset, origin);
  Check(!Note(n == -1));
  return n;
}

std::unique_ptr<TVxRiffChunk> TVxMMIO::CreateRiff(FOURCC FormType) {
  auto chunk = std::make_unique<TVxRiffChunk>(0, FormType);
  errno = 0;
  Check(!Note(mmioCreateChunk(Handle, chunk->ChunkInfo(), MMIO_CREATERIFF) != MMSYSERR_NOERROR));
  return chunk;
}

std::unique_ptr<TVxRiffChunk> TVxMMIO::CreateChunk(TVxRiffChunk* Parent, FOURCC ChunkId) {
  auto chunk = std::make_unique<TVxRiffChunk>(ChunkId, 0);
  errno = 0;
  if (Note(mmioCreateChunk(Handle, chunk->ChunkInfo(), 0) != MMSYSERR_NOERROR)) return nullptr;
  return chunk;
}

std::unique_ptr<TVxRiffChunk> TVxMMIO::FindRiff(FOURCC FormType) {
  auto chunk = std::make_unique<TVxRiffChunk>(0, FormType);
  // A failed search neither updates LastError nor seeks back, unlike FindChunk.
  if (mmioDescend(Handle, chunk->ChunkInfo(), nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
    return nullptr;
  return chunk;
}

std::unique_ptr<TVxRiffChunk> TVxMMIO::FindChunk(TVxRiffChunk* Parent, FOURCC ChunkId) {
  auto chunk = std::make_unique<TVxRiffChunk>(ChunkId, 0);
  // A move by 0 bytes is how the current position is asked for; it raises if the service cannot
  // tell.
  const int32_t start = Seek(SeekRequestCurrent(0));
  const MMCKINFO* parentInfo = Parent != nullptr ? Parent->ChunkInfo() : nullptr;
  if (mmioDescend(Handle, chunk->ChunkInfo(), parentInfo, MMIO_FINDCHUNK) == MMSYSERR_NOERROR)
    return chunk;
  // Not found: go back, so that the next search starts where this one did.
  Check(Seek(SeekRequestBeginning(start)) == start);
  return nullptr;
}

bool TVxMMIO::Ascend(std::unique_ptr<TVxRiffChunk> Chunk) {
  if (!Chunk) return false;
  errno = 0;
  // For a created chunk the service takes the data size from the current position, so the caller
  // must stand at the end of the data. With data at 44 and the position at 145, the size stored is
  // 101.
  return !Note(mmioAscend(Handle, Chunk->ChunkInfo(), 0) != MMSYSERR_NOERROR);
}

// ---- StreamIOProc ----

namespace {
// Hands the stream's reason to errno, where TVxMMIO::Note picks it up. Callers return at once,
// leaving lDiskOffset unchanged.
LRESULT SeekFailed(const TVxStream* Stream) {
  errno = Stream->LastError();
  return -1;
}
}  // namespace

LRESULT StreamIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2) {
  auto* proc = reinterpret_cast<TVxMMIOIOProc*>(Info->adwInfo[0]);
  if (proc == nullptr) return 0;
  TVxStream* stream = proc->Stream;
  switch (Msg) {
    case MMIOM_OPEN:
      Info->lDiskOffset = 0;
      return 0;
    case MMIOM_CLOSE:
      // Cleared before the delete, so a later message finds no state and answers 0 instead of
      // using a freed object.
      Info->adwInfo[0] = 0;
      delete proc;  // the stream stays with its owner
      return 0;
    case MMIOM_READ: {
      int32_t n = stream->Read(
          MakeMemBlock(static_cast<uintptr_t>(lParam1), static_cast<int32_t>(lParam2)));
      // The offset follows the bytes really moved: from 1000, a read of 4096 that yields 500
      // leaves 1500.
      if (n != -1) Info->lDiskOffset += n;
      if (n != lParam2) errno = stream->LastError();
      return n;
    }
    case MMIOM_WRITE:
    // Both messages write straight through, as this procedure keeps no buffer of its own.
    case MMIOM_WRITEFLUSH: {
      int32_t n = stream->Write(
          MakeMemBlock(static_cast<uintptr_t>(lParam1), static_cast<int32_t>(lParam2)));
      if (n != -1) Info->lDiskOffset += n;
      if (n != lParam2) errno = stream->LastError();
      return n;
    }
    case MMIOM_SEEK: {
      const int32_t offset = static_cast<int32_t>(lParam1);
      switch (lParam2) {
        case SEEK_SET:
          if (!stream->Seek(SeekRequestBeginning(offset))) return SeekFailed(stream);
          Info->lDiskOffset = offset;
          return Info->lDiskOffset;
        case SEEK_CUR:
          if (!stream->Seek(SeekRequestCurrent(offset))) return SeekFailed(stream);
          // Counted from the tracked offset, not asked of the stream, so it stays right only while
          // nothing else moves the stream.
          Info->lDiskOffset += offset;
          return Info->lDiskOffset;
        case SEEK_END:
          if (!stream->Seek(SeekRequestEnd(offset))) return SeekFailed(stream);
          // Only the stream knows where its end lies, so here the position is asked for.
          Info->lDiskOffset = stream->GetPosition();
          return Info->lDiskOffset;
        default:
          return 0;
      }
    }
    default:
      return 0;
  }
}

// ---- TVxMMIOStream ----

std::unique_ptr<TVxMMIOStream> TVxMMIOStream::CreateOwned(std::unique_ptr<TVxMMIO> AMMIO) {
  // Ownership is released only after the stream exists; if its creation throws, AMMIO still closes
  // the file.
  auto s = std::make_unique<TVxMMIOStream>(AMMIO.get());
  (void)AMMIO.release();  // the stream owns it now
  s->Owns = true;
  return s;
}

TVxMMIOStream::~TVxMMIOStream() {
  if (Owns) delete MMIO;
  MMIO = nullptr;
}

int32_t TVxMMIOStream::Read(const TVxMemBlock& Block) {
  const int32_t n = MMIO->Read(Block);
  // Skipped when MMIO raises; the reason is then found in MMIO's own LastError.
  SetLastError(MMIO->LastError());
  return n;
}

int32_t TVxMMIOStream::Write(const TVxMemBlock& Block) {
  const int32_t n = MMIO->Write(Block);
  SetLastError(MMIO->LastError());
  return n;
}

bool TVxMMIOStream::Seek(const TVxSeekRequest& Request) {
  // The new position is dropped, and a failure leaves as an exception, so the answer is true
  // whenever there is one.
  MMIO->Seek(Request);
  return true;
}

std::unique_ptr<TVxChildStream> TVxMMIOStream::ChunkStream(const TVxRiffChunk* Chunk) {
  // Chunk is needed only to work out the range here, but the window works through this stream,
  // which must outlive it.
  return std::make_unique<TVxChildStream>(this, Chunk->DataRange());
}

}  // namespace fonora
