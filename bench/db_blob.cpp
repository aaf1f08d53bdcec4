// SPDX-License-Identifier: MIT
// Storing and reading a large blob through the data-set layer against plain SQLite
// incremental blob I/O on a database with the same settings.
//   bench_db_blob                      (each case runs once; sizes in MB via FONORA_BENCH_MB)
// The replacement cases compare a same-size replacement through the data set with the sqlite3
// shell's UPDATE ... readfile().
// Counters: MB/s, and peak_rss_growth_MB: how far the process's peak resident memory rose
// above its resident size at the start of the case.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "db/DBTables.h"

using fonora::bench::TPeakMemory;

namespace {

using namespace fonora;

// Times writing, reading and replacing one large value in a throwaway SQLite database, once
// through TTable blob streams and once by a direct route. Each case builds a TScratch with the
// timer paused; the read and replace cases then have PlainWrite store the starting row. The timer
// is resumed for the work itself and paused again where memory growth is read. PlainWrite is thus
// both a measured case and the fixture for others, and its SQL relies on the table and field names
// that TScratch creates.
int64_t BlobBytes() {
  const char* mb = std::getenv("FONORA_BENCH_MB");
  // Megabytes are decimal: with the variable unset this gives 200 * 1000 * 1000 = 200,000,000
  // bytes. Text that does not start with a number gives 0.
  return (mb ? std::atoll(mb) : 200) * 1000 * 1000;
}
// Every 1,000,000 bytes is exactly 125 pieces, so the default size takes 25,000 calls and the last
// piece is full.
constexpr int32_t kPiece = 8000;

// Owns a temporary directory with an empty table in it; the destructor deletes the directory and
// everything beside the database. Declare it before any TTable on its path, so that the table is
// destroyed first.
struct TScratch {
  std::string dir, path;
  TScratch() {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/fonora-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
    path = dir + "/bench.db";
    TTable t;
    t.SetDatabaseName(path);
    t.SetTableName("db");
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Info", ftString, 50);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
  }
  ~TScratch() { std::filesystem::remove_all(dir); }
};

// The product is cut to one byte, so index 20 gives 260 - 256 = 4, and the pattern repeats every
// 256 bytes.
std::vector<uint8_t> Piece() {
  std::vector<uint8_t> p(kPiece);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 13);
  return p;
}

// Accepts SQLITE_DONE as well because a finished sqlite3_step answers that instead of SQLITE_OK. A
// failure marks the benchmark as failed but does not leave the calling function.
void Ok(int rc, sqlite3* db, benchmark::State& state) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
}

// Plain SQLite: insert room for the value, then write it with sqlite3_blob_write in pieces,
// in one transaction.
void PlainWrite(const std::string& path, int64_t size, int32_t piece, benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  // Takes the write lock at once, so waiting for another writer happens here, under the busy
  // timeout, and not midway through the value.
  Ok(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db, state);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO db (Name, Voice) VALUES ('plain', ?1)", -1, &st, nullptr);
  // Reserves the full length without a buffer of that size in memory. It must be the final length,
  // since sqlite3_blob_write cannot make a value longer.
  sqlite3_bind_zeroblob64(st, 1, static_cast<sqlite3_uint64>(size));
  Ok(sqlite3_step(st), db, state);
  sqlite3_finalize(st);
  sqlite3_blob* b = nullptr;
  Ok(sqlite3_blob_open(db, "main", "db", "Voice", sqlite3_last_insert_rowid(db), 1, &b), db, state);
  std::vector<uint8_t> p(static_cast<size_t>(piece), 0x5a);
  for (int64_t pos = 0; pos < size; pos += piece) {
    // Shortens the last piece: 200,000,000 bytes in pieces of 262,144 make 762 full writes and one
    // of 246,272. Writing past the reserved length would be an error.
    const int n = static_cast<int>(std::min<int64_t>(piece, size - pos));
    Ok(sqlite3_blob_write(b, p.data(), n, static_cast<int>(pos)), db, state);
  }
  // The blob handle has to be closed before the connection, because sqlite3_close refuses while
  // one is open.
  sqlite3_blob_close(b);
  Ok(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, state);
  sqlite3_close(db);
}

