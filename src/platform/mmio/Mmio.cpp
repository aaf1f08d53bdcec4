// SPDX-License-Identifier: MIT
// The RIFF chunk service (see Mmio.h): the open-file record, the built-in procedures for named
// files (over a TFileStream) and for files held in memory, and the chunk operations on top of
// the one-call-per-operation I/O messages.
#include "platform/mmio/Mmio.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "platform/rtl/Classes.h"

namespace fonora {

// The service's state of one open file: its own copy of the information record.
struct MMIOFile {
  // Send passes the address of this member to the procedure, so what a procedure stores in
  // lDiskOffset and adwInfo lands here. The chunk operations take the current position from this
  // lDiskOffset without asking the procedure again.
  MMIOINFO info;
};

namespace {

// Calls the file's procedure with the handle's own record. It checks neither the handle nor the
// arguments, so the public functions test for a null handle before they get here.
LRESULT Send(HMMIO H, UINT Msg, LPARAM P1, LPARAM P2) {
  return H->info.pIOProc(&H->info, Msg, P1, P2);
}

// The I/O procedure of named files: adwInfo[0] holds the TFileStream.
LRESULT FileIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2) {
  auto* stream = reinterpret_cast<TFileStream*>(Info->adwInfo[0]);
  switch (Msg) {
    case MMIOM_OPEN: {
      const char* name = reinterpret_cast<const char*>(lParam1);
      if (name == nullptr) return MMIOERR_CANNOTOPEN;
      uint16_t mode = fmOpenRead;
      if (Info->dwFlags & MMIO_CREATE)
        mode = fmCreate;
      else if ((Info->dwFlags & 3) == MMIO_WRITE)
        mode = fmOpenWrite;
      else if ((Info->dwFlags & 3) == MMIO_READWRITE)
        mode = fmOpenReadWrite;
      try {
        // The stream pointer is kept as an integer in the record and belongs to the open file
        // until MMIOM_CLOSE deletes it. If the constructor throws, nothing is stored and there is
        // nothing to free.
        Info->adwInfo[0] = reinterpret_cast<uintptr_t>(new TFileStream(name, mode));
      } catch (const Exception&) {
        // A missing file is reported as not found when opening an existing one. When creating,
        // absence is no cause of failure, so the answer is always MMIOERR_CANNOTOPEN.
        return FileExists(name) || (mode == fmCreate) ? MMIOERR_CANNOTOPEN : MMIOERR_FILENOTFOUND;
      }
      Info->lDiskOffset = 0;
      return 0;
    }
    case MMIOM_CLOSE:
      delete stream;
      Info->adwInfo[0] = 0;
      return 0;
    case MMIOM_READ:
    case MMIOM_WRITE:
    case MMIOM_WRITEFLUSH: {
      if (stream == nullptr) return -1;
      int32_t n = Msg == MMIOM_READ ? stream->Read(reinterpret_cast<void*>(lParam1),
                                                   static_cast<int32_t>(lParam2))
                                    : stream->Write(reinterpret_cast<const void*>(lParam1),
                                                    static_cast<int32_t>(lParam2));
      // A short transfer moves the position by the bytes really moved; a failed one (-1) must
      // leave it alone, or it would step back by one.
      if (n != -1) Info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      if (stream == nullptr) return -1;
      uint16_t origin;
      // An origin that has no stream counterpart is refused before the stream is touched, so the
      // recorded position stays valid.
      if (!StreamOriginOf(static_cast<int>(lParam2), origin)) return -1;
      int32_t r = stream->Seek(static_cast<int32_t>(lParam1), origin);
      if (r < 0) return -1;
      Info->lDiskOffset = r;
      return r;
    }
    default:
      return 0;
  }
}

// Reads exactly Count bytes (the procedure may deliver fewer per call); false when the file
// ends or fails first.
bool ReadExact(HMMIO H, void* Buf, int32_t Count) {
  auto* p = static_cast<uint8_t*>(Buf);
  while (Count > 0) {
    LRESULT n = Send(H, MMIOM_READ, reinterpret_cast<LPARAM>(p), Count);
    // Zero means the end of the file and a negative count a failure. A count larger than asked for
    // is refused too, because p would then pass the end of the buffer and Count would turn
    // negative.
    if (n <= 0 || n > Count) return false;
    p += n;
    Count -= n;
  }
  return true;
}

// Moves to an absolute position, which must fit the 32-bit offsets of the messages. Landing
// anywhere else than at Pos counts as failure, since the callers go on to read or write a header
// there.
bool SeekTo(HMMIO H, int64_t Pos) {
  if (Pos < 0 || Pos > std::numeric_limits<int32_t>::max()) return false;
  return Send(H, MMIOM_SEEK, static_cast<LPARAM>(Pos), SEEK_SET) == Pos;
}

// The size of the open file, found by seeking to its end and back; -1 when either seek fails.
int64_t FileSize(HMMIO H) {
  const int64_t here = H->info.lDiskOffset;
  const LRESULT size = Send(H, MMIOM_SEEK, 0, SEEK_END);
  // The position is put back before the size is given, because mmioDescend goes on reading from
  // where it stood.
  if (size < 0 || !SeekTo(H, here)) return -1;
  return size;
}

bool IsForm(FOURCC Id) { return Id == FOURCC_RIFF || Id == FOURCC_LIST; }

}  // namespace

