// SPDX-License-Identifier: MIT
// Long WAVE files: the writer of long files keeps a classic file (with its reserved "JUNK"
// chunk) up to its limit and turns a larger one into RF64 with a "ds64" chunk; readers take
// RF64 and BW64 files by their "ds64" sizes, and a header alone describes a file too large to
// open.
#include <gtest/gtest.h>

#include <vector>

#include "riff/RiffTestKit.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

using test::PcmRecord;
using test::Ramp;
using test::RiffBytes;

RiffBytes& U64(RiffBytes& b, uint64_t v) { return b.U32(uint32_t(v)).U32(uint32_t(v >> 32)); }

std::vector<uint8_t> Zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// Data written by the writer of long files (limit WideAfter) into memory, finished.
std::vector<uint8_t> WriteLong(const std::vector<uint8_t>& Data, int64_t WideAfter) {
  auto wf = TVxWaveFormat::CreatePCM(22050, 16, 1);
  auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
  TVxMemoryStream s;
  auto w = TVxMMIOWaveStream::OpenLongWriteStream(&s, format.get(), WideAfter);
  EXPECT_TRUE(w);
  if (!w) return {};
  // In two pieces, as a chain hands them over.
  const int32_t half = int32_t(Data.size() / 2);
  EXPECT_EQ(w->Write(MakeMemBlockAt(Data.data(), half)), half);
  const int32_t rest = int32_t(Data.size()) - half;
  EXPECT_EQ(w->Write(MakeMemBlockAt(Data.data() + half, rest)), rest);
  EXPECT_TRUE(w->Finish());
  EXPECT_EQ(w->Wide(), int64_t(80 + Data.size() + (Data.size() & 1)) > WideAfter);
  w.reset();
  return s.MemoryStream()->Bytes();
}

TEST(LongWave, StaysClassicUpToItsLimitAndBecomesRf64Past) {
  struct Case {
    size_t bytes;
    int64_t wideAfter;
    bool wide;
  } cases[] = {
      {1000, 1080, false},  // exactly at the limit: 80 header bytes and the data
      {1001, 1082, false},  // with the pad byte
      {1000, 1079, true},  {1001, 1081, true}, {0, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bytes << " bytes, limit " << c.wideAfter);
    const auto data = Ramp(c.bytes);
    const auto file = WriteLong(data, c.wideAfter);
    const size_t pad = c.bytes & 1;
    RiffBytes want;
    if (c.wide) {
      want.Id("RF64").U32(0xFFFFFFFF).Id("WAVE").Id("ds64").U32(28);
      U64(want, 72 + c.bytes + pad);
      U64(want, c.bytes);
      U64(want, c.bytes / 2).U32(0);
    } else {
      want.Id("RIFF").U32(uint32_t(72 + c.bytes + pad)).Id("WAVE").Chunk("JUNK", Zeros(28));
    }
    want.Chunk("fmt ", PcmRecord(1, 22050, 16))
        .Id("data")
        .U32(c.wide ? 0xFFFFFFFF : uint32_t(c.bytes))
        .Raw(data)
        .Raw(Zeros(pad));
    EXPECT_EQ(file, want.b);

    // Both read back whole, the PCM count made from the data.
    TVxMemoryStream s;
    s.MemoryStream()->Write(file.data(), int32_t(file.size()));
    s.MemoryStream()->SetPosition(0);
    auto r = TVxMMIOWaveStream::OpenReadStream(&s);
    ASSERT_TRUE(r);
    EXPECT_EQ(TVxWaveStreamFormat::FormatOf(r.get())->Fact()->SampleLength(), c.bytes / 2);
    std::vector<uint8_t> back(c.bytes + 10);
    EXPECT_EQ(r->Read(MakeMemBlockAt(back.data(), int32_t(back.size()))), int32_t(c.bytes));
  }
}

