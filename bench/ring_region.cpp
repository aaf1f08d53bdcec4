// SPDX-License-Identifier: MIT
// Cost of the ring arithmetic the FIFO runs for every transfer: split the region into its
// pieces and move both regions, with and without copying the bytes, against a plain memcpy
// of the same amount.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "streams/TVxMemBlock.h"

using namespace fonora;

namespace {

// Upper limit for a benchmark's argument: a transfer longer than the ring would not fit in the
// free region or in memory.
constexpr int32_t kRing = 64 * 1024;

void Transfer(benchmark::State& state, bool copy) {
  const auto piece = static_cast<int32_t>(state.range(0));
  std::vector<uint8_t> memory(kRing), source(static_cast<size_t>(piece)),
      sink(static_cast<size_t>(piece));
  const TVxMemBlock ring = MakeMemBlockAt(memory.data(), kRing);
  // At the top of each pass free spans the whole ring and filled is empty; both start one piece
  // further on than in the pass before.
  TVxRingRegion free = MakeRingRegion(ring, ring);
  TVxRingRegion filled = MakeRingRegion(ring, MakeMemBlock(ring.Data, 0));
  for (auto _ : state) {
    TVxMemBlock p[2];
    // With 4000-byte pieces the 17th transfer starts at 64000, so 1536 bytes go to the ring's end
    // and 2464 to its beginning; 16384 divides the ring evenly and never straddles the end.
    int n =
        SplitRingRegion(MakeRingRegion(ring, MakeMemBlock(free.Region.Data, piece)), p[0], p[1]);
    if (copy) {
      int32_t at = 0;
      for (int i = 0; i < n; ++i) {
        HVxMemory::Copy(source.data() + at, BlockPtr(p[i]), p[i].Size);
        at += p[i].Size;
      }
    }
    RingRegionMoveEnd(filled, piece);
    RingRegionMoveStart(free, piece);
    n = SplitRingRegion(MakeRingRegion(ring, MakeMemBlock(filled.Region.Data, piece)), p[0], p[1]);
    if (copy) {
      int32_t at = 0;
      for (int i = 0; i < n; ++i) {
        HVxMemory::Copy(BlockPtr(p[i]), sink.data() + at, p[i].Size);
        at += p[i].Size;
      }
    }
    // Giving the piece back restores the full free region, without which the ring would run out
    // after a few passes.
    RingRegionMoveEnd(free, piece);
    RingRegionMoveStart(filled, piece);
    benchmark::DoNotOptimize(sink.data());
  }
  // Each piece counts once although it is copied in and out, as in BM_MemcpyTwice, so the rates
  // compare directly.
  state.SetBytesProcessed(int64_t(state.iterations()) * piece);
}

// No bytes move here, so the reported rate is nominal; read the time per iteration.
void BM_RingArithmeticOnly(benchmark::State& state) { Transfer(state, false); }
void BM_RingTransfer(benchmark::State& state) { Transfer(state, true); }

void BM_MemcpyTwice(benchmark::State& state) {
  const auto piece = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> memory(kRing), source(piece), sink(piece);
  for (auto _ : state) {
    std::memcpy(memory.data(), source.data(), piece);
    // Makes the first copy observable, so the compiler cannot drop it or merge the two.
    benchmark::ClobberMemory();
    std::memcpy(sink.data(), memory.data(), piece);
    benchmark::DoNotOptimize(sink.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(piece));
}

}  // namespace

BENCHMARK(BM_RingArithmeticOnly)->Arg(4000);
BENCHMARK(BM_RingTransfer)->Arg(1000)->Arg(4000)->Arg(16384);
BENCHMARK(BM_MemcpyTwice)->Arg(1000)->Arg(4000)->Arg(16384);
BENCHMARK_MAIN();