// Builds the record on the heap, lets the procedure open it, and hands ownership to the caller as
// the handle when the procedure answers 0. On each failure path the unique_ptr frees the record,
// and no MMIOM_CLOSE is sent, so a procedure that refuses to open must release what it took
// itself.
HMMIO mmioOpenA(const char* FileName, MMIOINFO* Info, DWORD Flags) {
  auto file = std::make_unique<MMIOFile>();
  if (Info != nullptr) {
    file->info = *Info;
    Info->wErrorRet = 0;
  }
  MMIOINFO& info = file->info;
  if (info.pIOProc == nullptr) {
    if (FileName == nullptr) {
      if (Info != nullptr) Info->wErrorRet = MMSYSERR_INVALPARAM;
      return nullptr;
    }
    info.pIOProc = &FileIOProc;
    // FileIOProc reads this slot as its stream pointer, so a value copied from the caller's record
    // must not remain in it.
    info.adwInfo[0] = 0;
  }
  info.dwFlags = Flags;
  info.lDiskOffset = 0;
  info.wErrorRet = 0;
  // Set before MMIOM_OPEN is sent, so the procedure already finds the handle in its record. The
  // address stays the same after release().
  info.hmmio = file.get();
  LRESULT r = info.pIOProc(&info, MMIOM_OPEN, reinterpret_cast<LPARAM>(FileName), 0);
  if (r != 0) {
    if (Info != nullptr) Info->wErrorRet = static_cast<UINT>(r);
    return nullptr;
  }
  return file.release();
}

MMRESULT mmioClose(HMMIO Handle, UINT Flags) {
  if (Handle == nullptr) return MMSYSERR_INVALHANDLE;
  // Takes ownership back first, but the record is freed on return, after the procedure has handled
  // MMIOM_CLOSE with it.
  std::unique_ptr<MMIOFile> file(Handle);
  return static_cast<MMRESULT>(Send(Handle, MMIOM_CLOSE, Flags, 0));
}

int32_t mmioRead(HMMIO Handle, void* Buffer, int32_t Count) {
  if (Handle == nullptr || Count < 0) return -1;
  return Send(Handle, MMIOM_READ, reinterpret_cast<LPARAM>(Buffer), Count);
}

// The limit is reckoned from the current position in 64 bits, so the sum cannot overflow. At
// position 2147483640 a write of 7 bytes passes and one of 8 is refused.
int32_t mmioWrite(HMMIO Handle, const void* Buffer, int32_t Count) {
  if (Handle == nullptr || Count < 0) return -1;
  // Positions are 32-bit: a file may not grow past 2 GiB (the system's "file too large").
  if (int64_t(Handle->info.lDiskOffset) + Count > std::numeric_limits<int32_t>::max()) {
    errno = EFBIG;
    return -1;
  }
  return Send(Handle, MMIOM_WRITE, reinterpret_cast<LPARAM>(Buffer), Count);
}

int32_t mmioSeek(HMMIO Handle, int32_t Offset, int Origin) {
  if (Handle == nullptr) return -1;
  return Send(Handle, MMIOM_SEEK, Offset, Origin);
}

MMRESULT mmioGetInfo(HMMIO Handle, MMIOINFO* Info, UINT) {
  if (Handle == nullptr || Info == nullptr) return MMSYSERR_INVALPARAM;
  *Info = Handle->info;
  return MMSYSERR_NOERROR;
}

