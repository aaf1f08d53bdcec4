// SPDX-License-Identifier: MIT
// The reader of a take that grows while it is recorded (session/LiveTakeReader), over a take of
// this test's own that a second thread commits piece by piece: it takes the format from a
// header whose sizes are still 0, starts the delay behind the recording at a frame start, reads
// only the whole frames committed, and ends as the take ends (posted: to the finished file's
// declared data; removed: at once; recorder gone: the frames committed); a reader waiting for
// the recording is cancelled at once; a playback session plays such a take to its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "devices/DeviceTestKit.h"
#include "platform/mmio/WaveHeader.h"
#include "riff/TVxMMIOWaveStream.h"
#include "session/LiveTakeReader.h"
#include "session/PlaybackSession.h"

namespace fonora {
namespace {

// A take on a pretend server: its file, the bytes committed and how it stands.
class TestTake : public TServerTakeListener {
 public:
  TestTake(uint16_t Channels, uint16_t Bits, uint32_t Rate, size_t DataBytes) {
    const uint16_t align = uint16_t(Channels * Bits / 8);
    std::vector<uint8_t> record(16);
    auto put16 = [&](size_t At, uint16_t V) { std::memcpy(&record[At], &V, 2); };
    auto put32 = [&](size_t At, uint32_t V) { std::memcpy(&record[At], &V, 4); };
    put16(0, 1), put16(2, Channels), put32(4, Rate), put32(8, Rate * align), put16(12, align);
    put16(14, Bits);
    // As the recording writes it: RIFF and data sizes 0 until it finishes.
    fFile = WaveHeaderBytes(record, {}, 0);
    fHeader = fFile.size();
    std::fill_n(fFile.begin() + 4, 4, 0);
    for (size_t i = 0; i < DataBytes; ++i) fFile.push_back(uint8_t(i * 7 + i / 251));
  }
  const TServerTakeRow& Row() const override { return fRow; }
  TServerTakeProgress Look() override {
    std::lock_guard<std::mutex> g(fLock);
    return {fState, fCommitted, 0};
  }
  int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) override {
    std::lock_guard<std::mutex> g(fLock);
    if (fGone) return 0;
    const int64_t n = std::clamp<int64_t>(fCommitted - Pos, 0, Count);
    std::memcpy(Buffer, fFile.data() + Pos, size_t(n));
    return int32_t(n);
  }
  void Commit(int64_t Bytes) {
    std::lock_guard<std::mutex> g(fLock);
    fCommitted = std::min<int64_t>(Bytes, int64_t(fFile.size()));
  }
  // The take ends: posted with its sizes finished at DataBytes, removed, or left.
  void End(TServerTakeState State, uint32_t DataBytes = 0) {
    std::lock_guard<std::mutex> g(fLock);
    if (State == TServerTakeState::stPosted) std::memcpy(&fFile[fHeader - 4], &DataBytes, 4);
    fGone = State == TServerTakeState::stRemoved;
    fState = State;
  }
  size_t Header() const { return fHeader; }
  std::vector<uint8_t> Data(size_t From, size_t To) const {
    return {fFile.begin() + std::ptrdiff_t(fHeader + From),
            fFile.begin() + std::ptrdiff_t(fHeader + To)};
  }

