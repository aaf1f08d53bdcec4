// SPDX-License-Identifier: MIT
// The RIFF chunk service: the I/O procedure protocol, chunk creation and search, and its
// behaviour on files whose sizes lie.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/mmio/Mmio.h"

namespace fonora {
namespace {

// A file in memory served by a custom I/O procedure that records every message it receives.
struct MemFile {
  // One message as it arrived. For reads and writes p1 is the buffer's address and p2 the byte
  // count; for seeks p1 is the offset and p2 the origin.
  struct Call {
    UINT msg;
    LPARAM p1, p2;
  };
  std::vector<uint8_t> bytes;
  std::vector<Call> log;
  // The current position, copied to lDiskOffset whenever an open, a write, a successful seek or a
  // read of the in-memory bytes sets it.
  int32_t pos = 0;
  int32_t maxRead = INT32_MAX;  // deliver at most this much per read
  // A device that reads zeros without end and takes any seek (as /dev/zero does), or a pipe,
  // whose end cannot be found.
  enum { kFile, kEndlessZeros, kNoEnd } kind = kFile;

  // Static, so that it can serve as a plain callback; it finds its MemFile through adwInfo[0],
  // which Open fills. Messages are logged before they are handled, so refused ones appear in the
  // log too. Closing clears adwInfo[0], after which a message would return 0 unlogged.
  static LRESULT Proc(MMIOINFO* info, UINT msg, LPARAM p1, LPARAM p2) {
    auto* f = reinterpret_cast<MemFile*>(info->adwInfo[0]);
    if (f == nullptr) return 0;
    f->log.push_back({msg, p1, p2});
    switch (msg) {
      case MMIOM_OPEN:
        info->lDiskOffset = f->pos = 0;
        return 0;
      case MMIOM_CLOSE:
        info->adwInfo[0] = 0;
        return 0;
      case MMIOM_READ: {
        if (f->kind == kEndlessZeros) {
          std::memset(reinterpret_cast<void*>(p1), 0, size_t(p2));
          return int32_t(p2);
        }
        // What is left, but no more than was asked: with 8 bytes, position 2 and a request for 16
        // this gives 6, and at the end it gives 0.
        int32_t n = std::clamp<int32_t>(int32_t(f->bytes.size()) - f->pos, 0, int32_t(p2));
        n = std::min(n, f->maxRead);
        if (n > 0) std::memcpy(reinterpret_cast<void*>(p1), f->bytes.data() + f->pos, size_t(n));
        f->pos += n;
        info->lDiskOffset = f->pos;
        return n;
      }
      case MMIOM_WRITE:
      case MMIOM_WRITEFLUSH: {
        if (f->kind == kEndlessZeros) {  // a device: takes everything, keeps nothing
          // Added in 64 bits, so the sum itself cannot overflow before it is narrowed.
          info->lDiskOffset = f->pos = int32_t(int64_t(f->pos) + p2);
          return int32_t(p2);
        }
        // A write inside the file overwrites in place; the vector grows only when the end of the
        // write lies past its size.
        size_t end = size_t(f->pos) + size_t(p2);
        if (f->bytes.size() < end) f->bytes.resize(end);
        // An empty vector's data() may be null, which memcpy must not be given even for zero
        // bytes.
        if (p2 > 0)
          std::memcpy(f->bytes.data() + f->pos, reinterpret_cast<const void*>(p1), size_t(p2));
        f->pos = int32_t(end);
        info->lDiskOffset = f->pos;
        return int32_t(p2);
      }
      case MMIOM_SEEK: {
        if (f->kind == kNoEnd) return -1;
        if (f->kind == kEndlessZeros) {
          // A seek from the end lands on 0 whatever the offset, so this device reports a size of 0
          // although its reads never run dry.
          info->lDiskOffset = f->pos =
              p2 == SEEK_END ? 0 : int32_t(p1 + (p2 == SEEK_CUR ? f->pos : 0));
          return f->pos;
        }
        // For 8 bytes, -3 from the end gives 5. A position equal to the size is accepted, one
        // beyond it is refused and leaves pos as it was.
        int64_t base = p2 == SEEK_SET ? 0 : p2 == SEEK_CUR ? f->pos : int64_t(f->bytes.size());
        int64_t p = base + p1;
        if (p < 0 || p > int64_t(f->bytes.size())) return -1;  // no seeking past the end
        info->lDiskOffset = f->pos = int32_t(p);
        return f->pos;
      }
    }
    return 0;
  }

