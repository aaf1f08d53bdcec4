// SPDX-License-Identifier: MIT
// Storing and reading a large blob through the data-set layer on PostgreSQL against the plain
// libpq ways of storing and reading the same bytes on the same server, in the same run.
//   scripts/with-postgres build/release/bench/bench_db_postgres   (sizes in MB: FONORA_BENCH_MB)
// bench_db_blob gives the same cases on SQLite. Counters: MB/s, and peak_rss_growth_MB: how far
// the process's peak resident memory rose above its resident size at the start of the case.
// BM_PgReadTurns reads one value in turns through the blob stream and with plain lo_read in
// 8000-byte pieces and reports the median ratio of their speeds (stream_to_lo_read), the
// figure to compare on a busy machine:
//   scripts/with-postgres build/release/bench/bench_db_postgres --benchmark_filter=ReadTurns
// The bytes are pseudo-random, as sound is: a value the server could compress would flatter
// the bytea cases.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <libpq/libpq-fs.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchKit.h"
#include "db/DBTables.h"

using fonora::bench::TPeakMemory;

namespace {

using namespace fonora;

int64_t BlobBytes() {
  const char* mb = std::getenv("FONORA_BENCH_MB");
  return (mb ? std::atoll(mb) : 200) * 1000 * 1000;
}
constexpr int32_t kPiece = 8000;

// 1 MB of pseudo-random bytes, repeated.
const std::vector<char>& Noise() {
  static const std::vector<char> n = [] {
    std::vector<char> v(1 << 20);
    std::mt19937 g(42);
    for (auto& c : v) c = static_cast<char>(g());
    return v;
  }();
  return n;
}
const char* NoiseAt(int64_t pos) { return Noise().data() + (pos % (Noise().size() - kPiece)); }

std::string Server() {
  const char* s = std::getenv("FONORA_TEST_PG");
  return s ? s : "";
}

PGconn* Connect() { return PQconnectdb(Server().c_str()); }

bool Ok(PGconn* c, PGresult* r, benchmark::State& state) {
  const auto st = PQresultStatus(r);
  const bool ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_COPY_IN;
  if (!ok) state.SkipWithError(PQerrorMessage(c));
  PQclear(r);
  return ok;
}

// A fresh demo table (and one with a bytea column for the plain bytea cases); large objects
// of earlier cases are removed, so that every case starts from the same server.
void Fresh(benchmark::State& state) {
  PGconn* c = Connect();
  Ok(c,
     PQexec(c,
            "SET client_min_messages = warning; DROP TABLE IF EXISTS db, plain; "
            "SELECT lo_unlink(oid) FROM pg_largeobject_metadata; "
            "CREATE TABLE plain (id bigserial PRIMARY KEY, v bytea); "
            "ALTER TABLE plain ALTER v SET STORAGE EXTERNAL"),
     state);
  Ok(c, PQexec(c, "VACUUM pg_largeobject"), state);
  PQfinish(c);
  TTable t;
  t.SetDatabaseName(Server());
  t.SetTableName("db");
  t.FieldDefs().Add("Name", ftString, 100);
  t.FieldDefs().Add("Info", ftString, 50);
  t.FieldDefs().Add("Voice", ftBlob);
  t.CreateTable();
}

bool NeedServer(benchmark::State& state) {
  if (!Server().empty()) return true;
  state.SkipWithError("no server: run through scripts/with-postgres");
  return false;
}

void BM_PgPostThroughBlobStream(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  char dir[] = "/tmp/fonora-bench-XXXXXX";
  ::setenv("XDG_CACHE_HOME", ::mkdtemp(dir), 1);
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    TTable t;
    t.SetDatabaseName(Server());
    t.SetTableName("db");
    t.Open();
    TPeakMemory mem;
    state.ResumeTiming();
    t.Append();
    t.FieldByName("Name")->SetAsString("stream");
    {
      auto s = t.CreateBlobStream(t.FieldByName("Voice"), bmWrite);
      for (int64_t pos = 0; pos < size; pos += kPiece)
        s->WriteBuffer(NoiseAt(pos), static_cast<int32_t>(std::min<int64_t>(kPiece, size - pos)));
    }
    t.Post();
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    t.Close();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.SetBytesProcessed(state.iterations() * size);
}

// Plain libpq: a large object written with lo_write in pieces of state.range(0) bytes and
// its oid inserted, in one transaction. Answers the oid (InvalidOid when a step failed).
Oid PlainLoWrite(PGconn* c, int64_t size, int32_t piece, benchmark::State& state) {
  if (!Ok(c, PQexec(c, "BEGIN"), state)) return InvalidOid;
  const Oid oid = lo_creat(c, INV_READ | INV_WRITE);
  const int fd = lo_open(c, oid, INV_WRITE);
  std::vector<char> buf(static_cast<size_t>(piece));
  for (int64_t pos = 0; pos < size; pos += piece) {
    const auto n = static_cast<size_t>(std::min<int64_t>(piece, size - pos));
    for (size_t k = 0; k < n; k += kPiece)
      std::memcpy(buf.data() + k, NoiseAt(pos + static_cast<int64_t>(k)),
                  std::min<size_t>(kPiece, n - k));
    if (lo_write(c, fd, buf.data(), n) != static_cast<int>(n)) {
      state.SkipWithError(PQerrorMessage(c));
      return InvalidOid;
    }
  }
  lo_close(c, fd);
  const std::string sql =
      "INSERT INTO db (\"Name\", \"Voice\") VALUES ('plain', " + std::to_string(oid) + ")";
  const bool inserted = Ok(c, PQexec(c, sql.c_str()), state);
  const bool committed = Ok(c, PQexec(c, "COMMIT"), state);
  return inserted && committed ? oid : InvalidOid;
}

void BM_PgPlainLargeObjectWrite(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    PGconn* c = Connect();
    TPeakMemory mem;
    state.ResumeTiming();
    PlainLoWrite(c, size, static_cast<int32_t>(state.range(0)), state);
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    PQfinish(c);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Plain libpq: the whole value as one binary bytea parameter of an INSERT.
void BM_PgPlainByteaInsert(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    PGconn* c = Connect();
    TPeakMemory mem;
    state.ResumeTiming();
    std::vector<char> v(static_cast<size_t>(size));
    for (int64_t pos = 0; pos < size; pos += kPiece)
      std::memcpy(v.data() + pos, NoiseAt(pos),
                  static_cast<size_t>(std::min<int64_t>(kPiece, size - pos)));
    const char* values[] = {v.data()};
    const int lengths[] = {static_cast<int>(size)};
    const int formats[] = {1};
    Ok(c,
       PQexecParams(c, "INSERT INTO plain (v) VALUES ($1)", 1, nullptr, values, lengths, formats,
                    0),
       state);
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    PQfinish(c);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Plain libpq: one bytea row streamed through COPY ... FROM STDIN (BINARY) in pieces.
void BM_PgPlainByteaCopy(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    PGconn* c = Connect();
    TPeakMemory mem;
    state.ResumeTiming();
    Ok(c, PQexec(c, "COPY plain (v) FROM STDIN (FORMAT binary)"), state);
    auto be16 = [](uint16_t x) { return std::string{char(x >> 8), char(x)}; };
    auto be32 = [](uint32_t x) {
      return std::string{char(x >> 24), char(x >> 16), char(x >> 8), char(x)};
    };
    std::string head("PGCOPY\n\377\r\n\0", 11);
    head += be32(0) + be32(0) + be16(1) + be32(static_cast<uint32_t>(size));
    PQputCopyData(c, head.data(), static_cast<int>(head.size()));
    for (int64_t pos = 0; pos < size; pos += 256 * 1024) {
      std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(256 * 1024, size - pos)));
      for (size_t k = 0; k < buf.size(); k += kPiece)
        std::memcpy(buf.data() + k, NoiseAt(pos + static_cast<int64_t>(k)),
                    std::min<size_t>(kPiece, buf.size() - k));
      PQputCopyData(c, buf.data(), static_cast<int>(buf.size()));
    }
    const std::string tail = be16(0xffff);
    PQputCopyData(c, tail.data(), 2);
    PQputCopyEnd(c, nullptr);
    Ok(c, PQgetResult(c), state);
    state.PauseTiming();
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    PQfinish(c);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void BM_PgReadThroughBlobStream(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    PGconn* c = Connect();
    PlainLoWrite(c, size, 1 << 20, state);
    PQfinish(c);
    TTable t;
    t.SetDatabaseName(Server());
    t.SetTableName("db");
    t.Open();
    TPeakMemory mem;
    std::vector<char> piece(kPiece);
    state.ResumeTiming();
    int64_t total = 0;
    {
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

// Plain libpq: lo_read in pieces of state.range(0) bytes inside one transaction.
void BM_PgPlainLargeObjectRead(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  const auto piece = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Fresh(state);
    PGconn* c = Connect();
    const Oid oid = PlainLoWrite(c, size, 1 << 20, state);
    TPeakMemory mem;
    std::vector<char> buf(piece);
    state.ResumeTiming();
    Ok(c, PQexec(c, "BEGIN"), state);
    const int fd = lo_open(c, oid, INV_READ);
    int64_t total = 0;
    for (int n; (n = lo_read(c, fd, buf.data(), piece)) > 0;) total += n;
    lo_close(c, fd);
    Ok(c, PQexec(c, "COMMIT"), state);
    state.PauseTiming();
    if (total != size) state.SkipWithError("short read");
    state.counters["peak_rss_growth_MB"] = mem.GrowthMB();
    PQfinish(c);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Seconds that Work takes.
template <class F>
double Seconds(F&& Work) {
  const auto t0 = std::chrono::steady_clock::now();
  Work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Processor seconds (user and system) that the process Pid has used so far; 0 when it cannot
// be read (a server of another user).
double CpuSeconds(int Pid) {
  std::ifstream in("/proc/" + std::to_string(Pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  double ticks = 0;
  for (int i = 3; fields >> f && i <= 15; ++i)
    if (i >= 14) ticks += std::stod(f);  // utime, stime
  return ticks / double(::sysconf(_SC_CLK_TCK));
}
double OwnCpuSeconds() {
  timespec t;
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One value read in turns (the order swapped every turn) through the blob stream in 8000-byte
// reads, as the playing side asks for it, and with plain lo_read in 8000-byte pieces.
// stream_to_lo_read is the median ratio of their speeds by the clock; stream_to_lo_read_cpu the
// same by the processor time of this process and of the server process serving each side (the
// steadier figure when other work keeps the machine busy: a server process that needs the
// processor longer per request waits longer for it, which hurts larger pieces).
void BM_PgReadTurns(benchmark::State& state) {
  if (!NeedServer(state)) return;
  const int64_t size = BlobBytes();
  Fresh(state);
  PGconn* c = Connect();
  const Oid oid = PlainLoWrite(c, size, 1 << 20, state);
  TTable t;
  t.SetDatabaseName(Server());
  t.SetTableName("db");
  t.Open();
  // The server process serving the table: the one client besides the plain connection.
  PGresult* r =
      PQexec(c,
             "SELECT pid FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> "
             "pg_backend_pid()");
  const int tablePid = PQntuples(r) == 1 ? std::atoi(PQgetvalue(r, 0, 0)) : 0;
  PQclear(r);
  const int plainPid = PQbackendPID(c);
  std::vector<char> buf(kPiece);
  bool ok = true;
  auto plain = [&] {
    Ok(c, PQexec(c, "BEGIN"), state);
    const int fd = lo_open(c, oid, INV_READ);
    int64_t total = 0;
    for (int n; (n = lo_read(c, fd, buf.data(), kPiece)) > 0;) total += n;
    lo_close(c, fd);
    Ok(c, PQexec(c, "COMMIT"), state);
    ok = ok && total == size;
  };
  auto stream = [&] {
    auto s = t.CreateBlobStream(t.FieldByName("Voice"), bmRead);
    int64_t total = 0;
    for (int32_t n; (n = s->Read(buf.data(), kPiece)) > 0;) total += n;
    ok = ok && total == size;
  };
  // Processor seconds of this process and of the server process Pid while Work runs.
  auto cpu = [&](auto&& Work, int Pid) {
    const double own = OwnCpuSeconds(), server = CpuSeconds(Pid);
    Work();
    return OwnCpuSeconds() - own + CpuSeconds(Pid) - server;
  };
  std::vector<double> plainS, streamS, ratio, cpuRatio;
  int turn = 0;
  for (auto _ : state) {
    double p, w, pc = 0, wc = 0;
    auto runPlain = [&] { p = Seconds([&] { pc = cpu(plain, plainPid); }); };
    auto runStream = [&] { w = Seconds([&] { wc = cpu(stream, tablePid); }); };
    if (turn++ % 2) {
      runStream();
      runPlain();
    } else {
      runPlain();
      runStream();
    }
    plainS.push_back(p);
    streamS.push_back(w);
    ratio.push_back(p / w);
    if (pc > 0 && wc > 0) cpuRatio.push_back(pc / wc);
  }
  PQfinish(c);
  if (!ok) state.SkipWithError("short read");
  state.counters["lo_read_MBps"] = size / 1e6 / Median(plainS);
  state.counters["stream_MBps"] = size / 1e6 / Median(streamS);
  state.counters["stream_to_lo_read"] = Median(ratio);
  state.counters["stream_to_lo_read_cpu"] = Median(cpuRatio);
}

#define FONORA_ONCE Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_PgPostThroughBlobStream)->FONORA_ONCE;
BENCHMARK(BM_PgPlainLargeObjectWrite)->Arg(kPiece)->Arg(1 << 20)->FONORA_ONCE;
BENCHMARK(BM_PgPlainByteaInsert)->FONORA_ONCE;
BENCHMARK(BM_PgPlainByteaCopy)->FONORA_ONCE;
BENCHMARK(BM_PgReadThroughBlobStream)->FONORA_ONCE;
BENCHMARK(BM_PgPlainLargeObjectRead)->Arg(kPiece)->Arg(1 << 20)->FONORA_ONCE;
BENCHMARK(BM_PgReadTurns)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
