// SPDX-License-Identifier: MIT
// The stream interface: the bare stream's failures, the byte-stream view, window streams, the
// combined stream and the byte-stream adapters with their seek origins.
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

// A stream over a byte vector whose seeks can be made to fail; it records every call.
class TFakeStream : public TVxStream {
 public:
  explicit TFakeStream(int32_t size = 0, std::vector<std::string>* log = nullptr,
                       std::string name = "")
      : fBytes(static_cast<size_t>(size)), fLog(log), fName(std::move(name)) {
    // The byte at offset i holds i mod 256, so a value that was read tells which offset it came
    // from.
    std::iota(fBytes.begin(), fBytes.end(), uint8_t(0));
  }
  ~TFakeStream() override {
    // The log is written during destruction too, so the vector behind it has to outlive the
    // stream.
    if (fLog) fLog->push_back("destroy " + fName);
  }
  int32_t GetPosition() override { return fPosition; }
  int32_t Read(const TVxMemBlock& Block) override {
    Note("read");
    // A read is clipped to what is left: at 18 of 20 bytes, asking for 4 yields 2, and at the end
    // 0.
    int32_t n = std::min<int32_t>(Block.Size, int32_t(fBytes.size()) - fPosition);
    std::copy_n(fBytes.begin() + fPosition, n, BlockPtr(Block));
    fPosition += n;
    return n;
  }
  int32_t Write(const TVxMemBlock& Block) override {
    Note("write");
    // A write past the end grows the vector first, because the copy below needs the room to exist.
    if (fPosition + Block.Size > int32_t(fBytes.size())) fBytes.resize(fPosition + Block.Size);
    std::copy_n(BlockPtr(Block), Block.Size, fBytes.begin() + fPosition);
    fPosition += Block.Size;
    return Block.Size;
  }
  bool Seek(const TVxSeekRequest& Request) override {
    Note("seek");
    // Counted and logged before the failure switches are looked at, so a seek that is made to fail
    // still leaves its trace.
    ++seeks;
    if (Request.Origin == sorEnd && failSeekToEnd) return false;
    if (Request.Origin == sorBeginning && failSeekFromBeginning) return false;
    int32_t base = Request.Origin == sorBeginning ? 0
                   : Request.Origin == sorEnd     ? int32_t(fBytes.size())
                                                  : fPosition;
    int32_t p = base + Request.Offset;
    // A position equal to the size is valid, as the place after the last byte. A refused seek
    // leaves the position alone.
    if (p < 0 || p > int32_t(fBytes.size())) return false;
    fPosition = p;
    return true;
  }

  bool failSeekToEnd = false, failSeekFromBeginning = false;
  int seeks = 0;
  std::vector<uint8_t> fBytes;
  int32_t fPosition = 0;

 private:
  // Reads, writes, seeks and the destruction are noted. GetPosition is not, and the exact log
  // compared in the combined stream test relies on that.
  void Note(const char* what) {
    if (fLog) fLog->push_back(std::string(what) + " " + fName);
  }
  std::vector<std::string>* fLog;
  std::string fName;
};

class TCountingBareStream : public TVxStream {
 public:
  // Counts the seek and then leaves the answer to the base class, so the failures seen below are
  // the base's own.
  bool Seek(const TVxSeekRequest& Request) override {
    ++seeks;
    return TVxStream::Seek(Request);
  }
  int seeks = 0;
};

TEST(Stream, BareStreamAnswersFailures) {
  TCountingBareStream s;
  uint8_t buf[4];
  EXPECT_EQ(s.GetPosition(), -1);
  EXPECT_EQ(s.GetFormat(), nullptr);
  EXPECT_EQ(s.Read(MakeMemBlockAt(buf, 4)), -1);
  EXPECT_EQ(s.Write(MakeMemBlockAt(buf, 4)), -1);
  EXPECT_FALSE(s.Seek(SeekRequestBeginning(0)));
  // The explicit seek above has been counted, so the counter starts again before GetSize is
  // watched.
  s.seeks = 0;
  EXPECT_EQ(s.GetSize(), -1);
  EXPECT_EQ(s.seeks, 0);  // no position: no seek at all
  // The adapter passes the failures on.
  EXPECT_EQ(s.AsTStream()->Read(buf, 4), -1);
  EXPECT_EQ(s.AsTStream()->Write(buf, 4), -1);
  EXPECT_EQ(s.AsTStream()->Seek(0, soFromBeginning), -1);
}

