// SPDX-License-Identifier: MIT
// RIFF files over streams: the chunk operations of TVxMMIO, the stream I/O procedure and the
// open file as a stream.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

#include "riff/TVxMMIO.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

// Tests RIFF chunk handling on in-memory streams and, at the end, on named files. Small builders
// assemble the expected bytes by hand, so results are compared with a layout that the tested
// classes did not produce. Tests that read load a stream through Put, open it and descend from the
// RIFF chunk to its children; tests that write compare the finished bytes or file size after
// closing. The I/O procedure is also called directly with single messages, without an open file
// around it. A stream must outlive whatever is opened over it, so it is declared first.
std::vector<uint8_t> Contents(TVxMemoryStream& s) { return s.MemoryStream()->Bytes(); }

void Put(TVxMemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.MemoryStream()->Write(bytes.data(), int32_t(bytes.size()));
  // Writing leaves the position at the end; without this rewind the next open would start reading
  // there and find no chunk.
  s.MemoryStream()->SetPosition(0);
}

// Lowest byte first whatever the host's byte order: 34 becomes 0x22, 0, 0, 0.
std::vector<uint8_t> Le32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> r;
  for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

// Stops at the first zero byte, so pad bytes have to be given to Cat as a separate {0}.
std::vector<uint8_t> Str(const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s)); }

// RIFF "TEST" holding "aaaa"(2 bytes) "bbbb"(3 bytes + pad) "cccc"(0 bytes).
std::vector<uint8_t> SampleFile() {
  // The outer size, 34, counts the form type (4) and the chunks with headers and padding: 8+2,
  // 8+3+1 and 8+0. The chunk headers therefore start at offsets 12, 22 and 34, and the file ends
  // at 42. The tests below rely on these offsets.
  return Cat({Str("RIFF"),
              Le32(4 + 10 + 12 + 8),
              Str("TEST"),
              Str("aaaa"),
              Le32(2),
              Str("12"),
              Str("bbbb"),
              Le32(3),
              Str("345"),
              {0},
              Str("cccc"),
              Le32(0)});
}

TEST(RiffMMIO, OpenFlagsOfTheModes) {
  struct Case {
    TVxMMIOMode mode;
    DWORD flags;
  } cases[] = {
      {mmRead, 0},
      {mmWrite, 0x1001},
      {mmReadWrite, 2},
      {mmRead | mmWrite, 0x1001},
  };
  // Read and write combined give the flags of write alone, not those of mmReadWrite.
  for (const auto& c : cases) EXPECT_EQ(MMIOOpenFlags(c.mode), c.flags) << int(c.mode);
}

TEST(RiffMMIO, FindChunkSearchesForwardAndRestoresThePositionWhenNotFound) {
  TVxMemoryStream s;
  Put(s, SampleFile());
  auto m = TVxMMIO::OpenStream(&s, mmRead);
  ASSERT_TRUE(m);
  auto riff = m->FindRiff(TVxMMIO::StringToFOURCC("TEST"));
  ASSERT_TRUE(riff);
  EXPECT_EQ(riff->ChunkInfo()->cksize, 34u);
  // Finding the RIFF chunk leaves the position after its 12 header bytes, at the first child,
  // which is where the next search begins.
  EXPECT_EQ(m->Seek(SeekRequestCurrent(0)), 12);

  auto b = m->FindChunk(riff.get(), TVxMMIO::StringToFOURCC("bbbb"));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->DataRange().Data, 30u);  // after "aaaa" (10 bytes) and its own header
  EXPECT_EQ(b->DataRange().Size, 3);
  EXPECT_EQ(m->Seek(SeekRequestCurrent(0)), 30);
  // Ascend takes over the chunk object, so b must not be used afterwards.
  EXPECT_TRUE(m->Ascend(std::move(b)));
  EXPECT_EQ(m->Seek(SeekRequestCurrent(0)), 34);  // past the pad byte

  // "aaaa" lies behind: not found, and the position stays for the next search.
  EXPECT_FALSE(m->FindChunk(riff.get(), TVxMMIO::StringToFOURCC("aaaa")));
  EXPECT_EQ(m->Seek(SeekRequestCurrent(0)), 34);
  auto c = m->FindChunk(riff.get(), TVxMMIO::StringToFOURCC("cccc"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ChunkInfo()->cksize, 0u);
  EXPECT_FALSE(m->FindRiff(TVxMMIO::StringToFOURCC("TEST")));  // only one RIFF chunk
}