// An RF64 file of Data with a "ds64" chunk claiming Declared data bytes and Samples.
std::vector<uint8_t> Rf64(const char* Form, const std::vector<uint8_t>& Data, uint64_t Declared,
                          const std::vector<uint8_t>& Record = PcmRecord(1, 8000, 16)) {
  RiffBytes b;
  b.Id(Form).U32(0xFFFFFFFF).Id("WAVE").Id("ds64").U32(28);
  U64(b, 4 + 36 + 8 + Record.size() + 8 + Data.size());
  U64(b, Declared);
  U64(b, Declared / 2).U32(0);
  b.Chunk("fmt ", Record).Id("data").U32(0xFFFFFFFF).Raw(Data);
  return b.b;
}

TEST(LongWave, ReadersTakeRf64AndBw64ByTheirSizeChunk) {
  const auto data = Ramp(600);
  const auto whole = Rf64("RF64", data, 600);
  auto noDs64 = RiffBytes();
  noDs64.Id("RF64").U32(0xFFFFFFFF).Id("WAVE").Chunk("fmt ", PcmRecord(1, 8000, 16));
  noDs64.Id("data").U32(600).Raw(data);
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t readable;  // the data bytes read; -1: refused
  } cases[] = {
      {"RF64", whole, 600},
      {"BW64", Rf64("BW64", data, 600), 600},
      {"a size past the file's end reads what is there", Rf64("RF64", data, 5'000'000'000), 600},
      {"a smaller size is the data's end", Rf64("RF64", data, 100), 100},
      {"no ds64 chunk first", noDs64.b, -1},
      {"cut inside the ds64 chunk", std::vector<uint8_t>(whole.begin(), whole.begin() + 30), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TVxMemoryStream s;
    s.MemoryStream()->Write(c.file.data(), int32_t(c.file.size()));
    s.MemoryStream()->SetPosition(0);
    auto r = TVxMMIOWaveStream::OpenReadStream(&s);
    if (c.readable < 0) {
      EXPECT_FALSE(r);
      continue;
    }
    ASSERT_TRUE(r);
    std::vector<uint8_t> back(1000);
    ASSERT_EQ(r->Read(MakeMemBlockAt(back.data(), int32_t(back.size()))), c.readable);
    back.resize(size_t(c.readable));
    EXPECT_EQ(back, std::vector<uint8_t>(data.begin(), data.begin() + c.readable));
  }
}

TEST(LongWave, AHeaderDescribesAFileTooLargeToOpen) {
  // 3 GiB of 16-bit mono at 8000 Hz: the header of the RF64 file, and of a classic file that
  // claims 3 GiB (as some writers leave files between 2 and 4 GiB).
  const uint64_t big = uint64_t(3) << 30;
  const auto rf64 = Rf64("RF64", {}, big);
  auto classic = RiffBytes::Riff(
      RiffBytes().Chunk("fmt ", PcmRecord(1, 8000, 16)).Id("data").U32(uint32_t(big)).b);
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    int64_t fileBytes;
    int64_t dataBytes;
  } cases[] = {
      {"RF64", rf64, int64_t(rf64.size() + big), int64_t(big)},
      {"RF64 cut short", rf64, int64_t(rf64.size() + 1000), 1000},
      {"classic", classic.b, int64_t(classic.b.size() + big), int64_t(big)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RVxWaveFileInfo info = TVxMMIOWaveStream::DescribeHead(c.head, c.fileBytes);
    ASSERT_TRUE(info.Format);
    EXPECT_EQ(info.Format->WaveFormat()->SamplesPerSec(), 8000u);
    EXPECT_EQ(info.DataBytes, c.dataBytes);
    EXPECT_EQ(info.PlayingMs, c.dataBytes * 1000 / 16000);
  }
  EXPECT_FALSE(TVxMMIOWaveStream::DescribeHead(Ramp(100), 1 << 20).Format);
}

}  // namespace
}  // namespace fonora