// GetSize finds the size by seeking to the end and then back to the old position from the
// beginning: 13, 40, 13. If either seek fails the answer is -1, even when the end had been reached
// and the size was known.
TEST(Stream, GetSizeRestoresThePosition) {
  struct Case {
    const char* what;
    bool failEnd, failBack;
    int32_t size;
  } cases[] = {
      {"both seeks work", false, false, 40},
      {"seek to the end fails", true, false, -1},
      {"seek back fails", false, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TFakeStream s(40);
    s.fPosition = 13;
    s.failSeekToEnd = c.failEnd;
    s.failSeekFromBeginning = c.failBack;
    EXPECT_EQ(s.GetSize(), c.size);
    // Where the seek back is the one that fails, the old position cannot be restored, so it is not
    // checked.
    if (!c.failBack) {
      EXPECT_EQ(s.GetPosition(), 13);
    }
  }
}

TEST(Stream, AdapterIsMadeOnceAndMapsOrigins) {
  TVxMemoryStream s;
  TStream* a = s.AsTStream();
  // The same adapter comes back on each call, so a caller may ask again instead of keeping the
  // pointer.
  EXPECT_EQ(a, s.AsTStream());
  a->WriteBuffer("0123456789", 10);
  EXPECT_EQ(s.GetPosition(), 10);
  struct Case {
    int32_t start, offset;
    uint16_t origin;
    // The new position, or -1 for a refused seek: with 10 bytes, -4 from the end gives 6, while
    // -11 would lie before the start.
    int32_t result;
  } cases[] = {
      {10, 2, soFromBeginning, 2}, {4, -3, soFromCurrent, 1}, {4, 3, soFromCurrent, 7},
      {4, -4, soFromEnd, 6},       {4, 0, soFromEnd, 10},     {4, -11, soFromEnd, -1},
  };
  for (const auto& c : cases) {
    s.Seek(SeekRequestBeginning(c.start));
    EXPECT_EQ(a->Seek(c.offset, c.origin), c.result) << c.origin << " " << c.offset;
  }
  try {
    // An origin outside the three known ones raises and does not come back as -1.
    a->Seek(0, 3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "");
  }
  // Position and size come from seeks through the adapter.
  a->SetPosition(3);
  EXPECT_EQ(a->Size(), 10);
  // Asking for the size seeks to the end and must come back to 3; the read below, starting at the
  // digit 3, confirms it.
  EXPECT_EQ(a->Position(), 3);
  char buf[4] = {};
  a->ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "345");
}

// A 1000-byte parent holding 0, 1, 2, ... (mod 256) and a window of 10 bytes at offset 100.
class ChildStreamTest : public testing::Test {
 protected:
  // The parent is declared first, so it is built before the child that points to it and destroyed
  // after it.
  TFakeStream parent{1000};
  TVxChildStream child{&parent, MakeMemBlock(100, 10)};
};

TEST_F(ChildStreamTest, ReadsAreClippedToTheWindow) {
  uint8_t buf[64] = {};
  // The parent has plenty of bytes after offset 110, so it is the window that limits this read to
  // 10.
  EXPECT_EQ(child.Read(MakeMemBlockAt(buf, 64)), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(buf[i], 100 + i);
  EXPECT_EQ(child.GetPosition(), 10);
  EXPECT_EQ(child.Read(MakeMemBlockAt(buf, 64)), 0);
  EXPECT_FALSE(child.Seek(SeekRequestBeginning(11)));
  EXPECT_EQ(child.GetPosition(), 10);
  EXPECT_TRUE(child.Seek(SeekRequestEnd(-3)));
  EXPECT_EQ(child.Read(MakeMemBlockAt(buf, 2)), 2);
  // Three before the window's end is window position 7, which is parent offset 107, and the byte
  // there holds 107.
  EXPECT_EQ(buf[0], 107);
  EXPECT_EQ(child.GetSize(), 10);
  EXPECT_EQ(child.GetPosition(), 9);
}

// Writing 5 bytes at window position 8 ends at 13, so the window grows from 10 to 13. The parent
// is overwritten in place at offsets 108 to 112.
TEST_F(ChildStreamTest, WritesGrowTheWindow) {
  ASSERT_TRUE(child.Seek(SeekRequestBeginning(8)));
  const uint8_t data[5] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4};
  EXPECT_EQ(child.Write(MakeMemBlockAt(data, 5)), 5);
  EXPECT_EQ(child.Cursor().Size, 13);
  EXPECT_EQ(child.GetPosition(), 13);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(parent.fBytes[108 + i], data[i]);
  EXPECT_EQ(parent.fBytes[113], 113);  // nothing beyond
  EXPECT_EQ(child.Write(MakeMemBlockAt(data, 0)), 0);
  EXPECT_EQ(child.GetPosition(), 13);
}

