// SPDX-License-Identifier: MIT
// Streams decoupled by a FIFO and a copy thread.
#include <gtest/gtest.h>

#include <cerrno>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "threads/TVxThreadStream.h"
#include "threads/ThreadsTestKit.h"

namespace fonora {
namespace {

using testing_streams::Pattern;
using testing_streams::ScriptedStream;
using testing_streams::WaitUntil;

int32_t ReadInto(TVxStream& s, std::vector<uint8_t>& out, int32_t n) {
  std::vector<uint8_t> buf(static_cast<size_t>(n));
  int32_t got = s.Read(MakeMemBlockAt(buf.data(), n));
  if (got > 0) out.insert(out.end(), buf.begin(), buf.begin() + got);
  return got;
}

int32_t WriteBytes(TVxStream& s, const std::vector<uint8_t>& v, size_t from = 0,
                   size_t n = SIZE_MAX) {
  n = std::min(n, v.size() - from);
  return s.Write(MakeMemBlockAt(v.data() + from, static_cast<int32_t>(n)));
}

TEST(VxThreadStream, ReadingSideReadsAheadAndReportsTheEndAgainAndAgain) {
  struct Case {
    size_t source;
    int32_t capacity, request;
  } cases[] = {{10, 4, 16}, {0, 4, 16}, {10, 1, 3}, {4096, 100, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.source << " bytes, capacity " << c.capacity);
    ScriptedStream inner(Pattern(c.source));
    auto ts = TVxThreadStream::CreateReader(&inner, c.capacity);
    std::vector<uint8_t> got;
    int32_t n;
    while ((n = ReadInto(*ts, got, c.request)) == c.request) {
    }
    EXPECT_EQ(static_cast<size_t>(n), c.source % static_cast<size_t>(c.request));
    EXPECT_EQ(got, Pattern(c.source));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadInto(*ts, got, c.request), 0);
  }
}

TEST(VxThreadStream, WritingSideDeliversEverythingInOrder) {
  ScriptedStream inner;
  auto data = Pattern(10);
  {
    auto ts = TVxThreadStream::CreateWriter(&inner, 4);
    EXPECT_EQ(WriteBytes(*ts, data), 10);
    EXPECT_TRUE(WaitUntil([&] { return inner.SinkSize() == 10; }));
  }
  EXPECT_EQ(inner.Sink(), data);
}

TEST(VxThreadStream, InterfaceOfBothSides) {
  ScriptedStream inner(Pattern(100));
  auto reader = TVxThreadStream::CreateReader(&inner, 8);
  auto writer = TVxThreadStream::CreateWriter(&inner, 8);
  for (TVxThreadStream* ts : {reader.get(), writer.get()}) {
    EXPECT_EQ(ts->GetPosition(), -1);
    EXPECT_FALSE(ts->Seek(SeekRequestBeginning(0)));
    EXPECT_EQ(ts->GetSize(), -1);
    int before = inner.FormatCalls;
    EXPECT_EQ(ts->GetFormat(), nullptr);
    EXPECT_EQ(inner.FormatCalls, before + 1) << "the inner stream answers";
    EXPECT_EQ(ts->Stream(), &inner);
  }
  uint8_t b[4];
  EXPECT_EQ(reader->Write(MakeMemBlockAt(b, 4)), -1) << "only the side it was made for";
  EXPECT_EQ(writer->Read(MakeMemBlockAt(b, 4)), -1);
  EXPECT_THROW(TVxThreadStream::CreateWriter(&inner, 0), Exception);
  EXPECT_THROW(TVxThreadStream::CreateReader(nullptr, 8), Exception);
}

TEST(VxThreadStream, EmptyRequestsReturnAtOnceEvenWhenTheOtherSideIsStuck) {
  HANDLE release = CreateEventA(nullptr, 1, 0, nullptr);
  ScriptedStream inner(Pattern(100));
  inner.BeforeRead = inner.BeforeWrite = [&] { WaitForSingleObject(release, INFINITE); };
  auto reader = TVxThreadStream::CreateReader(&inner, 4);
  auto writer = TVxThreadStream::CreateWriter(&inner, 4);
  uint8_t b[4] = {};
  ASSERT_EQ(writer->Write(MakeMemBlockAt(b, 4)), 4);  // the copy thread is stuck with it
  EXPECT_EQ(writer->Read(MakeMemBlockAt(b, 0)), -1);
  EXPECT_EQ(writer->Write(MakeMemBlockAt(b, 0)), 0);
  EXPECT_EQ(reader->Read(MakeMemBlockAt(b, 0)), 0);
  SetEvent(release);
  reader.reset();
  writer.reset();
  CloseHandle(release);
}

TEST(VxThreadStream, WriteNeverWaitsWhileTheFifoHasRoom) {
  // The copy thread is stuck in the inner stream with the first bytes; later writes that fit
  // must still return.
  HANDLE release = CreateEventA(nullptr, 1, 0, nullptr);
  HANDLE written = CreateEventA(nullptr, 1, 0, nullptr);
  ScriptedStream inner;
  inner.BeforeWrite = [&] { WaitForSingleObject(release, INFINITE); };
  auto data = Pattern(100);
  auto ts = TVxThreadStream::CreateWriter(&inner, 100);
  std::thread producer([&] {
    for (size_t at : {0, 30, 60})
      EXPECT_EQ(WriteBytes(*ts, data, at, at == 60 ? 40 : 30), at == 60 ? 40 : 30);
    SetEvent(written);
  });
  EXPECT_EQ(WaitForSingleObject(written, 10000), WAIT_OBJECT_0);
  SetEvent(release);
  producer.join();
  ts.reset();
  EXPECT_EQ(inner.Sink(), data);
  CloseHandle(release);
  CloseHandle(written);
}

TEST(VxThreadStream, DestroyingTheReadingSideLeavesTheInnerStreamAlone) {
  ScriptedStream inner(Pattern(1000));
  {
    auto ts = TVxThreadStream::CreateReader(&inner, 64);
    std::vector<uint8_t> got;
    ASSERT_EQ(ReadInto(*ts, got, 10), 10);
  }  // read-ahead bytes are dropped with the FIFO
  std::vector<uint8_t> rest;
  EXPECT_GT(ReadInto(inner, rest, 2000), 0) << "still usable";
}

TEST(VxThreadStream, WritingSideDrainsBeforeItEnds) {
  // The copy thread is held inside its first transfer until the stop request has been given,
  // so that the stop request and more data meet: the data must still arrive.
  ScriptedStream inner;
  auto data = Pattern(3000);
  HANDLE entered = CreateEventA(nullptr, 1, 0, nullptr);
  std::atomic<TVxStreamCopyThread*> copier{nullptr};
  std::atomic<bool> first{true};
  inner.BeforeWrite = [&] {
    if (!first.exchange(false)) return;
    SetEvent(entered);
    WaitUntil([&] { return copier.load() && copier.load()->Terminated(); });
  };
  auto ts = TVxThreadStream::CreateWriter(&inner, 4096);
  copier = ts->Thread();
  ASSERT_EQ(WriteBytes(*ts, data, 0, 1000), 1000);
  ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(WriteBytes(*ts, data, 1000), 2000);
  ts.reset();
  EXPECT_EQ(inner.Sink(), data);
  CloseHandle(entered);
}

// A refused write is not retried for ever: the bytes it held never arrive, so the writer hears
// of it (the next Write and Finish fail, LastError telling the inner stream's reason), and the
// copy thread stops calling the inner stream.
TEST(VxThreadStream, WritingSideFailsWhenTheInnerStreamRefusesBytes) {
  struct Case {
    const char* name;
    bool refuseAtOnce;  // false: the refusal comes only while finishing
  } cases[] = {{"while recording", true}, {"in the final drain", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedStream inner;
    inner.FailError = ENOSPC;
    inner.Fail = c.refuseAtOnce;
    auto data = Pattern(10);
    // Outlive the branch below: the inner stream's hook still runs while finishing.
    std::atomic<bool> first{true}, entered{false}, released{false};
    auto ts = TVxThreadStream::CreateWriter(&inner, 16);
    if (c.refuseAtOnce) {
      // The copy thread is held until the bytes are in the FIFO: a Write that finds the
      // failure already reported answers -1 at once, which is the next case, not this one.
      inner.BeforeWrite = [&] { WaitUntil([&] { return released.load(); }); };
      ASSERT_EQ(WriteBytes(*ts, data), 10);  // into the FIFO
      released = true;
      ASSERT_TRUE(WaitUntil([&] { return ts->Thread()->Failed(); }));
      EXPECT_EQ(WriteBytes(*ts, data), -1);
      EXPECT_EQ(ts->LastError(), ENOSPC);
      const int writes = inner.Writes;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(inner.Writes, writes) << "no retry loop";
    } else {
      // Held back in the FIFO until the stop: the copy thread is kept busy by a first write.
      inner.BeforeWrite = [&] {
        if (first.exchange(false)) {
          entered = true;
          WaitUntil([&] { return ts->Thread()->Terminated(); });
        } else {
          inner.Fail = true;
        }
      };
      ASSERT_EQ(WriteBytes(*ts, data, 0, 4), 4);
      ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
      ASSERT_EQ(WriteBytes(*ts, data, 4), 6);
    }
    EXPECT_FALSE(ts->Finish());
    EXPECT_EQ(ts->LastError(), ENOSPC);
  }
}

TEST(VxThreadStream, FinishAnswersTrueOnceEverythingArrived) {
  ScriptedStream inner;
  auto data = Pattern(100);
  auto ts = TVxThreadStream::CreateWriter(&inner, 8);
  ASSERT_EQ(WriteBytes(*ts, data), 100);
  EXPECT_TRUE(ts->Finish());
  EXPECT_EQ(inner.Sink(), data);
  EXPECT_TRUE(ts->Finish()) << "a second call changes nothing";
}

// A failing read is not the end of the data: the reader gets -1 once the bytes read before it
// are taken.
TEST(VxThreadStream, ReadingSideReportsAFailingInnerStream) {
  ScriptedStream inner(Pattern(10));
  inner.Fail = true;
  inner.FailError = EIO;
  auto ts = TVxThreadStream::CreateReader(&inner, 16);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadInto(*ts, got, 8), -1);
  EXPECT_EQ(ts->LastError(), EIO);
  EXPECT_FALSE(ts->Finish());
}

TEST(VxThreadStream, ACopyThreadEndedByAnExceptionFailsTheCallerInsteadOfHangingIt) {
  ScriptedStream inner(Pattern(100));
  inner.BeforeRead = inner.BeforeWrite = [] { throw Exception("codec failure"); };
  auto data = Pattern(100);
  auto writer = TVxThreadStream::CreateWriter(&inner, 4);
  EXPECT_EQ(WriteBytes(*writer, data), -1);  // more than fits: would wait for ever
  EXPECT_EQ(WriteBytes(*writer, data, 0, 1), -1);
  auto reader = TVxThreadStream::CreateReader(&inner, 4);
  std::vector<uint8_t> got;
  EXPECT_EQ(ReadInto(*reader, got, 10), -1);
  EXPECT_EQ(ReadInto(*reader, got, 10), -1);

  // Bytes read ahead before the failure are still handed out.
  ScriptedStream partly(Pattern(10));
  std::atomic<int> calls{0};
  partly.BeforeRead = [&] {
    if (calls++ > 0) throw Exception("codec failure");
  };
  auto reader2 = TVxThreadStream::CreateReader(&partly, 64);
  got.clear();
  EXPECT_EQ(ReadInto(*reader2, got, 100), 10);
  EXPECT_EQ(got, Pattern(10));
  EXPECT_EQ(ReadInto(*reader2, got, 100), -1);

  for (TVxThreadStream* ts : {writer.get(), reader.get(), reader2.get()}) {
    EXPECT_TRUE(ts->Thread()->Failed());
    ts->Thread()->WaitFor();
    EXPECT_NE(ts->Thread()->FatalException(), nullptr);
  }
}

// The read-ahead hands over a piece at a time (the reader's request, at most half the FIFO):
// the reader gets its bytes while the copy thread still waits for the next piece of a slow
// inner stream, rather than once the whole FIFO is filled. Here the inner stream stalls
// after 600 bytes of a FIFO of 1000 until the reader has had its first block.
TEST(VxThreadStream, ReadingSideHandsOverPiecesOfTheReadersRequest) {
  constexpr int32_t kCapacity = 1000, kRequest = 100, kStallAt = 600;
  const auto data = Pattern(5000);
  // Fills every request whole, as the chain's streams do, but one that would reach beyond
  // kStallAt waits until it is let go; it records the size of every request.
  struct StallingSource : TVxStream {
    explicit StallingSource(std::vector<uint8_t> d) : inner(std::move(d)) {}
    int32_t Read(const TVxMemBlock& Block) override {
      std::unique_lock g(lock);
      asked.push_back(Block.Size);
      if (delivered + size_t(Block.Size) > kStallAt) opened.wait(g, [&] { return open; });
      const int32_t n = inner.Read(Block);
      delivered += size_t(std::max(n, 0));
      return n;
    }
    void Release() {
      std::lock_guard g(lock);
      open = true;
      opened.notify_all();
    }
    ScriptedStream inner;
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    size_t delivered = 0;
    std::vector<int32_t> asked;
  } source(data);

  auto ts = TVxThreadStream::CreateReader(&source, kCapacity);
  std::vector<uint8_t> got;
  std::atomic<int32_t> first{-1};
  std::thread reader([&] { first = ReadInto(*ts, got, kRequest); });
  const bool early = WaitUntil([&] { return first.load() >= 0; });
  source.Release();
  reader.join();
  EXPECT_TRUE(early) << "the reader waited for the whole FIFO to fill";
  EXPECT_EQ(first.load(), kRequest);
  while (ReadInto(*ts, got, kRequest) == kRequest) {
  }
  EXPECT_EQ(got, data);
  // Half the FIFO until the reader's request is known (the transfer under way then, and the
  // one it may already have begun), the request's size after that.
  std::lock_guard g(source.lock);
  EXPECT_LE(*std::max_element(source.asked.begin(), source.asked.end()), kCapacity / 2);
  EXPECT_LE(std::count_if(source.asked.begin(), source.asked.end(),
                          [](int32_t n) { return n > kRequest; }),
            2);
}

// Odd sizes against small FIFOs: every Write must take its whole block, and Read may answer
// short only at the end of the data.
TEST(VxThreadStream, ManySmallTransfersKeepEveryByte) {
  constexpr size_t kTotal = 30000;
  const auto data = Pattern(kTotal);
  for (int32_t capacity : {1, 7, 64}) {
    SCOPED_TRACE(capacity);
    ScriptedStream sink;
    sink.MaxPerCall = 5;  // short inner writes too
    {
      auto ts = TVxThreadStream::CreateWriter(&sink, capacity);
      size_t sent = 0, step = 0;
      while (sent < kTotal) {
        size_t n = std::min(kTotal - sent, step++ % 17 + 1);
        ASSERT_EQ(WriteBytes(*ts, data, sent, n), static_cast<int32_t>(n));
        sent += n;
      }
    }
    EXPECT_EQ(sink.Sink(), data);

    ScriptedStream source(data);
    source.MaxPerCall = 3;
    auto ts = TVxThreadStream::CreateReader(&source, capacity);
    std::vector<uint8_t> got;
    size_t step = 0;
    for (;;) {
      int32_t want = static_cast<int32_t>(step++ % 19 + 1);
      int32_t n = ReadInto(*ts, got, want);
      if (n < want) break;
    }
    EXPECT_EQ(got.size(), kTotal);
    EXPECT_EQ(got, data);
  }
}

}  // namespace
}  // namespace fonora
