// SPDX-License-Identifier: MIT
// The recording component's costs: storing a finished recording into the database (the post)
// against writing the same bytes with a plain sqlite3_blob_write loop, and how long
// StartRecording and Play take to get the device going.
//   bench_component_store      (seconds of sound via FONORA_BENCH_SECONDS, default 600)
// Storing: 44.1 kHz 16-bit stereo PCM, collected in a temporary file at fast pace. Counters:
// MB/s, and peak_rss_growth_MB: how far peak resident memory rose during the post.
// Latencies run on the virtual backend at real-time pace: start_ms is the time StartRecording
// (device opened, buffers queued, input started) or Play (device opened, first buffers queued)
// takes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchKit.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "platform/sys/Thread.h"
#include "threads/TVxVCLSyncThread.h"

using fonora::bench::TPeakMemory;

namespace {

using namespace fonora;

int32_t Seconds() {
  const char* s = std::getenv("FONORA_BENCH_SECONDS");
  return s ? std::atoi(s) : 600;
}
constexpr int32_t kPiece = 8000;

// A database with the demo table and one record, the virtual backend, and the component bound
// to the record's Voice.
struct TScratch {
  std::string dir, path;
  TComponent root;
  TTable* table;
  TVxFonora* fonora;
  explicit TScratch(const char* Pace) {
    char tmpl[] = "/tmp/fonora-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    ::setenv("FONORA_AUDIO", "virtual", 1);
    ::setenv("FONORA_VIRTUAL_INPUT", "tone:440", 1);
    ::setenv("FONORA_VIRTUAL_OUTPUT", "null", 1);
    ::setenv("FONORA_VIRTUAL_PACE", Pace, 1);
    path = dir + "/bench.db";
    {
      TTable t;
      t.SetDatabaseName(path);
      t.SetTableName(kDemoTableName);
      CreateDemoTable(t);
      t.Open();
      t.Append();
      t.FieldByName("Name")->SetAsString("bench");
      t.Post();
    }
    table = new TTable(&root);
    table->SetDatabaseName(path);
    table->SetTableName(kDemoTableName);
    auto* source = new TDataSource(&root);
    source->SetDataSet(table);
    fonora = new TVxFonora(&root);
    fonora->SetDataSource(source);
    fonora->SetDataField(kDemoVoiceField);
    table->Open();
    fonora->InputFormat()->SetFrequency(pcm44100Hz);
    fonora->InputFormat()->SetChannels(pcmStereo);
    fonora->InputFormat()->SetBitsPerSample(pcm16bit);
    fonora->OutputFormat()->WaveFormat()->Assign(fonora->InputFormat()->WaveFormat());
  }
  ~TScratch() {
    while (root.ComponentCount() > 0) delete root.Components(root.ComponentCount() - 1);
    std::filesystem::remove_all(dir);
  }
  // Records Ms milliseconds into a temporary file and stops.
  bool Record(int32_t Ms) {
    fonora->SetRecordingType(rtTemporaryFile);
    fonora->SetMaxRecordingTime(Ms);
    std::atomic<bool> reached{false};
    fonora->SetOnRecorded([&](TObject*) { reached = true; });
    if (!fonora->StartRecording()) return false;
    const bool ok = CheckSynchronizeUntil([&] { return reached.load(); }, 3600 * 1000);
    fonora->Stop();
    fonora->SetOnRecorded(nullptr);
    return ok;
  }
};

void BM_StoreRecording(benchmark::State& state) {
  TVxSyncThreadScope delivery;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TScratch s("fast");
    if (!s.Record(Seconds() * 1000)) state.SkipWithError("recording did not end");
    TPeakMemory mem;
    state.ResumeTiming();
    s.table->Post();
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    bytes = static_cast<TBlobField*>(s.table->FieldByName(kDemoVoiceField))->BlobSize();
    state.ResumeTiming();
  }
  state.counters["stored_MB"] = bytes / 1e6;
  state.SetBytesProcessed(state.iterations() * bytes);
}

