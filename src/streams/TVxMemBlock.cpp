// SPDX-License-Identifier: MIT
// The value layer (see TVxMemBlock.h): block arithmetic, seek requests, the window cursor, ring
// regions, raw memory helpers and owned blocks. Checks raise with an empty message.
#include "streams/TVxMemBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// Sizes are added to addresses sign-extended, so that a negative size moves backwards exactly
// as it would in 32-bit address arithmetic.
uintptr_t AddSigned(uintptr_t Address, int64_t Delta) {
  // The cast wraps modulo the address width, so adding -1 to address 100 gives 99.
  return Address + static_cast<uintptr_t>(Delta);
}

bool FitsInt32(int64_t V) { return V >= INT32_MIN && V <= INT32_MAX; }

}  // namespace

// ---- blocks and ranges ----

TVxMemBlock EmptyMemBlock() { return TVxMemBlock{0, 0}; }

TVxMemBlock MakeMemBlock(uintptr_t Data, int32_t Size) { return TVxMemBlock{Size, Data}; }

TVxMemBlock MakeMemBlockFromTo(uintptr_t Start, uintptr_t Finish) {
  // This check comes first because the unsigned subtraction below would wrap if Finish lay before
  // Start.
  Check(Finish >= Start);
  Check(Finish - Start <= static_cast<uintptr_t>(INT32_MAX));
  return TVxMemBlock{static_cast<int32_t>(Finish - Start), Start};
}

uintptr_t BlockEnd(const TVxMemBlock& B) { return AddSigned(B.Data, B.Size); }

bool BlockNotEmpty(const TVxMemBlock& B) { return B.Size > 0; }

void CheckBlockNotEmpty(const TVxMemBlock& B) { Check(B.Size > 0); }

// Ends are exclusive, so an empty Inner standing exactly at Outer's end counts as contained: 110
// with size 0 lies in 100 with size 10.
bool BlockContains(const TVxMemBlock& Outer, const TVxMemBlock& Inner) {
  if (Outer.Data == kNoAddress || Inner.Data == kNoAddress) return false;
  if (Outer.Data > Inner.Data) return false;
  return BlockEnd(Inner) <= BlockEnd(Outer);
}

bool BlocksOverlap(const TVxMemBlock& A, const TVxMemBlock& B) {
  return BlockNotEmpty(A) && BlockNotEmpty(B) && BlockEnd(A) > B.Data && BlockEnd(B) > A.Data;
}

TVxMemBlock BlockIntersection(const TVxMemBlock& A, const TVxMemBlock& B) {
  if (!BlocksOverlap(A, B)) return EmptyMemBlock();
  // The overlap test above ensures that the larger start lies before the smaller end, as
  // MakeMemBlockFromTo requires.
  return MakeMemBlockFromTo(std::max(A.Data, B.Data), std::min(BlockEnd(A), BlockEnd(B)));
}

// A negative Count moves the start back and lengthens the block: size 10 with Count -4 becomes
// size 14, starting 4 bytes earlier. The new size is worked out in 64 bits and checked before B is
// touched, so a refused call leaves B unchanged.
void AdvanceBlock(TVxMemBlock& B, int32_t Count) {
  Check(Count <= B.Size);
  const int64_t size = int64_t(B.Size) - Count;
  Check(FitsInt32(size));
  B.Data = AddSigned(B.Data, Count);
  B.Size = static_cast<int32_t>(size);
}

// ---- seek requests ----

TVxSeekRequest SeekRequestBeginning(int32_t Offset) { return TVxSeekRequest{Offset, sorBeginning}; }

TVxSeekRequest SeekRequestEnd(int32_t Offset) { return TVxSeekRequest{Offset, sorEnd}; }

TVxSeekRequest SeekRequestCurrent(int32_t Offset) { return TVxSeekRequest{Offset, sorCurrent}; }

// ---- cursor ----

