// SPDX-License-Identifier: MIT
// Writing and reading a 100 MB WAVE file through the stream layer (writer over a
// TVxFileStream, reader over a TVxTStream) against a plain TFileStream write and read of the
// same bytes. The argument is the block size of each read and write. BM_WaveToPlain runs the
// two in turns and reports their speeds and the ratio of the WAVE layer's speed to the plain
// stream's (median of the turns; wave_to_plain_cpu the same from processor time), the figure to
// compare; the other two time each side alone. A WAVE file's sound starts at byte 44, so every
// block it reads or writes straddles pages of the file cache that a plain stream's blocks fill
// whole: the turns also time the plain stream with its blocks 44 bytes on
// (wave_to_plain_at_44, wave_to_plain_at_44_cpu), which leaves the layer's own cost.
//
//   build/release/bench/bench_wave_stream --benchmark_filter=WaveToPlain
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <vector>

#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

using namespace fonora;

namespace {

constexpr int32_t kTotal = 100 * 1024 * 1024;

std::string TempName(const char* tag) {
  return (std::filesystem::temp_directory_path() /
          ("fonora_bench_" + std::string(tag) + "_" + std::to_string(getpid()) + ".wav"))
      .string();
}

// One write and read of the WAVE file; false when a transfer fell short.
bool WaveRound(const std::string& name, std::vector<uint8_t>& buf, TVxWaveStreamFormat* format) {
  const int32_t block = int32_t(buf.size());
  {
    auto file = TVxFileStream::CreateFile(name);
    auto w = TVxMMIOWaveStream::OpenWriteStream(file.get(), format);
    for (int32_t done = 0; done < kTotal; done += block)
      if (w->Write(MakeMemBlockAt(buf.data(), block)) != block) return false;
  }
  TFileStream file(name, fmOpenRead);
  TVxTStream bytes(&file);
  auto r = TVxMMIOWaveStream::OpenReadStream(&bytes);
  int64_t got = 0;
  for (int32_t n; (n = r->Read(MakeMemBlockAt(buf.data(), block))) > 0;) got += n;
  return got == kTotal;
}

// One write and read of the same bytes through a plain file stream, the blocks Offset bytes
// into the file.
bool PlainRound(const std::string& name, std::vector<uint8_t>& buf, int32_t Offset = 0) {
  const int32_t block = int32_t(buf.size());
  {
    TFileStream file(name, fmCreate);
    if (Offset) file.WriteBuffer(buf.data(), Offset);
    for (int32_t done = 0; done < kTotal; done += block) file.WriteBuffer(buf.data(), block);
  }
  TFileStream file(name, fmOpenRead);
  if (Offset) file.Seek(Offset, soFromBeginning);
  int64_t got = 0;
  for (int32_t n; (n = file.Read(buf.data(), block)) > 0;) got += n;
  return got == kTotal;
}

// Wall and processor seconds (user and system) of one round. On a machine that other work keeps
// busy the processor time is the steadier figure: it leaves out the time spent waiting to run.
struct Took {
  double wall, cpu;
};
double CpuNow() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}
Took Seconds(const std::function<bool()>& Round, bool& ok) {
  const auto t0 = std::chrono::steady_clock::now();
  const double c0 = CpuNow();
  ok = Round() && ok;
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(),
          CpuNow() - c0};
}

void BM_WaveToPlain(benchmark::State& state) {
  const int32_t block = int32_t(state.range(0));
  std::vector<uint8_t> buf(size_t(block), 0x55);
  const std::string name = TempName("turns");
  auto wf = TVxWaveFormat::CreatePCM(44100, 16, 2);
  auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
  std::vector<double> plain, wave, ratio, cpuRatio, ratio44, cpuRatio44;
  bool ok = true;
  for (auto _ : state) {
    const Took p = Seconds([&] { return PlainRound(name, buf); }, ok);
    const Took w = Seconds([&] { return WaveRound(name, buf, format.get()); }, ok);
    const Took p44 = Seconds([&] { return PlainRound(name, buf, 44); }, ok);
    plain.push_back(p.wall);
    wave.push_back(w.wall);
    ratio.push_back(p.wall / w.wall);
    cpuRatio.push_back(p.cpu / w.cpu);
    ratio44.push_back(p44.wall / w.wall);
    cpuRatio44.push_back(p44.cpu / w.cpu);
  }
  std::filesystem::remove(name);
  if (!ok) state.SkipWithError("a transfer fell short");
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double bytes = 2.0 * kTotal;
  state.counters["plain_GBps"] = bytes / median(plain) / 1e9;
  state.counters["wave_GBps"] = bytes / median(wave) / 1e9;
  state.counters["wave_to_plain"] = median(ratio);
  state.counters["wave_to_plain_cpu"] = median(cpuRatio);
  state.counters["wave_to_plain_at_44"] = median(ratio44);
  state.counters["wave_to_plain_at_44_cpu"] = median(cpuRatio44);
}

void BM_WaveWriteRead(benchmark::State& state) {
  const int32_t block = int32_t(state.range(0));
  std::vector<uint8_t> buf(size_t(block), 0x55);
  const std::string name = TempName("wave");
  auto wf = TVxWaveFormat::CreatePCM(44100, 16, 2);
  auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
  for (auto _ : state) {
    {
      auto file = TVxFileStream::CreateFile(name);
      auto w = TVxMMIOWaveStream::OpenWriteStream(file.get(), format.get());
      for (int32_t done = 0; done < kTotal; done += block)
        if (w->Write(MakeMemBlockAt(buf.data(), block)) != block) state.SkipWithError("write");
    }
    {
      TFileStream file(name, fmOpenRead);
      TVxTStream bytes(&file);
      auto r = TVxMMIOWaveStream::OpenReadStream(&bytes);
      int64_t got = 0;
      for (int32_t n; (n = r->Read(MakeMemBlockAt(buf.data(), block))) > 0;) got += n;
      if (got != kTotal) state.SkipWithError("read");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal * 2);
  std::filesystem::remove(name);
}

void BM_PlainFileStream(benchmark::State& state) {
  const int32_t block = int32_t(state.range(0));
  std::vector<uint8_t> buf(size_t(block), 0x55);
  const std::string name = TempName("plain");
  for (auto _ : state) {
    {
      TFileStream file(name, fmCreate);
      for (int32_t done = 0; done < kTotal; done += block) file.WriteBuffer(buf.data(), block);
    }
    {
      TFileStream file(name, fmOpenRead);
      int64_t got = 0;
      for (int32_t n; (n = file.Read(buf.data(), block)) > 0;) got += n;
      if (got != kTotal) state.SkipWithError("read");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kTotal * 2);
  std::filesystem::remove(name);
}

}  // namespace

BENCHMARK(BM_PlainFileStream)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();
BENCHMARK(BM_WaveToPlain)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();
BENCHMARK(BM_WaveWriteRead)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