// The header is written with whatever cksize holds at the time; mmioAscend replaces it later. The
// caller sets ckid for a plain chunk and fccType for a form before the call, as both go straight
// to the file.
MMRESULT mmioCreateChunk(HMMIO Handle, MMCKINFO* Chunk, UINT Flags) {
  if (Handle == nullptr || Chunk == nullptr) return MMSYSERR_INVALPARAM;
  const int64_t pos = Handle->info.lDiskOffset;
  if (Flags & MMIO_CREATERIFF)
    Chunk->ckid = FOURCC_RIFF;
  else if (Flags & MMIO_CREATELIST)
    Chunk->ckid = FOURCC_LIST;
  const bool form = (Flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) != 0;
  // A form header takes 12 bytes because its type follows the size. For a plain chunk the type is
  // also put in the buffer, but just the first 8 bytes are sent.
  const int32_t count = form ? 12 : 8;
  if (pos < 0 || pos + count > std::numeric_limits<int32_t>::max()) return MMIOERR_CANNOTWRITE;
  uint8_t header[12];
  PutLE32(header, Chunk->ckid);
  PutLE32(header + 4, Chunk->cksize);
  PutLE32(header + 8, Chunk->fccType);
  if (Send(Handle, MMIOM_WRITE, reinterpret_cast<LPARAM>(header), count) != count)
    return MMIOERR_CANNOTWRITE;
  // The data offset lies 8 bytes in for forms as well, so the form type counts as data and is
  // included in the size written by mmioAscend.
  Chunk->dwDataOffset = static_cast<DWORD>(pos + 8);
  Chunk->dwFlags = MMIO_DIRTY;
  return MMSYSERR_NOERROR;
}

// Walks the chunks on one level: a chunk that does not match is skipped whole, with all that is
// nested in it. To search inside a form, descend into it first and pass its descriptor as Parent.
// A failed search does not put the position back.
MMRESULT mmioDescend(HMMIO Handle, MMCKINFO* Chunk, const MMCKINFO* Parent, UINT Flags) {
  if (Handle == nullptr || Chunk == nullptr) return MMSYSERR_INVALPARAM;
  // Searching stops at the parent's declared end or at the file's end, whichever comes first.
  // A file whose end cannot be found (a pipe, or a device that reads without end) cannot be
  // searched in bounded time and is refused.
  int64_t pos = Handle->info.lDiskOffset;
  const int64_t fileEnd = FileSize(Handle);
  if (fileEnd < 0) return MMIOERR_CANNOTSEEK;
  int64_t end = fileEnd;
  if (Parent != nullptr) end = std::min(end, int64_t(Parent->dwDataOffset) + Parent->cksize);
  // Every step moves at least one header forward (positions only grow) and never past the end,
  // so the search visits each position at most once and ends within the file.
  for (;;) {
    if (pos < 0 || pos + 8 > end) return MMIOERR_CHUNKNOTFOUND;
    uint8_t header[8];
    if (!ReadExact(Handle, header, 8)) return MMIOERR_CHUNKNOTFOUND;
    const FOURCC id = GetLE32(header);
    const DWORD size = GetLE32(header + 4);
    const int64_t data = pos + 8;
    FOURCC type = 0;
    bool typeRead = false;
    // The type is read only if the declared size has room for it and its 4 bytes lie before the
    // end. Otherwise typeRead stays false, and the form cannot match a search by type.
    if (IsForm(id) && size >= 4 && data + 4 <= end) {
      uint8_t t[4];
      if (!ReadExact(Handle, t, 4)) return MMIOERR_CHUNKNOTFOUND;
      type = GetLE32(t);
      typeRead = true;
    }
    bool match;
    if (Flags & MMIO_FINDCHUNK)
      match = id == Chunk->ckid;
    else if (Flags & MMIO_FINDRIFF)
      match = id == FOURCC_RIFF && typeRead && type == Chunk->fccType;
    else if (Flags & MMIO_FINDLIST)
      match = id == FOURCC_LIST && typeRead && type == Chunk->fccType;
    else
      match = true;
    if (match) {
      Chunk->ckid = id;
      Chunk->cksize = size;
      Chunk->fccType = typeRead ? type : 0;
      Chunk->dwDataOffset = static_cast<DWORD>(data);
      Chunk->dwFlags = 0;
      return MMSYSERR_NOERROR;
    }
    // The next header follows the data and its pad byte. A chunk at 12 with size 5 has its data at
    // 20, so the next position is 20 + 5 + 1 = 26. The sum is 64-bit, so a huge declared size
    // cannot wrap to an earlier position; SeekTo refuses it instead.
    pos = data + size + (size & 1);
    if (!SeekTo(Handle, pos)) return MMIOERR_CHUNKNOTFOUND;
  }
}