bool CursorValid(const TVxStreamCursor& Cur) {
  // As unsigned, a negative Position becomes a huge number, so this one comparison also rejects
  // it: -1 reads as 4294967295, which is above a Size of 10.
  return static_cast<uint32_t>(Cur.Position) <= static_cast<uint32_t>(Cur.Size);
}

void CheckCursor(const TVxStreamCursor& Cur) { Check(CursorValid(Cur)); }

TVxStreamCursor InitCursor(const TVxMemBlock& Window, int32_t Position) {
  TVxStreamCursor cur{Window.Size, Window.Data, Position};
  CheckCursor(cur);
  return cur;
}

uintptr_t CursorAddress(const TVxStreamCursor& Cur) { return AddSigned(Cur.Data, Cur.Position); }

bool CursorSeek(TVxStreamCursor& Cur, const TVxSeekRequest& Request) {
  CheckCursor(Cur);
  // 64-bit arithmetic: the signed comparisons must not overflow at the extremes.
  const int64_t offset = Request.Offset;
  const int64_t size = Cur.Size;
  const int64_t position = Cur.Position;
  int64_t target;
  switch (Request.Origin) {
    case sorBeginning:
      if (offset < 0 || offset > size) return false;
      target = offset;
      break;
    case sorEnd:
      // Offsets from the end are zero or negative: with size 10, -3 leads to position 7, and -11
      // is refused.
      if (offset > 0 || -offset > size) return false;
      target = size + offset;
      break;
    case sorCurrent:
      // From position 4 of 10, offsets -4 to 6 are accepted; both limits themselves, 0 and 10, are
      // valid positions.
      if (offset >= 0 ? position + offset > size : -offset > position) return false;
      target = position + offset;
      break;
    default:
      throw Exception();
  }
  TVxStreamCursor next = Cur;
  next.Position = static_cast<int32_t>(target);
  CheckCursor(next);
  Cur = next;
  return true;
}

uint32_t CursorTake(TVxStreamCursor& Cur, uint32_t Count) {
  CheckCursor(Cur);
  // The cursor check above keeps this subtraction from wrapping. With Size 10 and Position 7, a
  // Count of 5 is cut to 3; at the end of the window the result is 0.
  const uint32_t left = static_cast<uint32_t>(Cur.Size) - static_cast<uint32_t>(Cur.Position);
  if (Count >= left) Count = left;
  // Count becomes a signed offset next, where a larger value would turn negative and seek
  // backwards.
  Check(Count <= static_cast<uint32_t>(INT32_MAX));
  Check(CursorSeek(Cur, SeekRequestCurrent(static_cast<int32_t>(Count))));
  return Count;
}

// A negative Count moves back without shrinking Size, and a target below 0 raises. Size 10,
// Position 8 and Count 5 give 13 for both. The change is made on a copy, so Cur stays as it was
// when a check raises.
void CursorExtend(TVxStreamCursor& Cur, int32_t Count) {
  CheckCursor(Cur);
  const int64_t end = int64_t(Cur.Position) + Count;
  Check(FitsInt32(end));
  TVxStreamCursor next = Cur;
  if (end > next.Size) next.Size = static_cast<int32_t>(end);
  next.Position = static_cast<int32_t>(end);
  CheckCursor(next);
  Cur = next;
}

// ---- ring regions ----

TVxRingRegion MakeRingRegion(const TVxMemBlock& Ring, const TVxMemBlock& Region) {
  return TVxRingRegion{Ring, Region};
}

bool RingRegionValid(const TVxRingRegion& R) {
  // Probing a single byte tests only where the region starts. Its end may pass the ring's end, and
  // a start exactly at the ring's end is refused, even for an empty region.
  return BlockContains(R.Ring, MakeMemBlock(R.Region.Data, 1)) &&
         static_cast<uint32_t>(R.Region.Size) <= static_cast<uint32_t>(R.Ring.Size);
}

void CheckRingRegion(const TVxRingRegion& R) { Check(RingRegionValid(R)); }