// A negative size is refused before the cursor moves, unlike a failure in the parent, which is
// noticed after it has moved.
TEST_F(ChildStreamTest, NegativeSizesAndParentFailures) {
  uint8_t buf[16];
  EXPECT_EQ(child.Read(MakeMemBlockAt(buf, -1)), -1);
  EXPECT_EQ(child.Write(MakeMemBlockAt(buf, -1)), -1);
  EXPECT_EQ(child.GetPosition(), 0);
  EXPECT_EQ(child.Cursor().Size, 10);

  // A parent that cannot seek fails the transfer; the cursor keeps its advance.
  parent.failSeekFromBeginning = true;
  EXPECT_EQ(child.Read(MakeMemBlockAt(buf, 4)), -1);
  EXPECT_EQ(child.GetPosition(), 4);
  EXPECT_EQ(child.Write(MakeMemBlockAt(buf, 8)), -1);
  // The failed read moved the cursor to 4 and the failed write adds 8, which also widens the
  // window to 12 although no byte was stored. After a -1 the position does not tell how much was
  // transferred.
  EXPECT_EQ(child.GetPosition(), 12);
  EXPECT_EQ(child.Cursor().Size, 12);
}

TEST(CombinedStream, ForwardsToTheOutermostAndDestroysOutsideIn) {
  for (int members : {1, 3}) {
    std::vector<std::string> log;
    {
      TList list;
      // TList holds untyped pointers, so each stream is stored as TVxStream*, the type in which it
      // is read back.
      for (int i = 0; i < members; ++i)
        list.Add(static_cast<TVxStream*>(new TFakeStream(20, &log, std::to_string(i))));
      TVxCombinedStream chain(&list);
      EXPECT_EQ(chain.Count(), members);
      EXPECT_EQ(chain.Last(), list.Last());
      uint8_t buf[4];
      EXPECT_EQ(chain.Read(MakeMemBlockAt(buf, 4)), 4);
      EXPECT_EQ(chain.Write(MakeMemBlockAt(buf, 2)), 2);
      EXPECT_TRUE(chain.Seek(SeekRequestCurrent(-1)));
      // Traced on the last stream: the read of 4 reaches 4, the write of 2 reaches 6, and the seek
      // by -1 ends at 5.
      EXPECT_EQ(chain.GetPosition(), 5);
      EXPECT_EQ(chain.GetSize(), 20);
      EXPECT_EQ(chain.GetFormat(), nullptr);
      EXPECT_EQ(list.Count(), members);  // the caller's list is left alone
    }
    const std::string last = std::to_string(members - 1);
    // The first seek is the test's own; the other two come from GetSize, to the end and back. The
    // streams further in get no call until they are destroyed.
    std::vector<std::string> want = {"read " + last, "write " + last, "seek " + last,
                                     "seek " + last, "seek " + last};
    for (int i = members - 1; i >= 0; --i) want.push_back("destroy " + std::to_string(i));
    EXPECT_EQ(log, want);
  }
}

TEST(CombinedStream, EmptyListRaisesAndTakesNothing) {
  TList list;
  try {
    TVxCombinedStream chain(&list);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "");
  }
  EXPECT_THROW(TVxCombinedStream(std::vector<std::unique_ptr<TVxStream>>{}), Exception);

  std::vector<std::string> log;
  std::vector<std::unique_ptr<TVxStream>> v;
  v.push_back(std::make_unique<TFakeStream>(0, &log, "a"));
  v.push_back(std::make_unique<TFakeStream>(0, &log, "b"));
  { TVxCombinedStream chain(std::move(v)); }
  // A chain built from a vector of owned streams destroys them last to first as well.
  EXPECT_EQ(log, (std::vector<std::string>{"destroy b", "destroy a"}));
}