  // Opens without a name, so that all traffic goes to Proc. The handle carries this object's
  // address, so the MemFile must stay in place until the handle is closed.
  HMMIO Open(DWORD flags) {
    MMIOINFO info{};
    info.pIOProc = &Proc;
    info.adwInfo[0] = reinterpret_cast<uintptr_t>(this);
    return mmioOpenA(nullptr, &info, flags);
  }
};

// Little builder for RIFF byte sequences.
struct Bytes {
  std::vector<uint8_t> b;
  // Copies exactly four bytes, so a short identifier must be written with its blanks, as in "fmt
  // ".
  Bytes& Id(const char* s) {
    b.insert(b.end(), s, s + 4);
    return *this;
  }
  Bytes& U32(uint32_t v) {
    // RIFF numbers are little-endian: 18 becomes the bytes 18, 0, 0, 0.
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  Bytes& Fill(size_t n, uint8_t v = 0xAB) {
    b.insert(b.end(), n, v);
    return *this;
  }
  // The size field holds n without the pad byte: three data bytes take 8 + 3 + 1 = 12 bytes in the
  // file but declare 3. With pad false an odd chunk ends unpadded.
  Bytes& Chunk(const char* id, size_t n, bool pad = true) {
    Id(id).U32(uint32_t(n)).Fill(n);
    if (pad && (n & 1)) b.push_back(0);
    return *this;
  }
};

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
// The trailing blank is part of the identifier.
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');

TEST(Mmio, EveryReadWriteAndSeekIsOneCallOfTheProcedure) {
  MemFile f;
  HMMIO h = f.Open(MMIO_WRITE | MMIO_CREATE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(f.log.size(), 1u);
  EXPECT_EQ(f.log[0].msg, MMIOM_OPEN);

  const char text[] = "abcdefgh";
  EXPECT_EQ(mmioWrite(h, text, 8), 8);
  EXPECT_EQ(mmioSeek(h, 2, SEEK_SET), 2);
  char buf[16] = {};
  // Six of the 8 bytes lie beyond position 2; the zeroed buffer supplies the terminator for the
  // comparison below.
  EXPECT_EQ(mmioRead(h, buf, 16), 6);
  EXPECT_EQ(std::string(buf), "cdefgh");
  EXPECT_EQ(mmioSeek(h, -3, SEEK_END), 5);
  EXPECT_EQ(mmioSeek(h, 1, SEEK_CUR), 6);
  EXPECT_EQ(mmioSeek(h, 100, SEEK_SET), -1);  // the procedure's refusal comes through

  MMIOINFO info{};
  ASSERT_EQ(mmioGetInfo(h, &info, 0), 0u);
  EXPECT_EQ(info.adwInfo[0], reinterpret_cast<uintptr_t>(&f));
  // Still the position from before the refused seek.
  EXPECT_EQ(info.lDiskOffset, 6);
  EXPECT_EQ(info.dwFlags, MMIO_WRITE | MMIO_CREATE);

  EXPECT_EQ(mmioClose(h, 0), 0u);
  // The read and write entries hold the addresses of buf and text themselves, so the procedure
  // must be given the caller's buffer and no intermediate one.
  struct Want {
    UINT msg;
    LPARAM p1, p2;
  } want[] = {
      {MMIOM_OPEN, 0, 0},          {MMIOM_WRITE, reinterpret_cast<LPARAM>(text), 8},
      {MMIOM_SEEK, 2, SEEK_SET},   {MMIOM_READ, reinterpret_cast<LPARAM>(buf), 16},
      {MMIOM_SEEK, -3, SEEK_END},  {MMIOM_SEEK, 1, SEEK_CUR},
      {MMIOM_SEEK, 100, SEEK_SET}, {MMIOM_CLOSE, 0, 0},
  };
  ASSERT_EQ(f.log.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(f.log[i].msg, want[i].msg);
    EXPECT_EQ(f.log[i].p1, want[i].p1);
    EXPECT_EQ(f.log[i].p2, want[i].p2);
  }
}

TEST(Mmio, OpeningNeedsANameOrAProcedure) {
  MMIOINFO info{};
  EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
  EXPECT_NE(info.wErrorRet, 0u);
  EXPECT_EQ(mmioOpenA(nullptr, nullptr, MMIO_READ), nullptr);
  // A procedure that refuses the open gives no handle and never hears a close.
  static int calls;
  // The counter is static so that the lambda needs no capture and still converts to a plain
  // function pointer; it is reset because it outlives one run of the test.
  calls = 0;
  info = {};
  info.pIOProc = [](MMIOINFO*, UINT msg, LPARAM, LPARAM) -> LRESULT {
    ++calls;
    return msg == MMIOM_OPEN ? LRESULT(MMIOERR_CANNOTOPEN) : 0;
  };
  EXPECT_EQ(mmioOpenA(nullptr, &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
  EXPECT_EQ(calls, 1);
}

TEST(Mmio, CreatedChunksGetTheirSizeAndPadOnAscend) {
  MemFile f;
  HMMIO h = f.Open(MMIO_WRITE | MMIO_CREATE);
  MMCKINFO riff{};
  riff.fccType = kWave;
  ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  // The data starts after the identifier and the size field, so the four bytes of the form type at
  // 8 to 11 count as data.
  EXPECT_EQ(riff.dwDataOffset, 8u);
  EXPECT_EQ(f.pos, 12);  // after the form type

  MMCKINFO ck{};
  ck.ckid = kData;
  ASSERT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
  // The chunk's header takes bytes 12 to 19.
  EXPECT_EQ(ck.dwDataOffset, 20u);
  // The flag marks a chunk whose size field still has to be settled by mmioAscend, since the
  // length is not known when it is created.
  EXPECT_NE(ck.dwFlags & MMIO_DIRTY, 0u);
  ASSERT_EQ(mmioWrite(h, "12345", 5), 5);
  ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
  EXPECT_EQ(ck.cksize, 5u);
  // Data at 20, five bytes and one pad byte: position 26, while cksize stays 5.
  EXPECT_EQ(f.pos, int32_t(ck.dwDataOffset) + 6);
  ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
  // Form type, the inner header, and five data bytes with their pad: 18. The pad of an inner chunk
  // counts in the parent's size.
  EXPECT_EQ(riff.cksize, 4u + 8 + 6);
  EXPECT_EQ(mmioClose(h, 0), 0u);

  std::vector<uint8_t> want = Bytes().Id("RIFF").U32(18).Id("WAVE").Id("data").U32(5).b;
  want.insert(want.end(), {'1', '2', '3', '4', '5', 0});
  EXPECT_EQ(f.bytes, want);
}

TEST(Mmio, AscendFromAReadChunkMovesPastItsPad) {
  MemFile f;
  f.bytes =
      Bytes().Id("RIFF").U32(4 + 8 + 4 + 8 + 2).Id("WAVE").Chunk("odd ", 3).Chunk("next", 2).b;
  HMMIO h = f.Open(MMIO_READ);
  MMCKINFO riff{}, ck{};
  riff.fccType = kWave;
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  ASSERT_EQ(mmioDescend(h, &ck, &riff, 0), 0u);  // no flag: the next chunk, whatever it is
  EXPECT_EQ(ck.ckid, mmioFOURCC('o', 'd', 'd', ' '));
  EXPECT_EQ(ck.cksize, 3u);
  ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
  // The 12 bytes of the RIFF header and form type, the chunk's 8-byte header, then 3 data bytes
  // and a pad: 24, where the next header begins.
  EXPECT_EQ(f.pos, 12 + 8 + 4);
  ASSERT_EQ(mmioDescend(h, &ck, &riff, 0), 0u);
  EXPECT_EQ(ck.ckid, mmioFOURCC('n', 'e', 'x', 't'));
  mmioClose(h, 0);
}

TEST(Mmio, DescendSkipsWholeChunksInFileOrder) {
  MemFile f;
  // The junk chunk takes 14 bytes and the AVI one 8 + 60, so the wanted RIFF header stands at 82.
  // The filler is no valid header, so a search that stepped into the AVI chunk instead of over it
  // would lose its way. Inside WAVE, the one-byte LIST takes 10 bytes with its pad, which the sum
  // writes as 9 + 1.
  f.bytes = Bytes()
                .Chunk("junk", 5)  // something before the RIFF chunk
                .Id("RIFF")
                .U32(4 + 12 + 10 + 8 + 16 + 8 + 2)
                .Id("AVI ")
                .Fill(4 + 12 + 10 + 8 + 16 + 8 + 2 - 4)
                .Id("RIFF")
                .U32(4 + 9 + 1 + 8 + 16 + 8 + 4)
                .Id("WAVE")
                .Chunk("LIST", 1)
                .Chunk("fmt ", 16)
                .Chunk("data", 4)
                .b;
  f.maxRead = 3;  // the procedure delivers short reads; headers are still read whole
  HMMIO h = f.Open(MMIO_READ);
  MMCKINFO riff{};
  riff.fccType = kWave;
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  EXPECT_EQ(riff.ckid, FOURCC_RIFF);
  EXPECT_EQ(riff.fccType, kWave);
  // Descending into a RIFF chunk also consumes the form type, hence the 4; the plain data chunk
  // below leaves the position right at its data.
  EXPECT_EQ(f.pos, int32_t(riff.dwDataOffset) + 4);

  MMCKINFO data{};
  data.ckid = kData;
  ASSERT_EQ(mmioDescend(h, &data, &riff, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(data.cksize, 4u);
  EXPECT_EQ(f.pos, int32_t(data.dwDataOffset));

  // The fmt chunk lies behind: a forward search does not find it.
  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  EXPECT_NE(mmioDescend(h, &fmt, &riff, MMIO_FINDCHUNK), 0u);
  mmioClose(h, 0);
}

// Searches on damaged files end without reading past the bytes that are there.
TEST(Mmio, SearchesOnLyingSizesEnd) {
  // A want of 0 means that one of the two searches must fail, whichever it is. In the case past
  // the parent, the RIFF size of 12 covers only the form type and the header of "big ", so the
  // data chunk behind it is outside and must not be found. Chunks of size 0 still advance the
  // search by their 8-byte header, so the last case reaches its data chunk.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    FOURCC want;
  } cases[] = {
      {"empty file", {}, 0},
      {"truncated header", Bytes().Id("RIFF").b, 0},
      {"RIFF size larger than the file",
       Bytes().Id("RIFF").U32(0xFFFFFFF0).Id("WAVE").Chunk("abcd", 2).b, 0},
      {"chunk size 4 GB",
       Bytes().Id("RIFF").U32(100).Id("WAVE").Id("big ").U32(0xFFFFFFFF).Fill(8).b, 0},
      {"chunk size past the parent",
       Bytes().Id("RIFF").U32(12).Id("WAVE").Id("big ").U32(40).Fill(40).Chunk("data", 2).b, 0},
      {"RIFF size 0", Bytes().Id("RIFF").U32(0).Id("WAVE").Chunk("data", 2).b, 0},
      {"zero-sized chunks",
       Bytes()
           .Id("RIFF")
           .U32(4 + 8 * 3 + 10)
           .Id("WAVE")
           .Chunk("z   ", 0)
           .Chunk("z   ", 0)
           .Chunk("z   ", 0)
           .Chunk("data", 2)
           .b,
       kData},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile f;
    f.bytes = c.bytes;
    HMMIO h = f.Open(MMIO_READ);
    MMCKINFO riff{}, ck{};
    riff.fccType = kWave;
    ck.ckid = kData;
    MMRESULT r = mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF);
    // The inner search needs the parent filled in by the first one, so it runs only after a
    // success.
    if (r == 0) r = mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK);
    if (c.want == 0) {
      EXPECT_NE(r, 0u);
    } else {
      EXPECT_EQ(r, 0u);
      EXPECT_EQ(ck.ckid, c.want);
    }
    EXPECT_LE(f.pos, int32_t(f.bytes.size()));
    mmioClose(h, 0);
  }
}

// A search must end within the file's known size, and a file without a known size cannot be
// searched: neither may run on for as long as the device answers.
TEST(Mmio, SearchesEndWithinTheKnownSize) {
  struct Case {
    const char* name;
    // The enumeration has no name of its own, so its type is taken from the member.
    decltype(MemFile::kind) kind;
    MMRESULT want;
  } cases[] = {
      {"endless zeros of size 0", MemFile::kEndlessZeros, MMIOERR_CHUNKNOTFOUND},
      {"no end to be found", MemFile::kNoEnd, MMIOERR_CANNOTSEEK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemFile f;
    f.kind = c.kind;
    HMMIO h = f.Open(MMIO_READ);
    ASSERT_NE(h, nullptr);
    MMCKINFO riff{};
    riff.fccType = kWave;
    EXPECT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), c.want);
    // The open is counted as well, so the search itself gets at most eight calls.
    EXPECT_LT(f.log.size(), 10u);
    mmioClose(h, 0);
  }
  // Inside a parent that declares more than the file holds, the file's end still ends the
  // search, and no position is read twice.
  MemFile f;
  f.bytes = Bytes().Id("RIFF").U32(0xFFFFFFF0).Id("WAVE").Chunk("z   ", 0).Chunk("z   ", 0).b;
  HMMIO h = f.Open(MMIO_READ);
  MMCKINFO riff{}, ck{};
  riff.fccType = kWave;
  ck.ckid = kData;
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  // From here on the log holds just the search inside the parent.
  f.log.clear();
  EXPECT_NE(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), 0u);
  std::vector<LPARAM> seeks;
  // Only seeks from the start carry a file position in p1. A sorted list of them shows that the
  // search never went back, which is how a wrapped size would show.
  for (const auto& call : f.log)
    if (call.msg == MMIOM_SEEK && call.p2 == SEEK_SET) seeks.push_back(call.p1);
  EXPECT_TRUE(std::is_sorted(seeks.begin(), seeks.end()));
  mmioClose(h, 0);
}

TEST(Mmio, WritesStopAtTwoGiB) {
  MemFile f;
  f.kind = MemFile::kEndlessZeros;  // takes a seek to any position
  HMMIO h = f.Open(MMIO_READWRITE);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(mmioSeek(h, INT32_MAX - 10, SEEK_SET), INT32_MAX - 10);
  f.log.clear();
  uint8_t bytes[100] = {};
  // Cleared so that EFBIG can only come from the write below.
  errno = 0;
  // The write would end 90 bytes past INT32_MAX, where a 32-bit position cannot follow. It is
  // refused whole, not cut to the 10 bytes that would fit.
  EXPECT_EQ(mmioWrite(h, bytes, 100), -1);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_TRUE(f.log.empty()) << "nothing reaches the file";
  // Ends exactly at INT32_MAX; the refused write has not moved the position.
  EXPECT_EQ(mmioWrite(h, bytes, 10), 10) << "up to the last position";
  mmioClose(h, 0);
}

TEST(Mmio, NamedFilesGoThroughAFileStream) {
  // The process number keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("fonora_mmio_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "a.riff").string();

  HMMIO h = mmioOpenA(name.c_str(), nullptr, MMIO_WRITE | MMIO_CREATE);
  ASSERT_NE(h, nullptr);
  MMCKINFO riff{}, ck{};
  riff.fccType = kWave;
  ck.ckid = kData;
  ASSERT_EQ(mmioCreateChunk(h, &riff, MMIO_CREATERIFF), 0u);
  ASSERT_EQ(mmioCreateChunk(h, &ck, 0), 0u);
  ASSERT_EQ(mmioWrite(h, "xyz", 3), 3);
  ASSERT_EQ(mmioAscend(h, &ck, 0), 0u);
  ASSERT_EQ(mmioAscend(h, &riff, 0), 0u);
  ASSERT_EQ(mmioClose(h, 0), 0u);
  // RIFF header with form type, data header, and "xyz" with its pad byte: 24.
  EXPECT_EQ(std::filesystem::file_size(name), 12u + 8 + 4);

  h = mmioOpenA(name.c_str(), nullptr, MMIO_READ);
  ASSERT_NE(h, nullptr);
  riff = {};
  riff.fccType = kWave;
  ASSERT_EQ(mmioDescend(h, &riff, nullptr, MMIO_FINDRIFF), 0u);
  EXPECT_EQ(riff.cksize, 16u);
  ck = {};
  ck.ckid = kData;
  ASSERT_EQ(mmioDescend(h, &ck, &riff, MMIO_FINDCHUNK), 0u);
  char buf[8] = {};
  // Reading knows no chunk limits: cksize is 3, yet four bytes come back, so a caller must stop at
  // cksize itself.
  EXPECT_EQ(mmioRead(h, buf, 8), 4);  // the data and the pad byte, then the end of the file
  EXPECT_EQ(std::string(buf, 3), "xyz");
  EXPECT_EQ(mmioWrite(h, "q", 1), -1);  // opened for reading only
  ASSERT_EQ(mmioClose(h, 0), 0u);

  MMIOINFO info{};
  EXPECT_EQ(mmioOpenA((dir / "missing").c_str(), &info, MMIO_READ), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_FILENOTFOUND);
  // Creating fails because the folder is absent, which is reported differently from a missing file
  // opened for reading.
  EXPECT_EQ(mmioOpenA((dir / "no" / "x").c_str(), &info, MMIO_WRITE | MMIO_CREATE), nullptr);
  EXPECT_EQ(info.wErrorRet, MMIOERR_CANNOTOPEN);
  std::filesystem::remove_all(dir);
}

// Short texts are filled with blanks to four characters, long ones are cut, and case is kept
// unless MMIO_TOUPPER is given.
TEST(Mmio, StringToFOURCC) {
  struct Case {
    const char* text;
    UINT flags;
    FOURCC want;
  } cases[] = {
      {"WAVE", 0, mmioFOURCC('W', 'A', 'V', 'E')},
      {"fmt ", 0, kFmt},
      {"fmt", 0, kFmt},
      {"data", 0, kData},
      {"wave", 0, mmioFOURCC('w', 'a', 'v', 'e')},
      {"wave", MMIO_TOUPPER, mmioFOURCC('W', 'A', 'V', 'E')},
      {"", 0, mmioFOURCC(' ', ' ', ' ', ' ')},
      {"datalong", 0, kData},
  };
  for (const auto& c : cases) EXPECT_EQ(mmioStringToFOURCCA(c.text, c.flags), c.want) << c.text;
}

}  // namespace
}  // namespace fonora