TEST(RiffMMIO, CreatedChunksAreCompletedOnAscend) {
  TVxMemoryStream s;
  {
    auto m = TVxMMIO::OpenStream(&s, mmWrite);
    ASSERT_TRUE(m);
    auto riff = m->CreateRiff(TVxMMIO::StringToFOURCC("TEST"));
    auto ck = m->CreateChunk(riff.get(), TVxMMIO::StringToFOURCC("five"));
    ASSERT_TRUE(ck);
    const uintptr_t start = ck->DataRange().Data;
    EXPECT_EQ(m->Write(MakeMemBlockAt("12345", 5)), 5);
    // The inner chunk has to be ascended before the RIFF chunk, whose size includes it: 4 for the
    // form type, 8 for the header, 5 data bytes and 1 pad byte make 18.
    EXPECT_TRUE(m->Ascend(std::move(ck)));
    EXPECT_EQ(uintptr_t(m->Seek(SeekRequestCurrent(0))), start + 6);
    EXPECT_TRUE(m->Ascend(std::move(riff)));
  }
  EXPECT_EQ(
      Contents(s),
      Cat({Str("RIFF"), Le32(4 + 8 + 6), Str("TEST"), Str("five"), Le32(5), Str("12345"), {0}}));
}

TEST(RiffMMIO, WriteOpenedFileClosedUntouchedLeavesTheStreamEmptyAndUsable) {
  // The stream is declared outside the block so that it can be inspected after the file over it
  // has closed.
  TVxMemoryStream s;
  { ASSERT_TRUE(TVxMMIO::OpenStream(&s, mmWrite)); }
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_EQ(s.Write(MakeMemBlockAt("ok", 2)), 2);
  EXPECT_EQ(s.GetSize(), 2);
}

