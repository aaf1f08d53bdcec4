// Writing and reading a 100 MB WAVE file through the stream layer (writer over a
// TVxFileStream, reader over a TVxTStream) against a plain TFileStream write and read of the
// same bytes. The argument is the block size of each read and write. The figure to compare is
// bytes_per_second of the two benchmarks at the same block size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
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
BENCHMARK(BM_WaveWriteRead)
    ->Arg(4096)
    ->Arg(65536)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK_MAIN();
