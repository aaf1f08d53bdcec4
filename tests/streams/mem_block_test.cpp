// SPDX-License-Identifier: MIT
// The value layer: block arithmetic, seek request origins, the window cursor and ring regions,
// with the checks that raise.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "streams/TVxMemBlock.h"

namespace fonora {
namespace {

// Checks the value layer with tables of cases: a loop runs each row through the function under
// test and compares the resulting block, cursor or ring region. Addresses such as 100 and 1000 are
// plain numbers that nothing dereferences, so the arithmetic is tested without memory behind it;
// the FIFO test and the two Memory tests use real buffers. ExpectBlock compares both fields of a
// block, and ExpectContractFailure runs a callable that has to raise. Several tests look at the
// value again after a refused call, because a refusal must leave it as it was.
TVxMemBlock B(uintptr_t data, int32_t size) { return MakeMemBlock(data, size); }

// Both fields are compared with EXPECT, so a wrong address does not hide a wrong size. A failure
// is reported at these lines, not at the caller's; table loops set a SCOPED_TRACE to name the row.
void ExpectBlock(const TVxMemBlock& got, uintptr_t data, int32_t size) {
  EXPECT_EQ(got.Data, data);
  EXPECT_EQ(got.Size, size);
}

// Checks raise the library's contract exception, whose message is empty.
template <class F>
void ExpectContractFailure(F f) {
  // An exception that is not an Exception passes this handler and fails the test through gtest, so
  // a stray standard exception cannot count as a contract failure.
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The empty text tells a contract failure from an Exception that carries a message, such as
    // one for a file that cannot be created.
    EXPECT_EQ(e.Message(), "");
  }
}

// The size is the end less the start: 5 to 12 gives 7, and equal ends give an empty block that
// keeps its address. The last case widens INT32_MAX to uintptr_t before adding 1, so the addition
// itself cannot overflow.
TEST(MemBlock, FromTo) {
  ExpectBlock(MakeMemBlockFromTo(5, 5), 5, 0);
  ExpectBlock(MakeMemBlockFromTo(5, 12), 5, 7);
  ExpectContractFailure([] { MakeMemBlockFromTo(5, 4); });
  // A length that does not fit a signed 32-bit size is refused too.
  ExpectContractFailure([] { MakeMemBlockFromTo(0, uintptr_t(INT32_MAX) + 1); });
}

TEST(MemBlock, EmptinessAndEnd) {
  struct Case {
    TVxMemBlock b;
    bool notEmpty;
    // One past the last byte, as address plus signed size: 100 and -4 give 96, so the size has to
    // be sign-extended before it is added.
    uintptr_t end;
  } cases[] = {
      {EmptyMemBlock(), false, 0},
      {B(100, 10), true, 110},
      {B(100, 0), false, 100},
      {B(100, -4), false, 96},  // negative sizes count backwards, and are empty
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BlockNotEmpty(c.b), c.notEmpty) << c.b.Data << "+" << c.b.Size;
    EXPECT_EQ(BlockEnd(c.b), c.end);
    // CheckBlockNotEmpty has to agree with BlockNotEmpty on each row: it raises exactly where the
    // predicate answers false.
    if (c.notEmpty) {
      EXPECT_NO_THROW(CheckBlockNotEmpty(c.b));
    } else {
      ExpectContractFailure([&] { CheckBlockNotEmpty(c.b); });
    }
  }
}