MMRESULT mmioAscend(HMMIO Handle, MMCKINFO* Chunk, UINT) {
  if (Handle == nullptr || Chunk == nullptr) return MMSYSERR_INVALPARAM;
  if (Chunk->dwFlags & MMIO_DIRTY) {
    const int64_t cur = Handle->info.lDiskOffset;
    // The size is measured from the current position, so the caller must be at the end of the
    // chunk's data when it ascends. With data at 20 and the position at 25 the size is 5; it is
    // written at 16, and the pad byte at 25 takes the file to 26.
    const int64_t size = cur - int64_t(Chunk->dwDataOffset);
    if (size < 0 || Chunk->dwDataOffset < 4 || size > std::numeric_limits<uint32_t>::max())
      return MMIOERR_CANNOTSEEK;
    uint8_t field[4];
    PutLE32(field, static_cast<uint32_t>(size));
    if (!SeekTo(Handle, int64_t(Chunk->dwDataOffset) - 4)) return MMIOERR_CANNOTSEEK;
    if (Send(Handle, MMIOM_WRITE, reinterpret_cast<LPARAM>(field), 4) != 4)
      return MMIOERR_CANNOTWRITE;
    // Back to the end of the data before padding, as the pad byte is written at the current
    // position.
    if (!SeekTo(Handle, cur)) return MMIOERR_CANNOTSEEK;
    if (size & 1) {
      const uint8_t pad = 0;
      if (Send(Handle, MMIOM_WRITE, reinterpret_cast<LPARAM>(&pad), 1) != 1)
        return MMIOERR_CANNOTWRITE;
    }
    Chunk->cksize = static_cast<DWORD>(size);
    // Cleared once size and pad are written, so a second ascend just moves and does not measure
    // again.
    Chunk->dwFlags &= ~MMIO_DIRTY;
  }
  const int64_t after = int64_t(Chunk->dwDataOffset) + Chunk->cksize + (Chunk->cksize & 1);
  // After a created chunk the position is normally already here, and the seek is left out.
  if (Handle->info.lDiskOffset != after && !SeekTo(Handle, after)) return MMIOERR_CANNOTSEEK;
  return MMSYSERR_NOERROR;
}

FOURCC mmioStringToFOURCCA(const char* Text, UINT Flags) {
  char c[4] = {' ', ' ', ' ', ' '};
  for (int i = 0; i < 4 && Text != nullptr && Text[i] != '\0'; ++i) {
    // The cast to an unsigned byte is needed because std::toupper is undefined for negative char
    // values.
    c[i] = (Flags & MMIO_TOUPPER) ? static_cast<char>(std::toupper(uint8_t(Text[i]))) : Text[i];
  }
  return mmioFOURCC(c[0], c[1], c[2], c[3]);
}

LRESULT mmioMemoryIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2) {
  const auto* data = reinterpret_cast<const uint8_t*>(Info->adwInfo[0]);
  const int64_t size = static_cast<int64_t>(Info->adwInfo[1]);
  switch (Msg) {
    case MMIOM_OPEN:
      if (size > std::numeric_limits<int32_t>::max() || (data == nullptr && size != 0))
        return MMIOERR_CANNOTOPEN;
      Info->lDiskOffset = 0;
      return 0;
    case MMIOM_READ: {
      const int64_t at = Info->lDiskOffset;
      // The bytes left limit the count: with 100 bytes, a read of 20 at position 90 gives 10. A
      // position past the end makes the difference negative, which the clamp turns into 0, the end
      // of the file.
      const auto n = static_cast<int32_t>(std::clamp<int64_t>(size - at, 0, lParam2));
      if (n > 0) std::memcpy(reinterpret_cast<void*>(lParam1), data + at, size_t(n));
      Info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      // An origin other than SEEK_SET and SEEK_END counts from the current position. The result
      // may lie past the last byte; reads there give 0.
      const int64_t base = lParam2 == SEEK_SET ? 0 : lParam2 == SEEK_END ? size : Info->lDiskOffset;
      const int64_t to = base + static_cast<int32_t>(lParam1);
      if (to < 0 || to > std::numeric_limits<int32_t>::max()) return -1;
      Info->lDiskOffset = static_cast<int32_t>(to);
      return Info->lDiskOffset;
    }
    case MMIOM_CLOSE:
      return 0;
    default:
      return -1;  // nothing is written
  }
}

}  // namespace fonora