// The same number of bytes through plain SQLite incremental blob I/O in 8000-byte pieces, in
// one transaction, on a database with the same settings.
void BM_PlainBlobWrite(benchmark::State& state) {
  // 44 bytes of header and 176 bytes per millisecond, as the component's recording holds.
  const int64_t size = 44 + int64_t(176) * ((int64_t(Seconds()) * 176400 + 175) / 176);
  for (auto _ : state) {
    state.PauseTiming();
    TScratch s("fast");
    TPeakMemory mem;
    std::vector<uint8_t> p(kPiece, 0x5a);
    sqlite3* db = nullptr;
    sqlite3_open(s.path.c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "UPDATE db SET Voice = ?1 WHERE rowid = 1", -1, &st, nullptr);
    sqlite3_bind_zeroblob64(st, 1, static_cast<sqlite3_uint64>(size));
    sqlite3_step(st);
    sqlite3_finalize(st);
    sqlite3_blob* b = nullptr;
    if (sqlite3_blob_open(db, "main", "db", "Voice", 1, 1, &b) != SQLITE_OK)
      state.SkipWithError(sqlite3_errmsg(db));
    for (int64_t pos = 0; b && pos < size; pos += kPiece)
      sqlite3_blob_write(b, p.data(), static_cast<int>(std::min<int64_t>(kPiece, size - pos)),
                         static_cast<int>(pos));
    sqlite3_blob_close(b);
    if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      state.SkipWithError(sqlite3_errmsg(db));
    state.PauseTiming();
    sqlite3_close(db);
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    state.ResumeTiming();
  }
  state.counters["stored_MB"] = size / 1e6;
  state.SetBytesProcessed(state.iterations() * size);
}

double Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void BM_StartRecordingLatency(benchmark::State& state) {
  TVxSyncThreadScope delivery;
  TScratch s("realtime");
  s.fonora->SetRecordingType(rtMemory);
  s.fonora->SetMaxRecordingTime(0);
  double worst = 0, total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = s.fonora->StartRecording();
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    state.PauseTiming();
    if (!ok) state.SkipWithError("StartRecording refused");
    worst = std::max(worst, ms);
    total += ms;
    s.fonora->Stop();
    s.table->Cancel();
    state.ResumeTiming();
  }
  state.counters["start_ms_mean"] = total / state.iterations();
  state.counters["start_ms_worst"] = worst;
}

void BM_PlayLatency(benchmark::State& state) {
  TVxSyncThreadScope delivery;
  TScratch s("fast");
  s.Record(3000);
  s.table->Post();
  ::setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  double worst = 0, total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const bool ok = s.fonora->Play();
    const double ms = Ms(std::chrono::steady_clock::now() - t0);
    state.PauseTiming();
    if (!ok) state.SkipWithError("Play refused");
    worst = std::max(worst, ms);
    total += ms;
    s.fonora->Stop();
    state.ResumeTiming();
  }
  state.counters["start_ms_mean"] = total / state.iterations();
  state.counters["start_ms_worst"] = worst;
}

// From each device buffer's fill time to its bytes in the WAVE file: the virtual input fills
// buffers at exactly real time, so buffer k is full BufferTime/8 x k after the start; its bytes
// have reached the chain (no thread stage, a temporary file) when the file has grown past them.
void BM_BufferToChainLatency(benchmark::State& state) {
  TVxSyncThreadScope delivery;
  TScratch s("realtime");
  s.fonora->SetRecordingType(rtTemporaryFile);
  s.fonora->SetMultithreaded(false);
  s.fonora->SetBufferSizeMS(999);  // buffer time 1 s: eight buffers of 125 ms
  s.fonora->SetMaxRecordingTime(0);
  const std::string file = s.fonora->TemporaryFile();
  const int64_t bufferBytes = 176400 / 8;
  double worst = 0, total = 0, first = 0;
  int count = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!s.fonora->StartRecording()) state.SkipWithError("StartRecording refused");
    const auto started = std::chrono::steady_clock::now();
    for (int k = 1; k <= 24; ++k) {
      const auto due = started + std::chrono::microseconds(125000 * k);
      // Written whole by the WAVE writer, less what its own buffer may still hold.
      const int64_t needed = 44 + bufferBytes * k - 16384;
      while (std::filesystem::file_size(file) < uint64_t(needed))
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      const double ms = Ms(std::chrono::steady_clock::now() - due);
      if (k == 1) first = Ms(std::chrono::steady_clock::now() - t0);
      worst = std::max(worst, ms);
      total += ms;
      ++count;
    }
    state.PauseTiming();
    s.fonora->Stop();
    s.table->Cancel();
    state.ResumeTiming();
  }
  state.counters["latency_ms_mean"] = total / count;
  state.counters["latency_ms_worst"] = worst;
  state.counters["first_buffer_ms"] = first;
}

BENCHMARK(BM_StoreRecording)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlobWrite)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StartRecordingLatency)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BufferToChainLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlayLatency)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