// Blocks are half-open, so 100+10 and 110+10 touch without sharing a byte. Containing and
// overlapping are separate questions: an empty block at 110 lies within 100+10 because both its
// ends do, yet it overlaps nothing.
TEST(MemBlock, ContainsOverlapIntersection) {
  struct Case {
    const char* what;
    TVxMemBlock a, b;
    bool aContainsB, overlap;
    // Worked for the partial overlap: the later start is 105 and the earlier end 110, which leaves
    // 5 bytes at 105. Where no byte is shared the result is address 0 and size 0, not an empty
    // block at the place where they meet.
    TVxMemBlock intersection;
  } cases[] = {
      {"touching blocks", B(100, 10), B(110, 10), false, false, {}},
      {"empty block at the end", B(100, 10), B(110, 0), true, false, {}},
      {"empty block at the start", B(100, 10), B(100, 0), true, false, {}},
      {"inner block", B(100, 10), B(102, 3), true, true, B(102, 3)},
      {"same block", B(100, 10), B(100, 10), true, true, B(100, 10)},
      {"partial overlap", B(100, 10), B(105, 10), false, true, B(105, 5)},
      {"starts before", B(100, 10), B(95, 10), false, true, B(100, 5)},
      {"disjoint", B(100, 10), B(200, 10), false, false, {}},
      {"outer without address", B(kNoAddress, 10), B(kNoAddress, 0), false, false, {}},
      {"inner without address", B(0, 100), B(kNoAddress, 0), false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(BlockContains(c.a, c.b), c.aContainsB);
    EXPECT_EQ(BlocksOverlap(c.a, c.b), c.overlap);
    // Overlap and intersection must not depend on the order of the arguments. Containment does
    // depend on it and is asked one way.
    EXPECT_EQ(BlocksOverlap(c.b, c.a), c.overlap);
    const TVxMemBlock i = BlockIntersection(c.a, c.b);
    ExpectBlock(i, c.intersection.Data, c.intersection.Size);
    ExpectBlock(BlockIntersection(c.b, c.a), c.intersection.Data, c.intersection.Size);
  }
}

// Advancing moves the start and shortens the size by the same amount, so the end stays at 110.
// Using up the last byte is allowed; one step past it raises.
TEST(MemBlock, Advance) {
  TVxMemBlock b = B(100, 10);
  AdvanceBlock(b, 4);
  ExpectBlock(b, 104, 6);
  AdvanceBlock(b, 6);
  ExpectBlock(b, 110, 0);
  ExpectContractFailure([&] { AdvanceBlock(b, 1); });
  ExpectBlock(b, 110, 0);  // unchanged after the failure
}

// The numeric values matter wherever an origin is cast from an integer. End comes before current
// here, while the Delphi TStream constants put current before end, so the two sets cannot be cast
// into each other.
TEST(SeekRequest, OriginsAreNumberedBeginningEndCurrent) {
  EXPECT_EQ(int(sorBeginning), 0);
  EXPECT_EQ(int(sorEnd), 1);
  EXPECT_EQ(int(sorCurrent), 2);
  struct Case {
    TVxSeekRequest r;
    TVxSeekOrigin origin;
  } cases[] = {{SeekRequestBeginning(-3), sorBeginning},
               {SeekRequestEnd(-3), sorEnd},
               {SeekRequestCurrent(-3), sorCurrent}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.r.Origin, c.origin);
    // Building a request does not judge the offset. A negative one is kept even from the
    // beginning, and the range is checked when a cursor seeks.
    EXPECT_EQ(c.r.Offset, -3);
  }
}

// With a window of 8 bytes the valid positions are 0 to 8, the end included. From 3, an offset of
// 5 from the current position reaches 8 and is accepted; 6 would reach 9 and is refused.
TEST(Cursor, Seek) {
  struct Case {
    int32_t start;
    TVxSeekRequest request;
    bool accepted;
    int32_t position;  // afterwards
  } cases[] = {
      {3, SeekRequestBeginning(8), true, 8},
      {3, SeekRequestBeginning(0), true, 0},
      {3, SeekRequestBeginning(-1), false, 3},
      {3, SeekRequestBeginning(9), false, 3},
      {3, SeekRequestEnd(0), true, 8},
      {3, SeekRequestEnd(-8), true, 0},
      {3, SeekRequestEnd(1), false, 3},
      {3, SeekRequestEnd(-9), false, 3},
      {3, SeekRequestCurrent(5), true, 8},
      {3, SeekRequestCurrent(6), false, 3},
      {3, SeekRequestCurrent(-3), true, 0},
      {3, SeekRequestCurrent(-4), false, 3},
      {3, SeekRequestCurrent(INT32_MAX), false, 3},  // must not overflow
      {3, SeekRequestEnd(INT32_MIN), false, 3},
  };
  for (const auto& c : cases) {
    TVxStreamCursor cur = InitCursor(B(1000, 8), c.start);
    SCOPED_TRACE(testing::Message()
                 << "origin " << int(c.request.Origin) << " offset " << c.request.Offset);
    EXPECT_EQ(CursorSeek(cur, c.request), c.accepted);
    // A refused seek answers false and leaves the position at 3; it does not clamp to the nearest
    // end.
    EXPECT_EQ(cur.Position, c.position);
    EXPECT_EQ(cur.Size, 8);
    EXPECT_EQ(CursorAddress(cur), 1000u + c.position);
  }
}