void BM_PostThroughBlobStream(benchmark::State& state) {
  const int64_t size = BlobBytes();
  const auto piece = Piece();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    TTable t;
    t.SetDatabaseName(scratch.path);
    t.SetTableName("db");
    t.Open();
    // Created after Open, so the memory of opening the table belongs to the baseline and not to
    // the growth.
    TPeakMemory mem;
    state.ResumeTiming();
    t.Append();
    t.FieldByName("Name")->SetAsString("stream");
    {
      // The inner block destroys the stream before Post, and keeps that destruction within the
      // timed part.
      auto s = t.CreateBlobStream(t.FieldByName("Voice"), bmWrite);
      for (int64_t pos = 0; pos < size; pos += kPiece)
        s->WriteBuffer(piece.data(), static_cast<int32_t>(std::min<int64_t>(kPiece, size - pos)));
    }
    t.Post();
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    t.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_PlainBlobWrite(benchmark::State& state) {
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    TPeakMemory mem;
    state.ResumeTiming();
    // Opening the connection, switching to WAL and closing are timed here along with the write.
    // The piece size comes from the Arg values at registration.
    PlainWrite(scratch.path, size, static_cast<int32_t>(state.range(0)), state);
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_ReadThroughBlobStream(benchmark::State& state) {
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    PlainWrite(scratch.path, size, 1 << 20, state);
    TTable t;
    t.SetDatabaseName(scratch.path);
    t.SetTableName("db");
    t.Open();
    TPeakMemory mem;
    std::vector<uint8_t> piece(kPiece);
    state.ResumeTiming();
    int64_t total = 0;
    {
      // The table holds a single row, so no navigation is needed after Open. Reading goes on until
      // a call returns nothing, and the total is then checked against the size written.
      auto s = t.CreateBlobStream(t.FieldByName("Voice"), bmRead);
      for (int32_t n; (n = s->Read(piece.data(), kPiece)) > 0;) total += n;
    }
    state.PauseTiming();
    if (total != size) state.SkipWithError("short read");
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    t.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_PlainBlobRead(benchmark::State& state) {
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    PlainWrite(scratch.path, size, 1 << 20, state);
    sqlite3* db = nullptr;
    sqlite3_open(scratch.path.c_str(), &db);
    TPeakMemory mem;
    std::vector<uint8_t> piece(kPiece);
    state.ResumeTiming();
    sqlite3_blob* b = nullptr;
    // The first row inserted into the fresh table has rowid 1; the 0 after it opens the value
    // read-only.
    Ok(sqlite3_blob_open(db, "main", "db", "Voice", 1, 0, &b), db, state);
    const int64_t n = sqlite3_blob_bytes(b);
    for (int64_t pos = 0; pos < n; pos += kPiece)
      Ok(sqlite3_blob_read(b, piece.data(), static_cast<int>(std::min<int64_t>(kPiece, n - pos)),
                           static_cast<int>(pos)),
         db, state);
    sqlite3_blob_close(b);
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// A file of Size bytes of varied content beside the database.
std::string ValueFile(const TScratch& Scratch, int64_t Size) {
  // Lies in the scratch directory, so it is removed along with the database.
  const std::string file = Scratch.dir + "/take.bin";
  std::ofstream out(file, std::ios::binary);
  const auto piece = Piece();
  for (int64_t pos = 0; pos < Size; pos += kPiece)
    out.write(reinterpret_cast<const char*>(piece.data()), std::min<int64_t>(kPiece, Size - pos));
  return file;
}

// Replacing a value by one of the same size, as `fonora db import` does: the file read in
// pieces into the field of a record that holds a value already, then posted.
void BM_ReplaceSameSizeThroughBlobStream(benchmark::State& state) {
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    PlainWrite(scratch.path, size, 1 << 20, state);
    const std::string file = ValueFile(scratch, size);
    TPeakMemory mem;
    std::vector<char> piece(kPiece);
    state.ResumeTiming();
    // Opening the table is inside the timed part, as it also is for the shell, which opens the
    // database itself.
    TTable t;
    t.SetDatabaseName(scratch.path);
    t.SetTableName("db");
    t.Open();
    t.Edit();
    {
      std::ifstream in(file, std::ios::binary);
      auto s = t.CreateBlobStream(t.FieldByName("Voice"), bmWrite);
      // A read that meets the end of the file fails yet may have delivered bytes, which gcount
      // reveals. A 20,000-byte file would give 8000, 8000, then 4000 from a failed read; the next
      // read delivers 0 and ends the loop.
      while (in.read(piece.data(), kPiece) || in.gcount() > 0)
        s->WriteBuffer(piece.data(), static_cast<int32_t>(in.gcount()));
    }
    t.Post();
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    t.Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// The same replacement by the sqlite3 shell: UPDATE ... readfile() (same database, so the
// same journal mode).
void BM_ReplaceSameSizeSqliteShell(benchmark::State& state) {
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    TScratch scratch;
    PlainWrite(scratch.path, size, 1 << 20, state);
    const std::string file = ValueFile(scratch, size);
    // Single quotes guard the path from the command shell; the double quotes pass the whole UPDATE
    // as one argument, inside which single quotes delimit the SQL string.
    const std::string cmd = "sqlite3 '" + scratch.path + "' \"UPDATE db SET Voice = readfile('" +
                            file + "') WHERE rowid = 1\"";
    state.ResumeTiming();
    // The time includes starting the child process. Its memory is not this process's, so this case
    // sets no memory counter.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("the sqlite3 shell failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

BENCHMARK(BM_PostThroughBlobStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReplaceSameSizeThroughBlobStream)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Real time matters here: the work is done in a child process, whose processor time would not show
// in this one's.
BENCHMARK(BM_ReplaceSameSizeSqliteShell)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// Runs twice, with pieces of 8000 bytes, as the stream cases use, and of 262,144 bytes.
BENCHMARK(BM_PlainBlobWrite)
    ->Arg(kPiece)
    ->Arg(256 * 1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ReadThroughBlobStream)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlobRead)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