TEST(RiffMMIO, StreamIOProcDestroysItsStateOnClose) {
  // Static because a member function of a local class cannot use the enclosing function's
  // automatic variables. It is reset below so that a repeated run starts afresh.
  static bool destroyed;
  struct Probe : TVxMMIOIOProc {
    using TVxMMIOIOProc::TVxMMIOIOProc;
    ~Probe() override { destroyed = true; }
  };
  destroyed = false;
  TVxMemoryStream s;
  MMIOINFO info{};
  info.pIOProc = &StreamIOProc;
  // Ownership passes to the I/O procedure, which deletes the probe on close; deleting it here as
  // well would free it twice.
  info.adwInfo[0] = reinterpret_cast<uintptr_t>(new Probe(&s));
  HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
  ASSERT_NE(h, nullptr);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(mmioClose(h, 0), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(RiffMMIO, StreamIOProcWithoutStateAnswersZero) {
  // Zeroed, so adwInfo[0] holds no state pointer. Even the unknown message 99 must then be
  // answered with 0.
  MMIOINFO info{};
  uint8_t buf[4];
  for (UINT msg :
       {MMIOM_READ, MMIOM_WRITE, MMIOM_SEEK, MMIOM_OPEN, MMIOM_CLOSE, MMIOM_WRITEFLUSH, 99u})
    EXPECT_EQ(StreamIOProc(&info, msg, reinterpret_cast<LPARAM>(buf), 4), 0) << msg;
}

TEST(RiffMMIO, StreamIOProcKeepsTheDiskOffset) {
  TVxMemoryStream s;
  Put(s, Str("0123456789"));
  // Lives on the stack, so the steps must not include MMIOM_CLOSE, which deletes the state.
  TVxMMIOIOProc proc(&s);
  MMIOINFO info{};
  info.adwInfo[0] = reinterpret_cast<uintptr_t>(&proc);
  uint8_t buf[16];
  struct Step {
    UINT msg;
    LPARAM p1, p2;
    LRESULT result;
    int32_t offset;
  } steps[] = {
      {MMIOM_OPEN, 0, 0, 0, 0},
      {MMIOM_READ, reinterpret_cast<LPARAM>(buf), 4, 4, 4},
      {MMIOM_SEEK, 2, SEEK_CUR, 6, 6},
      {MMIOM_SEEK, -3, SEEK_END, 7, 7},
      {MMIOM_READ, reinterpret_cast<LPARAM>(buf), 16, 3, 10},
      {MMIOM_SEEK, 1, SEEK_SET, 1, 1},
      {MMIOM_WRITE, reinterpret_cast<LPARAM>("xy"), 2, 2, 3},
      {MMIOM_WRITEFLUSH, reinterpret_cast<LPARAM>("z"), 1, 1, 4},
      {MMIOM_SEEK, -1, SEEK_SET, -1, 4},  // refused by the stream: offset unchanged
      {MMIOM_SEEK, 0, 7, 0, 4},           // unknown origin
  };
  // Each step starts from the offset the previous one left. After the seek to 1, "xy" and "z"
  // overwrite bytes 1 to 3, and the refused seek leaves the offset at 4.
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(StreamIOProc(&info, steps[i].msg, steps[i].p1, steps[i].p2), steps[i].result);
    EXPECT_EQ(info.lDiskOffset, steps[i].offset);
  }
  EXPECT_EQ(Contents(s), Str("0xyz456789"));
}

TEST(RiffMMIO, FailuresOfTheStreamBelowRaise) {
  TVxStream bare;  // answers -1 and false to everything
  // Opening succeeds even over a stream that fails everything; the failures show only once data is
  // moved.
  auto m = TVxMMIO::OpenStream(&bare, mmReadWrite);
  ASSERT_TRUE(m);
  uint8_t buf[4];
  EXPECT_THROW(m->Read(MakeMemBlockAt(buf, 4)), Exception);
  EXPECT_THROW(m->Write(MakeMemBlockAt(buf, 4)), Exception);
  EXPECT_THROW(m->Seek(SeekRequestBeginning(0)), Exception);
  EXPECT_THROW(m->CreateRiff(TVxMMIO::StringToFOURCC("WAVE")), Exception);
  // Unlike the calls above, creating a chunk and searching report failure with an empty result
  // instead of raising.
  EXPECT_FALSE(m->CreateChunk(nullptr, TVxMMIO::StringToFOURCC("data")));
  EXPECT_FALSE(m->FindRiff(TVxMMIO::StringToFOURCC("WAVE")));

  TVxMMIOStream ms(m.get());
  EXPECT_THROW(ms.Read(MakeMemBlockAt(buf, 4)), Exception);
  TVxSeekRequest bad{0, TVxSeekOrigin(3)};
  EXPECT_THROW(m->Seek(bad), Exception);
}

TEST(RiffMMIO, MMIOStreamHasNoPositionAndServesChunkWindows) {
  TVxMemoryStream s;
  Put(s, SampleFile());
  auto ms = TVxMMIOStream::OpenStream(&s, mmRead);
  ASSERT_TRUE(ms);
  EXPECT_TRUE(ms->Owns);
  EXPECT_EQ(ms->GetPosition(), -1);
  EXPECT_EQ(ms->GetSize(), -1);
  EXPECT_EQ(ms->GetFormat(), nullptr);
  EXPECT_TRUE(ms->Seek(SeekRequestBeginning(3)));
  // This also moves the file back to 0 after the seek to 3, so that FindRiff below starts at the
  // RIFF header.
  EXPECT_EQ(ms->AsTStream()->Seek(0, soFromBeginning), -1);  // succeeded, but no position

  auto riff = ms->MMIO->FindRiff(TVxMMIO::StringToFOURCC("TEST"));
  ASSERT_TRUE(riff);
  auto b = ms->MMIO->FindChunk(riff.get(), TVxMMIO::StringToFOURCC("bbbb"));
  ASSERT_TRUE(b);
  auto w = ms->ChunkStream(b.get());
  char buf[8] = {};
  // The window ends with the chunk's data: 8 bytes are asked for, 3 arrive and the pad byte is
  // left out. The zeroed buffer terminates the string for the comparison.
  EXPECT_EQ(w->Read(MakeMemBlockAt(buf, 8)), 3);
  EXPECT_STREQ(buf, "345");
  EXPECT_EQ(w->Read(MakeMemBlockAt(buf, 8)), 0);
  // Positions in the window count from the chunk's data, so 1 is the '4' of "345".
  EXPECT_TRUE(w->Seek(SeekRequestBeginning(1)));
  EXPECT_EQ(w->Read(MakeMemBlockAt(buf, 1)), 1);
  EXPECT_EQ(buf[0], '4');
}

TEST(RiffMMIO, DataRangeStaysWithinSignedPositions) {
  TVxRiffChunk c(0, 0);
  c.ChunkInfo()->dwDataOffset = 100;
  c.ChunkInfo()->cksize = 0xFFFFFFF0;
  EXPECT_EQ(c.DataRange().Data, 100u);
  // Start plus size may not exceed the largest int32_t, so the size is cut to 2147483647 - 100 =
  // 2147483547. The small size below passes unchanged.
  EXPECT_EQ(c.DataRange().Size, std::numeric_limits<int32_t>::max() - 100);
  c.ChunkInfo()->cksize = 7;
  EXPECT_EQ(c.DataRange().Size, 7);
}

TEST(RiffMMIO, NamedFiles) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("fonora_riffmmio_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "t.riff").string();
  {
    auto ms = TVxMMIOStream::OpenFile(name, mmWrite);
    ASSERT_TRUE(ms);
    auto riff = ms->MMIO->CreateRiff(TVxMMIO::StringToFOURCC("TEST"));
    EXPECT_TRUE(ms->MMIO->Ascend(std::move(riff)));
  }
  // Measured after the block has closed the file: "RIFF", the size field and the form type, 4
  // bytes each.
  EXPECT_EQ(std::filesystem::file_size(name), 12u);
  EXPECT_TRUE(TVxMMIOStream::OpenFile(name, mmRead));
  EXPECT_FALSE(TVxMMIOStream::OpenFile((dir / "missing").string(), mmRead));
  EXPECT_FALSE(TVxMMIO::OpenFile((dir / "missing").string(), mmRead));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fonora
