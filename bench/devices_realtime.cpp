// SPDX-License-Identifier: MIT
// Real-time behaviour of the device threads: ten seconds of 44100 Hz 16-bit stereo recorded
// and played at real-time pacing. Runs on the virtual backend unless FONORA_AUDIO is set (for
// real devices: scripts/with-pulse-null-sink build/release/bench/bench_devices_realtime).
//
// Counters: seconds (wall time of the recording or the playback), bytes, lost (input bytes
// that found no queued buffer, plus host overflows), gaps (breaks in the recorded ramp; virtual
// input only), cpu_pct (the recording thread's processor time against the wall time),
// played_events, deviation_pct (playing time against the sound's length). BM_Record10s/1 keeps
// the take as a memory recording does: every write is mirrored into a journal file that a
// sync thread flushes once a second; /0 is the recording alone.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "audio/WaveDevices.h"
#include "devices/TVxPlayingThread.h"
#include "devices/TVxRecordingThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"
#include "recovery/TakeGuard.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {
namespace {

using Clock = std::chrono::steady_clock;

bool Virtual() {
  const char* a = std::getenv("FONORA_AUDIO");
  return !a || std::string(a) == "virtual";
}

// A 16-bit stereo ramp (both channels hold the frame number) as a WAVE file for the virtual
// input, so that a lost buffer shows as a break.
std::string WriteRamp() {
  std::string path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/fonora-bench-ramp-" + std::to_string(getpid()) + ".wav";
  const uint32_t frames = 65536;
  std::vector<uint8_t> f(44 + frames * 4);
  std::memcpy(f.data(), "RIFF", 4);
  PutLE32(&f[4], 36 + frames * 4);
  std::memcpy(&f[8], "WAVEfmt ", 8);
  PutLE32(&f[16], 16);
  wfx::SetFormatTag(&f[20], WAVE_FORMAT_PCM);
  wfx::SetChannels(&f[20], 2);
  wfx::SetSamplesPerSec(&f[20], 44100);
  wfx::SetAvgBytesPerSec(&f[20], 176400);
  wfx::SetBlockAlign(&f[20], 4);
  wfx::SetBitsPerSample(&f[20], 16);
  std::memcpy(&f[36], "data", 4);
  PutLE32(&f[40], frames * 4);
  for (uint32_t i = 0; i < frames; i++) {
    PutLE16(&f[44 + 4 * i], static_cast<uint16_t>(i));
    PutLE16(&f[46 + 4 * i], static_cast<uint16_t>(i));
  }
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<char*>(f.data()), f.size());
  return path;
}

// Receives the recording on the recording thread, keeping the bytes and noting the thread's
// processor time at every write.
class MeasuringStream : public TStream {
 public:
  explicit MeasuringStream(TakeJournal* Journal = nullptr) : fJournal(Journal) {}
  int32_t Read(void*, int32_t) override { return 0; }
  int32_t Seek(int32_t, uint16_t) override { return 0; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const auto* b = static_cast<const uint8_t*>(Buffer);
    if (fJournal) fJournal->WriteAt(static_cast<int64_t>(fData.size()), Buffer, Count);
    fData.insert(fData.end(), b, b + Count);
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    fCpuSeconds = t.tv_sec + t.tv_nsec * 1e-9;
    return Count;
  }
  int64_t Total() const { return static_cast<int64_t>(fData.size()); }
  double CpuSeconds() const { return fCpuSeconds; }
  // Places where the ramp (both channels holding the frame number) breaks.
  int64_t Gaps() const {
    int64_t gaps = 0;
    for (size_t f = 1; f < fData.size() / 4; f++)
      gaps += GetLE16(&fData[4 * f]) != uint16_t(GetLE16(&fData[4 * f - 4]) + 1) ||
              GetLE16(&fData[4 * f + 2]) != GetLE16(&fData[4 * f]);
    return gaps;
  }

