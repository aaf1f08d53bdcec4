// SPDX-License-Identifier: MIT
// Events, critical sections and the FIFO.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "threads/TVxFIFO.h"
#include "threads/ThreadsTestKit.h"

namespace fonora {
namespace {

using testing_streams::Pattern;
using testing_streams::ScriptedStream;

// Consumes the signal of an automatic-reset event.
bool Signalled(TVxEvent* e) { return WaitForSingleObject(e->Handle, 0) == WAIT_OBJECT_0; }

// The result is cut to the count Get returns, so its size tells how many bytes the FIFO gave;
// asking for 16 when 8 are held yields 8.
std::vector<uint8_t> Take(TVxFIFO& f, int32_t n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  v.resize(static_cast<size_t>(f.Get(MakeMemBlockAt(v.data(), n))));
  return v;
}

// Returns the accepted count, which can be less than the vector's size when the FIFO lacks room.
int32_t PutBytes(TVxFIFO& f, const std::vector<uint8_t>& v) {
  return f.Put(MakeMemBlockAt(v.data(), static_cast<int32_t>(v.size())));
}

TEST(VxEvent, AutomaticAndManualReset) {
  TVxEvent automatic;
  automatic.Signal();
  EXPECT_TRUE(Signalled(&automatic));
  EXPECT_FALSE(Signalled(&automatic));
  automatic.Signal();
  automatic.Wait();  // consumes
  EXPECT_FALSE(Signalled(&automatic));

  auto latch = TVxEvent::CreateManualReset();
  EXPECT_FALSE(Signalled(latch.get()));
  latch->Signal();
  for (int i = 0; i < 3; ++i) latch->Wait();  // every later wait returns at once
  // The zero-timeout probe does not reset a manual-reset event, so it still finds the signal after
  // three waits.
  EXPECT_TRUE(Signalled(latch.get()));
}

TEST(VxEvent, FailuresRaiseWithEmptyMessage) {
  TVxEvent broken;
  CloseHandle(broken.Handle);  // as if creation had failed
  broken.Handle = nullptr;
  // The unary plus turns each lambda into a plain function pointer; the three closures would
  // otherwise have different types and could not share one list.
  for (auto op : {+[](TVxEvent& e) { e.Signal(); }, +[](TVxEvent& e) { e.Wait(); },
                  +[](TVxEvent& e) { TVxEvent::WaitAny({&e}); }}) {
    try {
      op(broken);
      // Reached only when the operation returned normally; it records a failure without stopping
      // the loop, so the other operations are still tried.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(), "");
    }
  }
}

TEST(VxEvent, WaitAnyAnswersTheFirstSignalledInListOrder) {
  TVxEvent stop, data;
  stop.Signal();
  data.Signal();
  EXPECT_EQ(TVxEvent::WaitAny({&stop, &data}), &stop);
  EXPECT_EQ(TVxEvent::WaitAny({&stop, &data}), &data) << "only the returned event is consumed";
  EXPECT_FALSE(Signalled(&data));

  std::vector<std::unique_ptr<TVxEvent>> owned;
  std::vector<TVxEvent*> events;
  for (int i = 0; i < 65; ++i) {
    owned.push_back(std::make_unique<TVxEvent>());
    events.push_back(owned.back().get());
  }
  // Index 63 is the last place in the longest list that is accepted, 64 events.
  events[63]->Signal();
  EXPECT_EQ(TVxEvent::WaitAny(std::vector<TVxEvent*>(events.begin(), events.begin() + 64)),
            events[63]);
  // With 65 events the call must throw. The signal on events[63] is already consumed, so no event
  // in the list is ready.
  EXPECT_THROW(TVxEvent::WaitAny(events), Exception);
}

TEST(VxEvent, WaitAnyWakesOnASignalFromAnotherThread) {
  TVxEvent a, b;
  TVxEvent* got = nullptr;
  std::thread t([&] { got = TVxEvent::WaitAny({&a, &b}); });
  // The signal may come before or after the thread starts waiting. An automatic-reset event stays
  // signalled until a wait consumes it, so both orders end the wait.
  b.Signal();
  t.join();
  EXPECT_EQ(got, &b);
}

TEST(VxCriticalSection, ExcludesOtherThreads) {
  TVxCriticalSection cs;
  long counter = 0;
  auto bump = [&] {
    for (int i = 0; i < 20000; ++i) {
      cs.Enter();
      // A plain long on purpose: without mutual exclusion, overlapping increments could be lost
      // and the total fall short of 2 * 20000.
      ++counter;
      cs.Leave();
    }
  };
  std::thread t1(bump), t2(bump);
  t1.join();
  t2.join();
  EXPECT_EQ(counter, 40000);
}

TEST(VxFIFO, NewFifoInvitesAPutAndAnEmptyGetAsksAgain) {
  TVxFIFO f(8);
  EXPECT_EQ(f.Buffer().Size, 8);
  // This probe also consumes the initial signal, so the one seen after the empty get must come
  // from that get.
  EXPECT_TRUE(Signalled(f.SpaceAvailable()));
  EXPECT_FALSE(Signalled(f.DataAvailable()));
  EXPECT_TRUE(Take(f, 4).empty());
  EXPECT_TRUE(Signalled(f.SpaceAvailable())) << "a get of nothing signals free space";
  EXPECT_FALSE(Signalled(f.DataAvailable()));
}

TEST(VxFIFO, PutSignalling) {
  struct Case {
    int32_t put;
    int32_t accepted;
    bool space;  // SpaceAvailable signalled afterwards
  } cases[] = {
      {10, 8, false},  // fills exactly: no more space until the consumer takes something
      {8, 8, false},
      {5, 5, true},
      {0, 0, false},  // a put of nothing still wakes the consumer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put);
    TVxFIFO f(8);
    // Clears the signal a new FIFO starts with; the later check of SpaceAvailable then shows what
    // the put itself did.
    ASSERT_TRUE(Signalled(f.SpaceAvailable()));
    EXPECT_EQ(PutBytes(f, Pattern(static_cast<size_t>(c.put))), c.accepted);
    EXPECT_TRUE(Signalled(f.DataAvailable()));
    EXPECT_EQ(Signalled(f.SpaceAvailable()), c.space);
    // Asks for more than the capacity, so the answer is everything held: for a put of 10, the
    // first 8 bytes.
    EXPECT_EQ(Take(f, 16), Pattern(static_cast<size_t>(c.accepted)));
  }
}

TEST(VxFIFO, WrapsAroundTheEndInOrder) {
  TVxFIFO f(8);
  // Putting and taking 6 bytes leaves the FIFO empty with its position at offset 6, so the next 5
  // bytes must wrap.
  ASSERT_EQ(PutBytes(f, Pattern(6)), 6);
  ASSERT_EQ(Take(f, 6).size(), 6u);
  auto five = Pattern(5, 100);
  ASSERT_EQ(PutBytes(f, five), 5);
  TVxRingRegion held = f.Content();
  EXPECT_EQ(held.Region.Data, f.Buffer().Data + 6) << "offsets 6, 7, then 0..2";
  // The size counts both pieces, 2 bytes before the end and 3 after the wrap, not just the
  // contiguous part.
  EXPECT_EQ(held.Region.Size, 5);
  EXPECT_EQ(std::vector<uint8_t>(BlockPtr(f.Buffer()), BlockPtr(f.Buffer()) + 3),
            std::vector<uint8_t>(five.begin() + 2, five.end()));
  EXPECT_EQ(Take(f, 5), five);
}

TEST(VxFIFO, PartialGetSignalsBothSides) {
  TVxFIFO f(8);
  PutBytes(f, Pattern(5));
  // These two calls are made for their side effect: they consume the signals left by the put, so
  // those checked below come from the get.
  Signalled(f.DataAvailable());
  Signalled(f.SpaceAvailable());
  EXPECT_EQ(Take(f, 3), Pattern(3));
  EXPECT_TRUE(Signalled(f.DataAvailable()));
  EXPECT_TRUE(Signalled(f.SpaceAvailable()));
}

TEST(VxFIFO, StreamTransfersRespectMaxCountAcrossBothPieces) {
  TVxFIFO f(8);
  PutBytes(f, Pattern(6));
  Take(f, 6);  // the free space now runs from offset 6 around to offset 5
  ScriptedStream source(Pattern(100));
  // Two bytes go to offsets 6 and 7 and three to offsets 0 to 2, which takes two reads.
  EXPECT_EQ(f.PutFromStream(&source, 5), 5);
  EXPECT_EQ(source.Reads, 2) << "both pieces used";
  ScriptedStream sink;
  EXPECT_EQ(f.GetToStream(&sink, 4), 4);
  EXPECT_EQ(f.GetToStream(&sink, 100), 1);
  EXPECT_EQ(sink.Sink(), Pattern(5));
}

TEST(VxFIFO, FailingOrShortStreamsKeepBytesInOrder) {
  TVxFIFO f(8);
  PutBytes(f, Pattern(6));
  Take(f, 6);
  ASSERT_EQ(PutBytes(f, Pattern(5)), 5);  // held: offsets 6, 7, 0, 1, 2

  ScriptedStream sink;
  sink.Fail = true;
  // The stream's -1 reaches the caller as a count of 0.
  EXPECT_EQ(f.GetToStream(&sink, 100), 0);
  EXPECT_EQ(f.Content().Region.Size, 5) << "a failed write leaves the bytes held";
  ScriptedStream failingSource;
  failingSource.Fail = true;
  EXPECT_EQ(f.PutFromStream(&failingSource, 100), 0);

  // A short write in the first piece ends the transfer, so nothing is written out of order.
  sink.Fail = false;
  sink.MaxPerCall = 1;
  EXPECT_EQ(f.GetToStream(&sink, 100), 1);
  // Writes counts failed calls too: one refused above and one short write here. A third would mean
  // the second piece was tried.
  EXPECT_EQ(sink.Writes, 2);
  sink.MaxPerCall = 100;
  // Ends on a 0, which a refused write would give as well, so the comparison below confirms that
  // all bytes arrived.
  while (f.GetToStream(&sink, 100) > 0) {
  }
  EXPECT_EQ(sink.Sink(), Pattern(5));
}

TEST(VxFIFO, SourceEndedOnlyWhenTheProducerHadRoomButNothingToPut) {
  TVxFIFO f(4);
  EXPECT_FALSE(f.SourceEnded());
  ScriptedStream empty, failing;
  failing.Fail = true;
  ScriptedStream four(Pattern(4));
  struct Step {
    const char* what;
    std::function<void()> run;
    bool ended;
  } steps[] = {
      {"put of an empty block", [&] { PutBytes(f, {}); }, true},
      {"put of bytes", [&] { PutBytes(f, Pattern(2)); }, false},
      {"exhausted stream", [&] { f.PutFromStream(&empty, 4); }, true},
      {"stream with bytes", [&] { f.PutFromStream(&four, 4); }, false},
      {"full FIFO: the stream is not even asked", [&] { f.PutFromStream(&empty, 4); }, false},
      {"full FIFO: a put that does not fit", [&] { PutBytes(f, Pattern(1)); }, false},
      {"failing stream", [&] { Take(f, 4), f.PutFromStream(&failing, 4); }, true},
  };
  // The steps share one FIFO and depend on their order: 2 bytes are put, the stream of four fills
  // the remaining 2 places, and the full FIFO is emptied only by the last step.
  for (const Step& s : steps) {
    s.run();
    EXPECT_EQ(f.SourceEnded(), s.ended) << s.what;
  }
}

TEST(VxFIFO, CapacityZeroFailsEveryTransfer) {
  // Capacity 0 can be constructed and fails on use, while a negative capacity already fails in the
  // constructor.
  TVxFIFO f(0);
  uint8_t b[4] = {};
  ScriptedStream s(Pattern(4));
  EXPECT_THROW(f.Put(MakeMemBlockAt(b, 4)), Exception);
  EXPECT_THROW(f.Get(MakeMemBlockAt(b, 4)), Exception);
  EXPECT_THROW(f.PutFromStream(&s, 4), Exception);
  EXPECT_THROW(f.GetToStream(&s, 4), Exception);
  EXPECT_THROW(TVxFIFO(-1), Exception);
}

TEST(VxFIFO, OneProducerOneConsumerKeepEveryByteInOrder) {
  // Odd sizes against a small capacity exercise every wrap position.
  constexpr size_t kTotal = 50000;
  const auto data = Pattern(kTotal);
  TVxFIFO f(7);
  std::thread producer([&] {
    size_t sent = 0, step = 1;
    while (sent < kTotal) {
      // One wait per put is enough because a put that leaves room signals SpaceAvailable again,
      // and so does a get.
      f.SpaceAvailable()->Wait();
      // Requests run from 1 to 13 bytes, some larger than the capacity of 7, so sent advances by
      // what Put accepted rather than by want.
      int32_t want = static_cast<int32_t>(std::min(kTotal - sent, step++ % 13 + 1));
      sent += static_cast<size_t>(f.Put(MakeMemBlockAt(data.data() + sent, want)));
    }
  });
  std::vector<uint8_t> got;
  std::vector<uint8_t> buf(11);
  size_t step = 0;
  while (got.size() < kTotal) {
    f.DataAvailable()->Wait();
    // Requests run from 1 to 11 bytes, within buf. A get that leaves bytes behind signals
    // DataAvailable again, so the next wait does not stall.
    int32_t n = f.Get(MakeMemBlockAt(buf.data(), static_cast<int32_t>(step++ % 11 + 1)));
    got.insert(got.end(), buf.begin(), buf.begin() + n);
  }
  producer.join();
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace fonora
