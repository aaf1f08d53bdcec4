// SPDX-License-Identifier: MIT
// The value layer under every stream: memory blocks (also used as ranges of positions), seek
// requests, a bounded cursor for window streams, regions of a circular buffer, raw memory
// helpers and an owned block.
//
// Every check here raises fonora::Exception with an empty message; a rejected cursor seek is an
// ordinary result (false). Nothing here locks; nothing allocates except AllocMemBlock and
// TVxMemChunk.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/Export.h"

namespace fonora {

// A run of bytes: Size bytes starting at Data. As a range of positions, Data is the start
// offset and Size the length. Empty when Size <= 0. The all-ones address means "no address".
struct FONORA_API TVxMemBlock {
  int32_t Size = 0;
  uintptr_t Data = 0;
};

// The address that marks a block without an address.
constexpr uintptr_t kNoAddress = ~uintptr_t(0);

// Origins of a seek. Note the order differs from the byte stream's (current 1, end 2): every
// adapter maps between the two explicitly.
enum TVxSeekOrigin : uint8_t { sorBeginning = 0, sorEnd = 1, sorCurrent = 2 };

struct FONORA_API TVxSeekRequest {
  int32_t Offset = 0;
  TVxSeekOrigin Origin = sorBeginning;
};

// A position inside a window. Invariant: Position <= Size, compared as unsigned.
struct FONORA_API TVxStreamCursor {
  int32_t Size = 0;
  uintptr_t Data = 0;  // start of the window: an address or an offset in a parent stream
  int32_t Position = 0;
};

// A region of a circular buffer; the region may run past the ring's end and continue at its
// start.
struct FONORA_API TVxRingRegion {
  TVxMemBlock Ring;
  TVxMemBlock Region;
};

// ---- blocks and ranges ----

FONORA_API TVxMemBlock EmptyMemBlock();
FONORA_API TVxMemBlock MakeMemBlock(uintptr_t Data, int32_t Size);
// The block over Size bytes at Address (a convenience for real memory).
inline TVxMemBlock MakeMemBlockAt(const void* Address, int32_t Size) {
  return TVxMemBlock{Size, reinterpret_cast<uintptr_t>(Address)};
}
// Start..Finish; raises when Finish < Start or the length does not fit 32 bits signed.
FONORA_API TVxMemBlock MakeMemBlockFromTo(uintptr_t Start, uintptr_t Finish);
FONORA_API uintptr_t BlockEnd(const TVxMemBlock& B);
// The block's address as a byte pointer.
inline uint8_t* BlockPtr(const TVxMemBlock& B) { return reinterpret_cast<uint8_t*>(B.Data); }
FONORA_API bool BlockNotEmpty(const TVxMemBlock& B);
FONORA_API void CheckBlockNotEmpty(const TVxMemBlock& B);
FONORA_API bool BlockContains(const TVxMemBlock& Outer, const TVxMemBlock& Inner);
// Blocks that only touch do not overlap.
FONORA_API bool BlocksOverlap(const TVxMemBlock& A, const TVxMemBlock& B);
FONORA_API TVxMemBlock BlockIntersection(const TVxMemBlock& A, const TVxMemBlock& B);
// Drops Count bytes from the front; raises when Count > B.Size.
FONORA_API void AdvanceBlock(TVxMemBlock& B, int32_t Count);

// ---- seek requests ----

FONORA_API TVxSeekRequest SeekRequestBeginning(int32_t Offset);
FONORA_API TVxSeekRequest SeekRequestEnd(int32_t Offset);
FONORA_API TVxSeekRequest SeekRequestCurrent(int32_t Offset);

// ---- cursor ----

FONORA_API TVxStreamCursor InitCursor(const TVxMemBlock& Window, int32_t Position = 0);
FONORA_API uintptr_t CursorAddress(const TVxStreamCursor& Cur);
// Moves within [0, Size]; false (cursor unchanged) when the target lies outside. An origin
// outside 0..2 raises.
FONORA_API bool CursorSeek(TVxStreamCursor& Cur, const TVxSeekRequest& Request);
// Advances by at most the bytes left (Count compared unsigned); returns the amount taken.
FONORA_API uint32_t CursorTake(TVxStreamCursor& Cur, uint32_t Count);
// Advances by Count, growing Size when the end is passed.
FONORA_API void CursorExtend(TVxStreamCursor& Cur, int32_t Count);
FONORA_API bool CursorValid(const TVxStreamCursor& Cur);
FONORA_API void CheckCursor(const TVxStreamCursor& Cur);

// ---- ring regions ----

FONORA_API TVxRingRegion MakeRingRegion(const TVxMemBlock& Ring, const TVxMemBlock& Region);
// The region's first byte lies inside the ring and its size does not exceed the ring's.
FONORA_API bool RingRegionValid(const TVxRingRegion& R);
FONORA_API void CheckRingRegion(const TVxRingRegion& R);
// The region as 0, 1 or 2 linear pieces; the result is their number.
FONORA_API int SplitRingRegion(const TVxRingRegion& R, TVxMemBlock& First, TVxMemBlock& Second);
// Count > 0 consumes from the front; Count <= 0 grows at the front. Wraps at the ring's end.
FONORA_API void RingRegionMoveStart(TVxRingRegion& R, int32_t Count);
// Count > 0 grows at the back; Count <= 0 shrinks at the back.
FONORA_API void RingRegionMoveEnd(TVxRingRegion& R, int32_t Count);

// ---- memory ----

// Raw memory operations; never instantiated. Source comes first, destination second. Both
// Copy and Move are correct for overlapping areas. A negative Length raises.
class FONORA_API HVxMemory {
 public:
  HVxMemory() = delete;
  static void Copy(const void* Source, void* Destination, int32_t Length);
  static void Move(const void* Source, void* Destination, int32_t Length);
  static void Zero(void* Destination, int32_t Length);
};

// Size fresh, uninitialised bytes; Size 0 gives the empty block. A negative Size raises;
// exhausted memory raises EOutOfMemory.
FONORA_API TVxMemBlock AllocMemBlock(int32_t Size);
// Releases a block from AllocMemBlock (when it has an address and a size), then empties it.
FONORA_API void FreeMemBlock(TVxMemBlock& B);

// Owns one block from AllocMemBlock and frees it on destruction.
class FONORA_API TVxMemChunk {
 public:
  // Takes ownership of an allocated block.
  explicit TVxMemChunk(const TVxMemBlock& ABlock) noexcept : Block(ABlock) {}
  TVxMemChunk(const TVxMemChunk&) = delete;
  TVxMemChunk& operator=(const TVxMemChunk&) = delete;
  virtual ~TVxMemChunk();

  // A new chunk of class T (TVxMemChunk or a descendant) around AllocMemBlock(Size).
  template <class T = TVxMemChunk>
  static std::unique_ptr<T> Allocate(int32_t Size) {
    TVxMemBlock b = AllocMemBlock(Size);
    try {
      return std::unique_ptr<T>(new T(b));
    } catch (...) {
      FreeMemBlock(b);
      throw;
    }
  }

  // The owned memory; read directly by its users.
  TVxMemBlock Block;
};

}  // namespace fonora