 private:
  TakeJournal* fJournal;
  std::vector<uint8_t> fData;
  double fCpuSeconds = 0;
};

void BM_Record10s(benchmark::State& state) {
  std::string ramp;
  if (Virtual()) {
    ramp = WriteRamp();
    setenv("FONORA_AUDIO", "virtual", 1);
    setenv("FONORA_VIRTUAL_INPUT", ("file:" + ramp).c_str(), 1);
    setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  }
  for (auto _ : state) {
    std::unique_ptr<TakeGuard> kept;
    if (state.range(0) == 1) {
      // Every field named: GCC 12 at -O3 takes strings assigned after a default construction
      // for uninitialised (a false positive inside the string library).
      const TakeRecord r{.take = "",
                         .journal = false,
                         .database = "/bench.db",
                         .databaseId = "",
                         .table = "db",
                         .field = "Voice",
                         .key = std::nullopt,
                         .version = "",
                         .values = {},
                         .format = {1, 0, 2, 0, 0x44, 0xac, 0, 0, 0x10, 0xb1, 2, 0, 4, 0, 16, 0},
                         .started = 0,
                         .pid = 0,
                         .host = ""};
      kept = TakeGuard::ForJournal(FonoraCacheDir(), r);
    }
    MeasuringStream out(kept ? kept->Journal() : nullptr);
    std::atomic<bool> limit{false};
    WaveStatistics before = WaveGetStatistics();
    auto start = Clock::now();
    Clock::time_point end;
    {
      TVxRecordingThread t(WAVE_MAPPER, &out);
      t.Format()->Assign(TVxWaveFormat::CreatePCM(44100, 16, 2).get());
      t.Format()->Validate();
      t.SetMaxRecordingTime(10000);
      t.SetOnLimitReached([&](TObject*) {
        end = Clock::now();
        limit = true;
      });
      t.StartRecording();
      if (!CheckSynchronizeUntil([&] { return limit.load(); }, 30000)) {
        state.SkipWithError("the limit was not reached");
        break;
      }
    }
    WaveStatistics after = WaveGetStatistics();
    double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["bytes"] = double(out.Total());
    state.counters["lost"] = double(after.inputBytesDropped - before.inputBytesDropped +
                                    after.hostInputOverflows - before.hostInputOverflows);
    if (Virtual()) state.counters["gaps"] = double(out.Gaps());
    state.counters["cpu_pct"] = 100.0 * out.CpuSeconds() / seconds;
    if (kept) {
      state.counters["syncs"] = double(kept->SyncCount());
      kept->Finish(true);
    }
  }
  if (!ramp.empty()) std::remove(ramp.c_str());
}

void BM_Play10s(benchmark::State& state) {
  if (Virtual()) {
    setenv("FONORA_AUDIO", "virtual", 1);
    setenv("FONORA_VIRTUAL_OUTPUT", "null", 1);
    setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  }
  for (auto _ : state) {
    TMemoryStream source;
    source.SetSize(1764000);  // ten seconds of silence
    source.SetPosition(0);
    std::atomic<int> played{0};
    auto start = Clock::now();
    Clock::time_point end;
    {
      TVxPlayingThread t(WAVE_MAPPER, &source);
      t.SetOnPlayed([&](TObject*) {
        end = Clock::now();
        played++;
      });
      t.Play();
      if (!CheckSynchronizeUntil([&] { return played.load() > 0; }, 30000)) {
        state.SkipWithError("the end was not reported");
        break;
      }
      // Another ending, if there were one, would come within the next buffers' time.
      CheckSynchronizeUntil([&] { return played.load() > 1; }, 500);
    }
    double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
    state.counters["played_events"] = played.load();
    state.counters["deviation_pct"] = 100.0 * (seconds - 10.0) / 10.0;
  }
}

BENCHMARK(BM_Record10s)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Play10s)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace fonora

int main(int argc, char** argv) {
  fonora::StartSyncThread();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fonora::EndSyncThread();
  return 0;
}
