// SPDX-License-Identifier: MIT
// RIFF chunk service: multimedia file I/O with custom I/O procedures.
//
// A file is opened by name (served by a built-in procedure over a TFileStream) or, with no name,
// through a caller's I/O procedure that receives every open, close, read, write and seek as a
// message. The service is unbuffered: each mmioRead, mmioWrite and mmioSeek is exactly one call
// of the procedure with the same buffer, count, offset and origin, and returns its result.
//
// Chunk operations work on the RIFF chunk structure: a four-character id, a 32-bit little-endian
// size, the data and a pad byte when the size is odd; "RIFF" and "LIST" chunks carry a form type
// at the start of their data. Sizes found in a file are never trusted: every search stops at the
// parent's declared end or where the bytes of the file really end, whichever comes first, and
// never visit a position twice.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/mmreg.h"

namespace fonora {

using FOURCC = uint32_t;
using LRESULT = int32_t;

struct MMIOFile;
using HMMIO = MMIOFile*;

struct MMIOINFO;
// A custom I/O procedure: Info is the open file's own copy of the information record.
using MMIOPROC = LRESULT (*)(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2);

// Information record of an open file. Only what this service uses is kept; it never crosses
// into a host structure.
struct MMIOINFO {
  DWORD dwFlags = 0;     // the open flags
  FOURCC fccIOProc = 0;  // unused: only procedures given by address are supported
  MMIOPROC pIOProc = nullptr;
  UINT wErrorRet = 0;                // why mmioOpenA gave no handle
  int32_t lDiskOffset = 0;           // the file position, kept current by the I/O procedure
  uintptr_t adwInfo[3] = {0, 0, 0};  // the procedure's own state
  HMMIO hmmio = nullptr;
};

// Chunk information record.
struct MMCKINFO {
  FOURCC ckid = 0;
  DWORD cksize = 0;
  FOURCC fccType = 0;
  DWORD dwDataOffset = 0;
  DWORD dwFlags = 0;
};

// Open flags.
constexpr DWORD MMIO_READ = 0x0000;
constexpr DWORD MMIO_WRITE = 0x0001;
constexpr DWORD MMIO_READWRITE = 0x0002;
constexpr DWORD MMIO_CREATE = 0x1000;
// Chunk flags of mmioCreateChunk and mmioDescend.
constexpr UINT MMIO_FINDCHUNK = 0x0010;
constexpr UINT MMIO_FINDRIFF = 0x0020;
constexpr UINT MMIO_FINDLIST = 0x0040;
constexpr UINT MMIO_CREATERIFF = 0x0020;
constexpr UINT MMIO_CREATELIST = 0x0040;
// mmioStringToFOURCCA: convert to upper case.
constexpr UINT MMIO_TOUPPER = 0x0010;
// MMCKINFO.dwFlags: a created chunk whose size is not yet written.
constexpr DWORD MMIO_DIRTY = 0x10000000;

// Messages to an I/O procedure.
constexpr UINT MMIOM_READ = 0;        // lParam1 buffer, lParam2 count: bytes read or -1
constexpr UINT MMIOM_WRITE = 1;       // lParam1 buffer, lParam2 count: bytes written or -1
constexpr UINT MMIOM_SEEK = 2;        // lParam1 offset, lParam2 origin: new position or -1
constexpr UINT MMIOM_OPEN = 3;        // lParam1 file name (or 0): 0 on success
constexpr UINT MMIOM_CLOSE = 4;       // lParam1 close flags: 0 on success
constexpr UINT MMIOM_WRITEFLUSH = 5;  // as MMIOM_WRITE

// Error results of the chunk and open operations.
constexpr MMRESULT MMIOERR_BASE = 256;
constexpr MMRESULT MMIOERR_FILENOTFOUND = MMIOERR_BASE + 1;
constexpr MMRESULT MMIOERR_CANNOTOPEN = MMIOERR_BASE + 3;
constexpr MMRESULT MMIOERR_CANNOTCLOSE = MMIOERR_BASE + 4;
constexpr MMRESULT MMIOERR_CANNOTREAD = MMIOERR_BASE + 5;
constexpr MMRESULT MMIOERR_CANNOTWRITE = MMIOERR_BASE + 6;
constexpr MMRESULT MMIOERR_CANNOTSEEK = MMIOERR_BASE + 7;
constexpr MMRESULT MMIOERR_CHUNKNOTFOUND = MMIOERR_BASE + 9;
constexpr MMRESULT MMIOERR_INVALIDFILE = MMIOERR_BASE + 16;

// The four-character code of four bytes (first character in the low byte, as stored).
constexpr FOURCC mmioFOURCC(char A, char B, char C, char D) {
  return FOURCC(uint8_t(A)) | (FOURCC(uint8_t(B)) << 8) | (FOURCC(uint8_t(C)) << 16) |
         (FOURCC(uint8_t(D)) << 24);
}
constexpr FOURCC FOURCC_RIFF = mmioFOURCC('R', 'I', 'F', 'F');
constexpr FOURCC FOURCC_LIST = mmioFOURCC('L', 'I', 'S', 'T');

// Opens a file: FileName names it (Info may be nil), or FileName is nil and Info->pIOProc
// serves it. The service keeps its own copy of Info and sends MMIOM_OPEN to the procedure; a
// non-zero answer means no handle. On failure the result is nil and Info->wErrorRet (when Info
// is given) says why.
HMMIO mmioOpenA(const char* FileName, MMIOINFO* Info, DWORD Flags);
// Sends MMIOM_CLOSE last and frees the handle (in every case); the procedure's answer.
MMRESULT mmioClose(HMMIO Handle, UINT Flags);
int32_t mmioRead(HMMIO Handle, void* Buffer, int32_t Count);
// A write that would take the file past 2 GiB writes nothing and answers -1 (errno EFBIG).
int32_t mmioWrite(HMMIO Handle, const void* Buffer, int32_t Count);
// Origin SEEK_SET, SEEK_CUR or SEEK_END: the new position or -1.
int32_t mmioSeek(HMMIO Handle, int32_t Offset, int Origin);
// A copy of the open file's information record.
MMRESULT mmioGetInfo(HMMIO Handle, MMIOINFO* Info, UINT Flags);

// Writes a chunk header (id, size, and with MMIO_CREATERIFF / MMIO_CREATELIST the form type) at
// the current position and marks the descriptor as created.
MMRESULT mmioCreateChunk(HMMIO Handle, MMCKINFO* Chunk, UINT Flags);
// Reads chunk headers from the current position, skipping whole chunks, up to the end of Parent
// or of the file, whichever comes first. Without a flag it enters the next chunk. On success the
// descriptor is filled and the position is at the chunk's data (after a form type). A file
// whose size cannot be found by seeking to its end gives MMIOERR_CANNOTSEEK.
MMRESULT mmioDescend(HMMIO Handle, MMCKINFO* Chunk, const MMCKINFO* Parent, UINT Flags);
// For a created chunk, writes the real data size and a pad byte for an odd size; for any chunk,
// moves to just after it.
MMRESULT mmioAscend(HMMIO Handle, MMCKINFO* Chunk, UINT Flags);
// The code of a text: its first four characters, blank-padded when shorter.
FOURCC mmioStringToFOURCCA(const char* Text, UINT Flags);

// A built-in I/O procedure serving a read-only file held in memory: open with no name,
// pIOProc = mmioMemoryIOProc, adwInfo[0] the address of the first byte and adwInfo[1] the size
// (at most 2 GiB less one byte). Writes are refused; the memory must outlive the handle.
LRESULT mmioMemoryIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2);

}  // namespace fonora