TEST(TStreamAdapter, MemoryStreamPositionSizeAndSeeks) {
  TVxMemoryStream s;
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_EQ(s.GetSize(), 0);
  const char data[] = "0123456789";
  EXPECT_EQ(s.Write(MakeMemBlockAt(data, 10)), 10);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_TRUE(s.Seek(SeekRequestBeginning(0)));
  EXPECT_EQ(s.GetSize(), 10);
  EXPECT_EQ(s.GetPosition(), 0);
  EXPECT_TRUE(s.Seek(SeekRequestEnd(0)));
  EXPECT_EQ(s.GetPosition(), 10);

  struct Case {
    int32_t start;
    TVxSeekRequest request;
    bool ok;
    int32_t position;
  } cases[] = {
      {10, SeekRequestCurrent(-4), true, 6},   {2, SeekRequestCurrent(4), true, 6},
      {2, SeekRequestEnd(-4), true, 6},        {2, SeekRequestBeginning(6), true, 6},
      {2, SeekRequestBeginning(-1), false, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(s.Seek(SeekRequestBeginning(c.start)));
    EXPECT_EQ(s.Seek(c.request), c.ok) << int(c.request.Origin) << " " << c.request.Offset;
    EXPECT_EQ(s.GetPosition(), c.position);
  }
  // The last row is refused and leaves the position at 2, so 8 of the 10 bytes remain and the read
  // fills the buffer exactly.
  char buf[8] = {};
  EXPECT_EQ(s.Read(MakeMemBlockAt(buf, 8)), 8);
  EXPECT_EQ(std::string(buf, 8), "23456789");
  // At the end a read answers 0, which keeps it apart from the -1 of a failure.
  EXPECT_EQ(s.Read(MakeMemBlockAt(buf, 8)), 0);
  EXPECT_THROW(s.Seek(TVxSeekRequest{0, static_cast<TVxSeekOrigin>(3)}), Exception);
  EXPECT_EQ(s.MemoryStream()->Size(), 10);
}

TEST(TStreamAdapter, WrappedStreamStaysTheCallers) {
  TMemoryStream bytes;
  bytes.WriteBuffer("abcdefghij", 10);
  {
    TVxTStream s(&bytes);
    // Wrapping neither rewinds nor copies: the stream starts at the position its target has, and a
    // seek through it moves the target.
    EXPECT_EQ(s.GetPosition(), 10);
    EXPECT_TRUE(s.Seek(SeekRequestEnd(-4)));
    EXPECT_EQ(bytes.Position(), 6);
    // Makes the adapter, so that destroying the wrapper with an adapter in place is covered too.
    s.AsTStream();
  }
  char buf[4];
  EXPECT_EQ(bytes.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "ghij");
}

TEST(TStreamAdapter, FileStreamCreatesEmptyFileAndClosesIt) {
  const std::string name = testing::TempDir() + "fonora_vx_file_stream.bin";
  {
    // The file gets 12 bytes first, so that the size of 0 below proves that creating it again
    // empties it.
    TFileStream old(name, fmCreate);
    old.WriteBuffer("old contents", 12);
  }
  {
    std::unique_ptr<TVxFileStream> s = TVxFileStream::CreateFile(name);
    EXPECT_EQ(s->GetSize(), 0);  // emptied
    EXPECT_EQ(s->Write(MakeMemBlockAt("new", 3)), 3);
    EXPECT_TRUE(s->Seek(SeekRequestBeginning(1)));
    char buf[4] = {};
    // Three bytes were written and the position is 1, so a request for 4 yields 2.
    EXPECT_EQ(s->Read(MakeMemBlockAt(buf, 4)), 2);
    EXPECT_EQ(std::string(buf, 2), "ew");
    s->AsTStream();
  }
  {
    // Opened after the stream is gone, so the size of 3 shows that the written bytes reached the
    // file.
    TFileStream back(name, fmOpenRead);
    EXPECT_EQ(back.Size(), 3);
  }
  DeleteFile(name);

  const std::string bad = testing::TempDir() + "no_such_dir_fonora/x.wav";
  try {
    TVxFileStream::CreateFile(bad);
    FAIL();
  } catch (const Exception& e) {
    // rfind with start 0 finds the text at the front or not at all, which makes this a prefix
    // check; whatever follows the path in the message is left open.
    EXPECT_EQ(e.Message().rfind("Cannot create file " + bad, 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace fonora