TEST(Cursor, BadOriginAndBrokenInvariantRaise) {
  TVxStreamCursor cur = InitCursor(B(0, 8), 2);
  TVxSeekRequest bad{0, static_cast<TVxSeekOrigin>(3)};
  // An unknown origin raises, unlike an offset out of range, which is answered with false.
  ExpectContractFailure([&] { CursorSeek(cur, bad); });
  EXPECT_EQ(cur.Position, 2);

  ExpectContractFailure([] { InitCursor(B(0, 8), 9); });
  ExpectContractFailure([] { InitCursor(B(0, 8), -1); });  // -1 is above 8 unsigned
  // Filling the fields directly bypasses the check in InitCursor, so an invalid cursor can exist
  // and each operation has to check again. Even a seek to 0, a place any window has, raises on it.
  TVxStreamCursor broken{4, 0, 5};
  EXPECT_FALSE(CursorValid(broken));
  ExpectContractFailure([&] { CursorSeek(broken, SeekRequestBeginning(0)); });
  ExpectContractFailure([&] { CursorTake(broken, 1); });
  ExpectContractFailure([&] { CursorExtend(broken, 1); });
}

// Taking is clipped at the window's end, extending moves the end. From position 6 of 8, taking 3
// yields 2, while extending by 4 reaches 10 and makes the size 10.
TEST(Cursor, TakeAndExtend) {
  struct TakeCase {
    int32_t position;
    // Unsigned, so 0xFFFFFFFF is a huge request and not -1; from position 2 it yields the 6 bytes
    // that are left.
    uint32_t count;
    uint32_t taken;
  } takes[] = {
      {8, 5, 0}, {6, 3, 2}, {6, 2, 2},
      {0, 1, 1}, {0, 0, 0}, {2, 0xFFFFFFFFu, 6},  // a huge count is clipped to what is left
  };
  for (const auto& c : takes) {
    TVxStreamCursor cur = InitCursor(B(0, 8), c.position);
    EXPECT_EQ(CursorTake(cur, c.count), c.taken) << c.position << "/" << c.count;
    EXPECT_EQ(cur.Position, c.position + int32_t(c.taken));
    EXPECT_EQ(cur.Size, 8);
  }

  struct ExtendCase {
    int32_t position, count, size, newPosition;
  } extends[] = {
      {6, 4, 10, 10},  // passes the end: the window grows
      {2, 4, 8, 6},    // stays inside
      {8, 0, 8, 8},
  };
  for (const auto& c : extends) {
    TVxStreamCursor cur = InitCursor(B(0, 8), c.position);
    CursorExtend(cur, c.count);
    EXPECT_EQ(cur.Size, c.size);
    EXPECT_EQ(cur.Position, c.newPosition);
  }
  // Moving before the window's start breaks the invariant; the cursor stays as it was.
  TVxStreamCursor cur = InitCursor(B(0, 8), 2);
  ExpectContractFailure([&] { CursorExtend(cur, -3); });
  EXPECT_EQ(cur.Position, 2);
  // Position and size are already the largest a signed 32-bit value holds, so one more byte must
  // raise instead of wrapping to a negative position.
  TVxStreamCursor far = InitCursor(B(0, INT32_MAX), INT32_MAX);
  ExpectContractFailure([&] { CursorExtend(far, 1); });
}