int SplitRingRegion(const TVxRingRegion& R, TVxMemBlock& First, TVxMemBlock& Second) {
  CheckRingRegion(R);
  if (!BlockNotEmpty(R.Region)) {
    First = EmptyMemBlock();
    Second = EmptyMemBlock();
    return 0;
  }
  if (BlockContains(R.Ring, R.Region)) {
    First = R.Region;
    Second = EmptyMemBlock();
    return 1;
  }
  // The region wraps here. For a ring at 1000 of size 100 and a region at 1080 of size 50, the
  // first piece is 1080 with size 20, and the remaining 30 bytes start at 1000.
  const TVxMemBlock first = BlockIntersection(R.Ring, R.Region);
  Check(BlockEnd(first) == BlockEnd(R.Ring));
  First = first;
  Second = MakeMemBlock(R.Ring.Data, R.Region.Size - first.Size);
  return 2;
}

// The moves work on the offset of the region's first byte inside the ring, so that wrapping
// cannot be confused by address overflow at either end of the address space.
void RingRegionMoveStart(TVxRingRegion& R, int32_t Count) {
  CheckRingRegion(R);
  const int64_t ringSize = R.Ring.Size;
  int64_t offset = static_cast<int64_t>(R.Region.Data - R.Ring.Data);
  int64_t size = R.Region.Size;
  if (Count > 0) {
    Check(Count <= size);
    offset += Count;
    size -= Count;
    // One subtraction is enough, since the offset is below the ring's size and Count does not
    // exceed it. In a ring of 100, offset 80 with size 50 and Count 30 gives 110, which becomes
    // 10, with size 20.
    if (offset >= ringSize) offset -= ringSize;
  } else {
    const int64_t grow = -int64_t(Count);
    Check(size + grow <= ringSize);
    offset -= grow;
    size += grow;
    // Growing by 20 from offset 10 in a ring of 100 gives -10, which becomes 90.
    if (offset < 0) offset += ringSize;
  }
  R.Region.Data = R.Ring.Data + static_cast<uintptr_t>(offset);
  R.Region.Size = static_cast<int32_t>(size);
}

// The start stays put, so nothing wraps here; SplitRingRegion works out the wrap from the size.
// The size stays between 0 and the ring's size.
void RingRegionMoveEnd(TVxRingRegion& R, int32_t Count) {
  CheckRingRegion(R);
  const int64_t size = R.Region.Size;
  if (Count > 0) {
    Check(size + Count <= R.Ring.Size);
  } else {
    Check(-int64_t(Count) <= size);
  }
  R.Region.Size = static_cast<int32_t>(size + Count);
}

// ---- memory ----

void HVxMemory::Copy(const void* Source, void* Destination, int32_t Length) {
  Move(Source, Destination, Length);
}

void HVxMemory::Move(const void* Source, void* Destination, int32_t Length) {
  Check(Length >= 0);
  if (Length > 0) std::memmove(Destination, Source, static_cast<size_t>(Length));
}

void HVxMemory::Zero(void* Destination, int32_t Length) {
  Check(Length >= 0);
  if (Length > 0) std::memset(Destination, 0, static_cast<size_t>(Length));
}

TVxMemBlock AllocMemBlock(int32_t Size) {
  Check(Size >= 0);
  // malloc may return null for 0 bytes, which would look like exhausted memory below.
  if (Size == 0) return EmptyMemBlock();
  void* p = std::malloc(static_cast<size_t>(Size));
  if (p == nullptr) throw EOutOfMemory();
  return MakeMemBlock(reinterpret_cast<uintptr_t>(p), Size);
}

// B must still carry the address AllocMemBlock gave: a block moved on by AdvanceBlock cannot be
// freed. Emptying B makes a second call on it do nothing, but copies of B keep the old address.
void FreeMemBlock(TVxMemBlock& B) {
  if (B.Data != 0 && B.Size != 0) std::free(reinterpret_cast<void*>(B.Data));
  B = EmptyMemBlock();
}

// Block is public, so users should advance a copy and leave the original for this release.
TVxMemChunk::~TVxMemChunk() { FreeMemBlock(Block); }

}  // namespace fonora
