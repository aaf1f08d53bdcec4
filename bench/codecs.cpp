// SPDX-License-Identifier: MIT
// Throughput of every codec path in multiples of real time: 60 s of 44,100 Hz 16-bit stereo
// compressed through a writing-side chain and decompressed through a reading-side chain (in
// memory), and the same conversions done by the ffmpeg command in the same run.
//
//   build/release/bench/bench_codecs --benchmark_counters_tabular=true
//
// Rates are per wall-clock second; the ffmpeg figures include its process start-up (tens of
// milliseconds).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "codec/TVxACMConversionStream.h"
#include "codec/UVxACM.h"
#include "riff/UVxWaveStream.h"

namespace fonora {
namespace {

// Pushes one generated PCM signal through chains of conversion streams and has ffmpeg do the
// matching work on files. Encode builds the writers for a row of kPaths and returns the filled
// MemStream, which Decode rewinds and pulls through readers. The ffmpeg benchmarks share the
// folder that Scratch makes on first use. Register has to run before the benchmarks are started,
// and main removes the folder after them.
constexpr double kSeconds = 60;
constexpr TVxACMStreamOptions kOptions = StreamOptionBit(asoNonRealtime);

// A growing byte buffer that serves as the far end of a chain. Writes append and leave Pos alone,
// so a freshly filled stream reads from its beginning.
class MemStream : public TVxStream {
 public:
  explicit MemStream(TVxWaveFormat* f) : fFormat(TVxWaveStreamFormat::CreateFrom(f)) {}
  TVxFormat* GetFormat() override { return fFormat.get(); }
  int32_t Read(const TVxMemBlock& b) override {
    // A read near the end is cut to what is left, and at the end it returns 0.
    size_t n = std::min<size_t>(size_t(b.Size), Bytes.size() - Pos);
    std::memcpy(BlockPtr(b), Bytes.data() + Pos, n);
    Pos += n;
    return int32_t(n);
  }
  int32_t Write(const TVxMemBlock& b) override {
    Bytes.insert(Bytes.end(), BlockPtr(b), BlockPtr(b) + b.Size);
    return b.Size;
  }
  std::unique_ptr<TVxWaveStreamFormat> fFormat;
  std::vector<uint8_t> Bytes;
  size_t Pos = 0;
};

// Built once, on the first call: 2,646,000 frames of 4 bytes, or 10,584,000 bytes. The two tones
// peak at 12000 + 3000 = 15000 at most, well inside the 16-bit range, so nothing clips.
const std::vector<uint8_t>& Source() {
  static std::vector<uint8_t> s = [] {
    size_t frames = size_t(44100 * kSeconds);
    std::vector<uint8_t> v(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
      auto x = int16_t(12000 * std::sin(2 * M_PI * 440 * double(i) / 44100) +
                       3000 * std::sin(2 * M_PI * 3100 * double(i) / 44100));
      for (int c = 0; c < 2; ++c) PutLE16(&v[i * 4 + c * 2], uint16_t(x));
    }
    return v;
  }();
  return s;
}

struct Path {
  const char* name;
  uint16_t tag;
  uint32_t rate;
  uint16_t ch, bits;
  const char* ffmpegArgs;  // encoder arguments for the same target
};

const Path kPaths[] = {
    {"pcm_22050_mono", 1, 22050, 1, 16, "-c:a pcm_s16le -ar 22050 -ac 1"},
    {"alaw", WAVE_FORMAT_ALAW, 44100, 2, 8, "-c:a pcm_alaw"},
    {"mulaw", WAVE_FORMAT_MULAW, 44100, 2, 8, "-c:a pcm_mulaw"},
    {"ima_adpcm", WAVE_FORMAT_IMA_ADPCM, 44100, 2, 4, "-c:a adpcm_ima_wav -block_size 2048"},
    {"ms_adpcm", WAVE_FORMAT_ADPCM, 44100, 2, 4, "-c:a adpcm_ms -block_size 2048"},
    {"gsm_8000_mono", WAVE_FORMAT_GSM610, 8000, 1, 0, "-c:a libgsm_ms -ar 8000 -ac 1"},
    {"mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 0, "-c:a libmp3lame -b:a 128k"},
};

std::unique_ptr<TVxWaveFormat> Target(const Path& p) {
  auto t = TVxWaveFormat::CreateDefault();
  t->SetFormatTag(p.tag);
  t->SetSamplesPerSec(p.rate);
  t->SetChannels(p.ch);
  // Only the PCM row hands its bit depth on; for the compressed rows the format object is left to
  // settle it.
  if (p.tag == 1) t->SetBitsPerSample(p.bits);
  return t;
}

std::unique_ptr<TVxWaveFormat> Pcm44() {
  auto f = TVxWaveFormat::CreatePCM(44100, 16, 2);
  f->Validate();
  return f;
}

// Compresses the source into store through the conversion path; the last path format
// becomes the store's format.
std::unique_ptr<MemStream> Encode(const Path& p) {
  auto src = Pcm44();
  auto target = Target(p);
  auto path = HVxACMFormat::FindConversionPath(src.get(), target.get());
  // An empty path has no last format, and the next line would ask for index -1.
  if (!path || path->Count() == 0) return nullptr;
  auto store = std::make_unique<MemStream>(path->Formats(path->Count() - 1));
  // Declared after store, so an early return destroys the writers before the stream they write
  // into.
  std::vector<std::unique_ptr<TVxACMConversionStream>> chain;
  TVxStream* inner = store.get();
  // Built from the store back towards the source, because each writer needs its target first. With
  // two steps, the first writer made takes Formats(0) and writes to the store; the second takes
  // the source format and writes to the first.
  for (int32_t i = path->Count() - 1; i >= 0; --i) {
    auto w = TVxACMConversionStream::CreateWriter(i == 0 ? src.get() : path->Formats(i - 1), inner,
                                                  kOptions);
    if (!w) return nullptr;
    inner = w.get();
    chain.push_back(std::move(w));
  }
  const auto& s = Source();
  // 4096 bytes are 1024 whole frames, so no write splits a frame; the last piece is 4032 bytes, or
  // 1008 frames.
  for (size_t pos = 0; pos < s.size(); pos += 4096) {
    int32_t n = int32_t(std::min<size_t>(4096, s.size() - pos));
    if (inner->Write(MakeMemBlockAt(s.data() + pos, n)) != n) return nullptr;
  }
  while (!chain.empty()) chain.pop_back();
  // The writers are gone by now, removed from the source end first, so whatever one passes on
  // while closing still finds the next one alive.
  return store;
}

// Returns the number of decoded bytes, or 0 when a reader cannot be made.
size_t Decode(MemStream* store) {
  auto dst = Pcm44();
  // The same store is decoded in every iteration; without the rewind the second pass would find no
  // data.
  store->Pos = 0;
  auto path = HVxACMFormat::FindConversionPath(TVxWaveStreamFormat::FormatOf(store)->WaveFormat(),
                                               dst.get());
  std::vector<std::unique_ptr<TVxACMConversionStream>> chain;
  TVxStream* inner = store;
  // Readers are stacked the other way round from Encode: the first sits on the store, and the last
  // one made is the one read below.
  for (int32_t i = 0; path && i < path->Count(); ++i) {
    auto r = TVxACMConversionStream::CreateReader(inner, path->Formats(i), kOptions);
    if (!r) return 0;
    inner = r.get();
    chain.push_back(std::move(r));
  }
  std::vector<uint8_t> buf(16384);
  size_t total = 0;
  for (;;) {
    int32_t n = inner->Read(MakeMemBlockAt(buf.data(), int32_t(buf.size())));
    if (n <= 0) break;
    total += size_t(n);
  }
  return total;
}

void SetRealtime(benchmark::State& state) {
  state.counters["xRealtime"] =
      benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Encode(benchmark::State& state, const Path& p) {
  // Generates the signal before the timed loop, so that the first iteration does not pay for it.
  Source();
  for (auto _ : state) {
    auto store = Encode(p);
    if (!store) {
      state.SkipWithError("no chain");
      return;
    }
    benchmark::DoNotOptimize(store->Bytes.data());
  }
  SetRealtime(state);
}

void BM_Decode(benchmark::State& state, const Path& p) {
  // Encoded once outside the timed loop, so only decoding is measured.
  auto store = Encode(p);
  if (!store) {
    state.SkipWithError("no chain");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Decode(store.get()));
  SetRealtime(state);
}

// ffmpeg on the same conversions, timed as whole commands.
std::filesystem::path Scratch() {
  // The process id keeps concurrent runs apart. in.raw has no header, which is why the ffmpeg
  // commands spell out sample format, rate and channels.
  static std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("fonora_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    std::ofstream f(d / "in.raw", std::ios::binary);
    f.write(reinterpret_cast<const char*>(Source().data()), std::streamsize(Source().size()));
    return d;
  }();
  return dir;
}

bool Run(const std::string& cmd) {
  int st = std::system((cmd + " >/dev/null 2>&1").c_str());
  // A command ended by a signal counts as failed, just like a non-zero exit status.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

void BM_FfmpegEncode(benchmark::State& state, const Path& p) {
  auto dir = Scratch();
  // -y lets each iteration overwrite the file of the one before instead of stopping at it.
  std::string cmd = "ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + (dir / "in.raw").string() +
                    " " + p.ffmpegArgs + " " + (dir / (std::string(p.name) + ".wav")).string();
  for (auto _ : state)
    if (!Run(cmd)) state.SkipWithError("ffmpeg failed");
  SetRealtime(state);
}

void BM_FfmpegDecode(benchmark::State& state, const Path& p) {
  auto dir = Scratch();
  auto coded = dir / (std::string(p.name) + ".wav");
  // Makes its own input, so this benchmark also works when a filter leaves the encoding ones out.
  if (!Run("ffmpeg -v error -y -f s16le -ar 44100 -ac 2 -i " + (dir / "in.raw").string() + " " +
           p.ffmpegArgs + " " + coded.string())) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  // Converts back to the format Decode delivers, and discards the result so that no output file is
  // written.
  std::string cmd =
      "ffmpeg -v error -y -i " + coded.string() + " -f s16le -ar 44100 -ac 2 /dev/null";
  for (auto _ : state)
    if (!Run(cmd)) state.SkipWithError("ffmpeg failed");
  SetRealtime(state);
}

// Registers four benchmarks per path, with each ffmpeg run right after its counterpart. Wall-clock
// time is needed for the comparison, since ffmpeg works in a child process whose CPU time is not
// this process's own.
int Register() {
  for (const Path& p : kPaths) {
    benchmark::RegisterBenchmark((std::string("encode/") + p.name).c_str(), BM_Encode, p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg_encode/") + p.name).c_str(), BM_FfmpegEncode,
                                 p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("decode/") + p.name).c_str(), BM_Decode, p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg_decode/") + p.name).c_str(), BM_FfmpegDecode,
                                 p)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2)
        ->UseRealTime();
  }
  return 0;
}

}  // namespace
}  // namespace fonora

int main(int argc, char** argv) {
  fonora::Register();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // When no ffmpeg benchmark ran, this call first creates the folder and then removes it.
  std::filesystem::remove_all(fonora::Scratch());
  return 0;
}