// A ring of 16 bytes at address 1000.
const TVxMemBlock kRing = B(1000, 16);

// A region is valid when its first byte lies inside the ring and its size is at most the ring's.
// Its end may pass the ring's end: 1015 with 16 bytes means the last byte, then 15 from the start.
// A ring of size 0 has no valid first byte.
TEST(RingRegion, Validity) {
  struct Case {
    TVxMemBlock ring, region;
    bool valid;
  } cases[] = {
      {kRing, B(1000, 16), true},   // the whole ring
      {kRing, B(1000, 0), true},    // empty at the start
      {kRing, B(1015, 16), true},   // starts at the last byte and wraps
      {kRing, B(1016, 0), false},   // first byte at the ring's end
      {kRing, B(999, 1), false},    // before the ring
      {kRing, B(1000, 17), false},  // larger than the ring
      {kRing, B(1000, -1), false},  // negative size is larger than any ring, unsigned
      {B(1000, 0), B(1000, 0), false},
  };
  for (const auto& c : cases) {
    // MakeRingRegion takes invalid pairs without raising; the refusal comes from CheckRingRegion
    // and from the operations.
    TVxRingRegion r = MakeRingRegion(c.ring, c.region);
    EXPECT_EQ(RingRegionValid(r), c.valid) << c.region.Data << "+" << c.region.Size;
    if (!c.valid) {
      ExpectContractFailure([&] { CheckRingRegion(r); });
    }
  }
}

// The first piece runs to the ring's end and the second takes the rest from the ring's start: 1010
// with 9 bytes gives 1016 - 1010 = 6 bytes there and 3 at 1000.
TEST(RingRegion, Split) {
  struct Case {
    TVxMemBlock region;
    int pieces;
    TVxMemBlock first, second;
  } cases[] = {
      {B(1004, 0), 0, {}, {}},
      {B(1004, 5), 1, B(1004, 5), {}},
      {B(1010, 6), 1, B(1010, 6), {}},  // ends exactly at the ring's end
      {B(1010, 9), 2, B(1010, 6), B(1000, 3)},
      {B(1015, 16), 2, B(1015, 1), B(1000, 15)},
  };
  for (const auto& c : cases) {
    // Both outputs start with a value that no row expects, so a piece that is left unset instead
    // of cleared shows up.
    TVxMemBlock first = B(1, 1), second = B(1, 1);
    EXPECT_EQ(SplitRingRegion(MakeRingRegion(kRing, c.region), first, second), c.pieces);
    ExpectBlock(first, c.first.Data, c.first.Size);
    ExpectBlock(second, c.second.Data, c.second.Size);
  }
}

