// SPDX-License-Identifier: MIT
// Thread streams against plain memcpy: 1 GiB in 64 KiB requests.
//   writer: TVxThreadStream (writing side) over a stream that discards what it gets
//   reader: TVxThreadStream (reading side) over a stream that produces bytes without
//           touching them
//   memcpy: the same bytes copied once, on one thread, into a buffer of the FIFO's size
// The argument is the FIFO capacity (also the memcpy target size). Each runs once; compare
// the bytes_per_second figures.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "threads/TVxThreadStream.h"

namespace {

using namespace fonora;

constexpr int64_t kTotal = int64_t(1) << 30;
constexpr int32_t kChunk = 64 << 10;

// Accepts every write; produces up to Limit bytes for reads without writing them.
class NullStream : public TVxStream {
 public:
  explicit NullStream(int64_t Limit = 0) : fLeft(Limit) {}
  int32_t Write(const TVxMemBlock& Block) override { return Block.Size; }
  int32_t Read(const TVxMemBlock& Block) override {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(Block.Size, fLeft));
    fLeft -= n;
    return n;
  }

 private:
  int64_t fLeft;
};

void BM_Memcpy(benchmark::State& state) {
  const size_t capacity = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> src(kChunk, 1), dst(capacity);
  for (auto _ : state) {
    size_t at = 0;
    for (int64_t done = 0; done < kTotal; done += kChunk) {
      // Same pattern as a ring: wrap into the buffer in two pieces when needed.
      size_t first = std::min<size_t>(kChunk, capacity - at);
      std::memcpy(dst.data() + at, src.data(), first);
      if (first < size_t(kChunk)) std::memcpy(dst.data(), src.data() + first, kChunk - first);
      at = (at + kChunk) % capacity;
    }
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(kTotal);
}

void BM_ThreadStreamWriter(benchmark::State& state) {
  std::vector<uint8_t> src(kChunk, 1);
  for (auto _ : state) {
    NullStream sink;
    auto ts = TVxThreadStream::CreateWriter(&sink, static_cast<int32_t>(state.range(0)));
    for (int64_t done = 0; done < kTotal; done += kChunk)
      if (ts->Write(MakeMemBlockAt(src.data(), kChunk)) != kChunk) state.SkipWithError("short");
    ts.reset();  // includes the final drain
  }
  state.SetBytesProcessed(kTotal);
}

void BM_ThreadStreamReader(benchmark::State& state) {
  std::vector<uint8_t> dst(kChunk);
  for (auto _ : state) {
    NullStream source(kTotal);
    auto ts = TVxThreadStream::CreateReader(&source, static_cast<int32_t>(state.range(0)));
    int64_t done = 0;
    int32_t n;
    while ((n = ts->Read(MakeMemBlockAt(dst.data(), kChunk))) > 0) done += n;
    if (done != kTotal) state.SkipWithError("short");
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(kTotal);
}

void Capacities(benchmark::internal::Benchmark* b) {
  b->Arg(256 << 10)->Arg(1 << 20)->Arg(4 << 20)->Iterations(1)->UseRealTime();
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Memcpy)->Apply(Capacities);
BENCHMARK(BM_ThreadStreamWriter)->Apply(Capacities);
BENCHMARK(BM_ThreadStreamReader)->Apply(Capacities);

}  // namespace

BENCHMARK_MAIN();