 private:
  std::mutex fLock;
  std::vector<uint8_t> fFile;
  size_t fHeader = 0;
  int64_t fCommitted = 0;
  bool fGone = false;
  TServerTakeState fState = TServerTakeState::stRecording;
  TServerTakeRow fRow;
};

std::vector<uint8_t> ReadAll(LiveTakeReader& Reader, int32_t Piece) {
  std::vector<uint8_t> all;
  std::vector<uint8_t> piece(static_cast<size_t>(Piece));
  for (;;) {
    const int32_t n = Reader.Read({Piece, reinterpret_cast<uintptr_t>(piece.data())});
    if (n <= 0) return all;
    all.insert(all.end(), piece.begin(), piece.begin() + n);
  }
}

TEST(LiveTake, ReadsTheCommittedFramesFromTheDelayBehindToHowTheTakeEnds) {
  struct Case {
    const char* name;
    uint16_t channels, bits;
    TServerTakeState end;
    size_t committedAtEnd, expectedEnd;  // data bytes
  } cases[] = {
      // 8000 Hz; 3 s and all but one byte of a frame are committed at the start.
      {"posted", 2, 16, TServerTakeState::stPosted, 120001, 119998},
      {"recorder gone", 2, 16, TServerTakeState::stRecorderGone, 110003, 110000},
      {"removed", 2, 16, TServerTakeState::stRemoved, 120000, 0},
      {"posted, 8-bit mono", 1, 8, TServerTakeState::stPosted, 50001, 45001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t rate = 8000, frame = size_t(c.channels) * c.bits / 8, second = rate * frame;
    TestTake* take = new TestTake(c.channels, c.bits, rate, 160000);
    take->Commit(int64_t(take->Header() + 3 * second + frame - 1));
    LiveTakeReader reader(std::unique_ptr<TServerTakeListener>(take), 2000);
    EXPECT_EQ(reader.StartMs(), 1000);
    EXPECT_EQ(reader.BehindMs(), 2000);
    // The rest of the take comes while the reader reads, then it ends.
    std::thread recorder([&] {
      for (size_t at = 3 * second; at < c.committedAtEnd; at += 1111) {
        take->Commit(int64_t(take->Header() + at));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      take->Commit(int64_t(take->Header() + c.committedAtEnd));
      take->End(c.end, uint32_t(c.expectedEnd));
    });
    const std::vector<uint8_t> read = ReadAll(reader, 4000);
    recorder.join();
    if (c.end == TServerTakeState::stRemoved) {
      EXPECT_EQ(reader.HowEnded(), LiveTakeReader::Ending::removed);
      EXPECT_LE(read.size(), c.committedAtEnd - second);
    } else {
      EXPECT_EQ(read.size(), c.expectedEnd - second);
      EXPECT_TRUE(read == take->Data(second, c.expectedEnd));
      EXPECT_EQ(reader.HowEnded(), c.end == TServerTakeState::stPosted
                                       ? LiveTakeReader::Ending::posted
                                       : LiveTakeReader::Ending::recorderGone);
    }
    EXPECT_EQ(read.size() % frame, c.end == TServerTakeState::stPosted ? c.expectedEnd % frame : 0);
  }
}

TEST(LiveTake, AReaderWaitingForTheRecordingIsCancelledAtOnce) {
  TestTake* take = new TestTake(1, 16, 8000, 16000);
  take->Commit(int64_t(take->Header() + 100));
  LiveTakeReader reader(std::unique_ptr<TServerTakeListener>(take), 2000);
  std::atomic<int32_t> got{-2};
  std::thread device([&] {
    std::vector<uint8_t> b(8000);
    got = reader.Read({8000, reinterpret_cast<uintptr_t>(b.data())});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(got.load(), -2) << "the read did not wait for the recording";
  const auto asked = std::chrono::steady_clock::now();
  reader.Cancel();
  device.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_EQ(got.load(), 100);
  EXPECT_EQ(reader.HowEnded(), LiveTakeReader::Ending::stopped);
}

// A playback of a followed take: the device gets the take from where the reader started to the
// end the post gave it; it cannot be moved.
TEST(LiveTake, APlaybackPlaysTheTakeToTheEndItWasPostedWith) {
  namespace fs = std::filesystem;
  const fs::path out = fs::temp_directory_path() / ("fonora-live-" + std::to_string(::getpid()));
  const std::string output = "file:" + out.string();
  test::ScopedEnv env{{"FONORA_AUDIO", "virtual"},
                      {"FONORA_VIRTUAL_OUTPUT", output.c_str()},
                      {"FONORA_VIRTUAL_PACE", "fast"}};
  TestTake* take = new TestTake(1, 16, 8000, 160000);
  take->Commit(int64_t(take->Header() + 48000));  // 3 s
  int ended = 0;
  const std::vector<uint8_t> expected = take->Data(16000, 64000);
  {
    PlaybackSettings p;
    p.live = std::make_unique<LiveTakeReader>(std::unique_ptr<TServerTakeListener>(take), 2000);
    p.events.ended = [&] { ++ended; };
    PlaybackSession session(std::move(p));
    ASSERT_TRUE(session.Ready());
    EXPECT_FALSE(session.SeekMS(0));
    std::thread recorder([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      take->Commit(int64_t(take->Header() + 64000));
      take->End(TServerTakeState::stPosted, 64000);
    });
    session.Start();
    const bool done = test::PumpUntil([&] { return ended > 0; });
    recorder.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(session.Live()->HowEnded(), LiveTakeReader::Ending::posted);
  }
  ASSERT_TRUE(test::DrainDeliveries());
  EXPECT_EQ(ended, 1);
  auto played = TVxMMIOWaveStream::OpenReadFile(out.string());
  ASSERT_NE(played, nullptr);
  std::vector<uint8_t> bytes(size_t(std::max(0, played->GetSize())));
  ASSERT_EQ(played->Read({int32_t(bytes.size()), reinterpret_cast<uintptr_t>(bytes.data())}),
            int32_t(bytes.size()));
  played.reset();
  fs::remove(out);
  EXPECT_EQ(bytes.size(), 48000u);
  EXPECT_TRUE(bytes == expected);
}

}  // namespace
}  // namespace fonora