// Moving the start by n adds n to the address, wrapped within 1000 to 1015, and takes n off the
// size: 1014 + 3 = 1017 becomes 1001, and 6 bytes become 3. A negative n grows the region at the
// front: 1002 - 4 = 998 becomes 1014. Moving the end changes the size alone. The size has to stay
// within 0 to 16.
TEST(RingRegion, Moves) {
  enum Which { kStart, kEnd };
  struct Case {
    const char* what;
    TVxMemBlock region;
    Which which;
    int32_t count;
    bool raises;
    TVxMemBlock after;
  } cases[] = {
      {"consume part", B(1004, 6), kStart, 4, false, B(1008, 2)},
      {"consume all", B(1004, 6), kStart, 6, false, B(1010, 0)},
      {"consume to the ring's end wraps", B(1010, 6), kStart, 6, false, B(1000, 0)},
      {"consume across the end", B(1014, 6), kStart, 3, false, B(1001, 3)},
      {"consume too much", B(1004, 6), kStart, 7, true, {}},
      {"grow at the front", B(1004, 6), kStart, -4, false, B(1000, 10)},
      {"grow at the front wraps", B(1002, 6), kStart, -4, false, B(1014, 10)},
      {"grow at the front to the full ring", B(1002, 6), kStart, -10, false, B(1008, 16)},
      {"grow at the front beyond the ring", B(1002, 6), kStart, -11, true, {}},
      {"grow at the back", B(1010, 6), kEnd, 10, false, B(1010, 16)},
      {"grow at the back beyond the ring", B(1010, 6), kEnd, 11, true, {}},
      {"shrink at the back", B(1010, 6), kEnd, -6, false, B(1010, 0)},
      {"shrink too much", B(1010, 6), kEnd, -7, true, {}},
      {"shrink by nothing", B(1010, 6), kEnd, 0, false, B(1010, 6)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TVxRingRegion r = MakeRingRegion(kRing, c.region);
    // The region is captured by reference, so the checks below see what the move did to it, also
    // after it raised.
    auto move = [&] {
      if (c.which == kStart) {
        RingRegionMoveStart(r, c.count);
      } else {
        RingRegionMoveEnd(r, c.count);
      }
    };
    if (c.raises) {
      ExpectContractFailure(move);
      // A refused move must leave the region whole; address and size are never changed one without
      // the other.
      ExpectBlock(r.Region, c.region.Data, c.region.Size);
    } else {
      move();
      ExpectBlock(r.Region, c.after.Data, c.after.Size);
      EXPECT_TRUE(RingRegionValid(r));
    }
  }
}

// With no bytes in the ring there is nothing to wrap around, so even a move by 0 raises. Building
// the region does not.
TEST(RingRegion, EveryOperationRefusesAnEmptyRing) {
  const TVxMemBlock ring = B(1000, 0);
  TVxRingRegion r = MakeRingRegion(ring, B(1000, 0));
  TVxMemBlock a, b;
  ExpectContractFailure([&] { SplitRingRegion(r, a, b); });
  ExpectContractFailure([&] { RingRegionMoveStart(r, 0); });
  ExpectContractFailure([&] { RingRegionMoveStart(r, 1); });
  ExpectContractFailure([&] { RingRegionMoveEnd(r, 0); });
  ExpectContractFailure([&] { RingRegionMoveEnd(r, -1); });
}

// The FIFO's use: a free and a filled region over one ring; data goes in and out through the
// pieces of the split, wrapping several times, and comes out in order.
TEST(RingRegion, FreeAndFilledRegionsCarryDataInOrder) {
  std::vector<uint8_t> memory(7);
  const TVxMemBlock ring = MakeMemBlockAt(memory.data(), 7);
  // At the start both regions begin at the same address, and the same happens when the ring is
  // full. Their sizes alone tell an empty ring from a full one.
  TVxRingRegion free = MakeRingRegion(ring, ring);
  TVxRingRegion filled = MakeRingRegion(ring, MakeMemBlock(ring.Data, 0));
  uint8_t next = 0, expect = 0;
  const int32_t writes[] = {5, 2, 3, 4, 1, 6, 7};
  const int32_t reads[] = {3, 4, 2, 5, 1, 6, 7};
  for (size_t step = 0; step < std::size(writes); ++step) {
    TVxMemBlock p[2];
    int32_t n = std::min(writes[step], free.Region.Size);
    // A region of just the n bytes to transfer is split, not the whole free region, so the pieces
    // together hold exactly n bytes.
    int pieces =
        SplitRingRegion(MakeRingRegion(ring, MakeMemBlock(free.Region.Data, n)), p[0], p[1]);
    for (int i = 0; i < pieces; ++i)
      for (int32_t k = 0; k < p[i].Size; ++k) BlockPtr(p[i])[k] = next++;
    // Each transfer moves two edges by the same n: bytes written join the end of the filled region
    // and leave the start of the free one. Leaving out either move would break the sum of 7
    // checked below.
    RingRegionMoveEnd(filled, n);
    RingRegionMoveStart(free, n);

    n = std::min(reads[step], filled.Region.Size);
    pieces = SplitRingRegion(MakeRingRegion(ring, MakeMemBlock(filled.Region.Data, n)), p[0], p[1]);
    for (int i = 0; i < pieces; ++i)
      for (int32_t k = 0; k < p[i].Size; ++k) EXPECT_EQ(BlockPtr(p[i])[k], expect++);
    RingRegionMoveEnd(free, n);
    RingRegionMoveStart(filled, n);
    EXPECT_EQ(free.Region.Size + filled.Region.Size, 7);
    // The filled region ends where the free one begins, wrapping at the ring's end.
    EXPECT_EQ((filled.Region.Data - ring.Data + filled.Region.Size) % 7,
              free.Region.Data - ring.Data);
  }
  // Writes and reads both add up to 28, four times round the ring, so nothing is left in it at the
  // end.
  EXPECT_EQ(next, expect);
  EXPECT_GT(next, 14);  // wrapped more than once
}

TEST(Memory, CopyAndMoveHandleOverlap) {
  struct Case {
    int src, dst, len;
    const char* want;
  } cases[] = {
      {0, 4, 6, "abcdabcdef"},  // forward overlap
      {4, 0, 6, "efghijghij"},  // backward overlap
      {0, 5, 5, "abcdeabcde"},  // adjacent
      {2, 2, 3, "abcdefghij"},  // onto itself
      {0, 3, 0, "abcdefghij"},  // nothing
  };
  // Both functions must give the result of a copy through a separate buffer. The source comes
  // first, the reverse of memcpy: 6 bytes from 0 to 4 overwrite bytes 4 and 5, which still have to
  // arrive at 8 and 9.
  for (auto op : {&HVxMemory::Copy, &HVxMemory::Move}) {
    for (const auto& c : cases) {
      char buf[11] = "abcdefghij";
      op(buf + c.src, buf + c.dst, c.len);
      EXPECT_STREQ(buf, c.want) << c.src << "->" << c.dst;
    }
  }
  char buf[5] = "abcd";
  HVxMemory::Zero(buf + 1, 2);
  // memcmp, because a string comparison would stop at the first zeroed byte and miss the d after
  // it.
  EXPECT_EQ(std::memcmp(buf, "a\0\0d", 4), 0);
  ExpectContractFailure([&] { HVxMemory::Copy(buf, buf + 1, -1); });
  ExpectContractFailure([&] { HVxMemory::Zero(buf, -1); });
}

TEST(Memory, AllocFreeAndChunk) {
  TVxMemBlock empty = AllocMemBlock(0);
  ExpectBlock(empty, 0, 0);
  FreeMemBlock(empty);  // does nothing
  ExpectBlock(empty, 0, 0);
  ExpectContractFailure([] { AllocMemBlock(-1); });

  TVxMemBlock b = AllocMemBlock(64);
  ASSERT_NE(b.Data, 0u);
  EXPECT_EQ(b.Size, 64);
  std::memset(BlockPtr(b), 0x5A, 64);  // the memory is writable over its whole size
  FreeMemBlock(b);
  // Freeing resets the caller's block to address 0 and size 0, the same value as the empty block
  // above, for which freeing does nothing.
  ExpectBlock(b, 0, 0);

  // A derived chunk needs no more than the inherited constructors; Allocate makes the object of
  // the asked type and returns it as that type.
  struct TTagged : TVxMemChunk {
    using TVxMemChunk::TVxMemChunk;
  };
  std::unique_ptr<TTagged> chunk = TVxMemChunk::Allocate<TTagged>(32);
  EXPECT_EQ(chunk->Block.Size, 32);
  std::memset(BlockPtr(chunk->Block), 1, 32);
  auto none = TVxMemChunk::Allocate(0);
  ExpectBlock(none->Block, 0, 0);
  // Destroying the chunks frees their memory; the sanitizer build catches a leak or a double
  // free here.
}

}  // namespace
}  // namespace fonora
