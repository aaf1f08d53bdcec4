// SPDX-License-Identifier: MIT
// WAVE files as streams: the exact stored layout, what the reader accepts and refuses, and the
// wave stream format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "riff/RiffTestKit.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora {
namespace {

using test::CodecRecord;
using test::Le32;
using test::PcmRecord;
using test::Ramp;
using test::RiffBytes;

// The reference points into the stream's own buffer and holds only while that stream lives, which
// is why WriteWave returns a copy.
const std::vector<uint8_t>& Bytes(TVxMemoryStream& s) { return s.MemoryStream()->Bytes(); }

// Fills the buffer beneath the stream's own Write and Seek, so classes that override those can be
// loaded too. The rewind puts the start of the file under the reader.
void Load(TVxMemoryStream& s, const std::vector<uint8_t>& bytes) {
  s.MemoryStream()->Write(bytes.data(), int32_t(bytes.size()));
  s.MemoryStream()->SetPosition(0);
}

// A Fact of 0 stands for no count, and the writer then stores no fact chunk.
std::unique_ptr<TVxWaveStreamFormat> PcmFormat(uint32_t Rate, uint16_t Bits, uint16_t Channels,
                                               uint32_t Fact = 0) {
  auto wf = TVxWaveFormat::CreatePCM(Rate, Bits, Channels);
  auto f = TVxWaveStreamFormat::CreateFrom(wf.get());
  f->Fact()->SetSampleLength(Fact);
  return f;
}

// Writes Data with a writer over a memory stream and finishes it.
std::vector<uint8_t> WriteWave(TVxWaveStreamFormat* Format, const std::vector<uint8_t>& Data) {
  // The stream is declared outside the inner block: the writer must be destroyed first, which
  // completes the file, and the buffer must still be there to be copied.
  TVxMemoryStream s;
  {
    auto w = TVxMMIOWaveStream::OpenWriteStream(&s, Format);
    EXPECT_TRUE(w);
    if (!w) return {};
    // Positions count from the start of the data, not from the start of the file.
    EXPECT_EQ(w->GetPosition(), 0);
    if (!Data.empty()) {
      EXPECT_EQ(w->Write(MakeMemBlockAt(Data.data(), int32_t(Data.size()))), int32_t(Data.size()));
    }
  }
  return Bytes(s);
}

std::vector<uint8_t> ReadAll(TVxStream* s) {
  std::vector<uint8_t> out;
  // 333 is odd, so reads stop inside 16-bit samples and frames. Zero and a negative count both end
  // the loop, so an error looks like the end of the data to the callers.
  uint8_t buf[333];
  for (;;) {
    int32_t n = s->Read(MakeMemBlockAt(buf, sizeof buf));
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

TEST(WaveStream, PcmFilesHaveTheExactStoredLayout) {
  auto format = PcmFormat(22050, 16, 1);
  for (size_t n : {size_t(1000), size_t(1001), size_t(0)}) {
    SCOPED_TRACE(n);
    const auto data = Ramp(n);
    const auto file = WriteWave(format.get(), data);
    // The pad byte is left out of the chunk's own size but counted in the RIFF size. For 1001
    // bytes the data size is 1001, the RIFF size 36 + 1001 + 1 = 1038 and the file 1046 bytes
    // long.
    const size_t pad = n & 1;
    auto want = RiffBytes()
                    .Id("RIFF")
                    .U32(uint32_t(36 + n + pad))
                    .Id("WAVE")
                    .Id("fmt ")
                    .U32(16)
                    .U16(1)
                    .U16(1)
                    .U32(22050)
                    .U32(44100)
                    .U16(2)
                    .U16(16)
                    .Id("data")
                    .U32(uint32_t(n))
                    .Raw(data)
                    .b;
    if (pad) want.push_back(0);
    EXPECT_EQ(file.size(), 44 + n + pad);
    EXPECT_EQ(file, want);
  }
}

TEST(WaveStream, FactChunkIsWrittenOnlyWhenTheFormatHasACount) {
  auto format = PcmFormat(8000, 8, 2, 3);
  // Six bytes of 8-bit stereo are three frames, the count given to the format.
  const auto file = WriteWave(format.get(), Ramp(6));
  auto want = RiffBytes::Riff(RiffBytes()
                                  .Chunk("fmt ", PcmRecord(2, 8000, 8))
                                  .Chunk("fact", Le32(3))
                                  .Chunk("data", Ramp(6))
                                  .b);
  EXPECT_EQ(file, want.b);
}

TEST(WaveStream, OddSizedCodecFormatIsPaddedAndReadsBack) {
  // A placeholder that LoadFromStream replaces; wf is declared out here so that the loaded format
  // outlives the stream m.
  auto wf = TVxWaveFormat::CreateDefault();
  const auto record = CodecRecord(0x11, 1, 8000, 4055, 256, 4, {0xF9});
  {
    TMemoryStream m;
    m.Write(record.data(), int32_t(record.size()));
    m.SetPosition(0);
    wf = TVxWaveFormat::LoadFromStream(&m, int32_t(record.size()));
    ASSERT_TRUE(wf);
  }
  auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
  const auto file = WriteWave(format.get(), Ramp(256));
  auto want = RiffBytes::Riff(RiffBytes().Chunk("fmt ", record).Chunk("data", Ramp(256)).b);
  ASSERT_EQ(file, want.b);
  // The record starts at 20, after 12 bytes of RIFF header and 8 of chunk header, and takes 20 to
  // 38, which puts the pad at 39.
  EXPECT_EQ(file[20 + 19], 0);  // the pad byte after the 19-byte record

  TVxMemoryStream s;
  Load(s, file);
  auto r = TVxMMIOWaveStream::OpenReadStream(&s);
  ASSERT_TRUE(r);
  auto* f = TVxWaveStreamFormat::FormatOf(r.get());
  EXPECT_EQ(f->WaveFormat()->KnownFields(), 127u);
  EXPECT_EQ(f->WaveFormat()->ByteCount(), 19);
  EXPECT_EQ(f->WaveFormat()->Data()[18], 0xF9);
  EXPECT_EQ(f->Fact()->SampleLength(), 0u);  // compressed, no fact chunk: no count
  EXPECT_EQ(ReadAll(r.get()), Ramp(256));
}

TEST(WaveStream, WrittenFileReadsBack) {
  auto format = PcmFormat(22050, 16, 1);
  TVxMemoryStream s;
  Load(s, WriteWave(format.get(), Ramp(1000)));
  auto r = TVxMMIOWaveStream::OpenReadStream(&s);
  ASSERT_TRUE(r);
  auto* f = TVxWaveStreamFormat::FormatOf(r.get());
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->WaveFormat()->FormatTag(), 1);
  EXPECT_EQ(f->WaveFormat()->KnownFields(), 63u);
  EXPECT_EQ(f->WaveFormat()->SamplesPerSec(), 22050u);
  EXPECT_EQ(f->Fact()->SampleLength(), 500u);  // counted from the data: no fact chunk
  EXPECT_EQ(r->GetSize(), 1000);
  EXPECT_EQ(ReadAll(r.get()), Ramp(1000));
  uint8_t b;
  EXPECT_EQ(r->Read(MakeMemBlockAt(&b, 1)), 0);

  // Seeks stay inside the data.
  EXPECT_TRUE(r->Seek(SeekRequestBeginning(1000)));
  EXPECT_EQ(r->Read(MakeMemBlockAt(&b, 1)), 0);
  EXPECT_FALSE(r->Seek(SeekRequestBeginning(1001)));
  EXPECT_EQ(r->GetPosition(), 1000);
  EXPECT_TRUE(r->Seek(SeekRequestBeginning(10)));
  EXPECT_EQ(r->Read(MakeMemBlockAt(&b, 1)), 1);
  EXPECT_EQ(b, Ramp(11)[10]);
}

TEST(WaveStream, EmptyRecordingIsAHeaderOnly) {
  auto format = PcmFormat(22050, 16, 1);
  const auto file = WriteWave(format.get(), {});
  ASSERT_EQ(file.size(), 44u);
  EXPECT_EQ(GetLE32(&file[4]), 36u);
  EXPECT_EQ(GetLE32(&file[40]), 0u);
  TVxMemoryStream s;
  Load(s, file);
  auto r = TVxMMIOWaveStream::OpenReadStream(&s);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->GetSize(), 0);
  EXPECT_EQ(TVxWaveStreamFormat::FormatOf(r.get())->Fact()->SampleLength(), 0u);
}

TEST(WaveStream, WriterKeepsEverythingWrittenWhenItMovedBack) {
  // Write, move back, rewrite two bytes, finish: the file still holds all 10 bytes.
  auto format = PcmFormat(8000, 8, 1);
  TVxMemoryStream s;
  auto data = Ramp(10);
  {
    auto w = TVxMMIOWaveStream::OpenWriteStream(&s, format.get());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Write(MakeMemBlockAt(data.data(), 10)), 10);
    EXPECT_TRUE(w->Seek(SeekRequestBeginning(2)));
    EXPECT_EQ(w->Write(MakeMemBlockAt("AB", 2)), 2);
    // The position is now 4 while 10 bytes have been written. Finishing has to go by the furthest
    // byte written: a size taken from the position would cut off the last six.
    EXPECT_EQ(w->GetPosition(), 4);
    // The data ends at 10, so 11 is refused and no gap can arise in the file.
    EXPECT_FALSE(w->Seek(SeekRequestBeginning(11)));
  }
  data[2] = 'A';
  data[3] = 'B';
  EXPECT_EQ(
      Bytes(s),
      RiffBytes::Riff(RiffBytes().Chunk("fmt ", PcmRecord(1, 8000, 8)).Chunk("data", data).b).b);
}

struct ReadCase {
  const char* name;
  std::vector<uint8_t> file;
  bool readable;
  uint32_t sampleLength = 0;
  size_t dataBytes = 0;
};

std::vector<uint8_t> Head(std::vector<uint8_t> v, size_t n) {
  v.resize(n);
  return v;
}

// The shared data is 64 bytes of 16-bit mono, so 32 frames unless a case changes the format or
// sizes. A fact chunk ahead of the data wins over that count if it holds at least 4 bytes: Le32(7)
// gives 7, while one of two bytes leaves the 32 counted from the data.
std::vector<ReadCase> ReadCases() {
  const auto fmt = PcmRecord(1, 22050, 16);
  const auto data = Ramp(64);
  // A declared of -1 lets Riff work out the size; another value is stored as the RIFF size,
  // however long the body is.
  auto riff = [](const RiffBytes& body, int64_t declared = -1) {
    return RiffBytes::Riff(body.b, "WAVE", declared).b;
  };
  auto plain = RiffBytes().Chunk("fmt ", fmt).Chunk("data", data);
  // The first data chunk counts, so an empty one ahead of 64 bytes reads as nothing. A data size
  // of 100000 with 64 bytes present gives 100000 / 2 = 50000 samples but 64 readable bytes. The
  // fmt chunk must precede the data, and so must a fact chunk if there is one: a file without it
  // opens, one that has it after the data does not. Too large a RIFF size is tolerated, while 0 is
  // refused.
  return {
      {"plain", riff(plain), true, 32, 64},
      {"LIST between fmt and data",
       riff(RiffBytes()
                .Chunk("fmt ", fmt)
                .Chunk("LIST", test::RiffBytes().Id("INFO").Chunk("ISFT", {'x', 0}).b)
                .Chunk("data", data)),
       true, 32, 64},
      {"LIST after data", riff(RiffBytes(plain).Chunk("LIST", {'I', 'N', 'F', 'O'})), true, 32, 64},
      {"fact between fmt and data",
       riff(RiffBytes().Chunk("fmt ", fmt).Chunk("fact", Le32(7)).Chunk("data", data)), true, 7,
       64},
      {"fact of 2 bytes is no fact",
       riff(RiffBytes().Chunk("fmt ", fmt).Chunk("fact", {1, 2}).Chunk("data", data)), true, 32,
       64},
      {"fact of 8 bytes: the first 4 count",
       riff(RiffBytes()
                .Chunk("fmt ", fmt)
                .Chunk("fact", {9, 0, 0, 0, 5, 5, 5, 5})
                .Chunk("data", data)),
       true, 9, 64},
      {"something before the RIFF chunk", RiffBytes().Chunk("junk", {1, 2, 3}).Raw(riff(plain)).b,
       true, 32, 64},
      {"another RIFF form first", RiffBytes::Riff({1, 2}, "AVI ").Raw(riff(plain)).b, true, 32, 64},
      {"zero-sized and repeated chunks",
       riff(RiffBytes()
                .Chunk("zero", {})
                .Chunk("zero", {})
                .Chunk("fmt ", fmt)
                .Chunk("fmt ", PcmRecord(2, 8000, 8))
                .Chunk("data", {})
                .Chunk("data", data)),
       true, 0, 0},
      {"stereo 8 bit", riff(RiffBytes().Chunk("fmt ", PcmRecord(2, 8000, 8)).Chunk("data", data)),
       true, 32, 64},
      {"odd data with pad",
       riff(RiffBytes().Chunk("fmt ", PcmRecord(1, 8000, 8)).Chunk("data", Ramp(7))), true, 7, 7},
      {"zero channels: no count",
       riff(RiffBytes().Chunk("fmt ", PcmRecord(0, 8000, 16)).Chunk("data", data)), true, 0, 64},
      {"4-bit PCM: no count",
       riff(RiffBytes().Chunk("fmt ", PcmRecord(1, 8000, 4)).Chunk("data", data)), true, 0, 64},
      {"data size beyond the file: only what is there",
       riff(RiffBytes().Chunk("fmt ", fmt).Id("data").U32(100000).Raw(data), 100000), true, 50000,
       64},
      {"RIFF size beyond the file", riff(plain, 0x7FFFFFF0), true, 32, 64},
      {"fmt longer than 16 bytes",
       riff(RiffBytes().Chunk("fmt ", test::RiffBytes().Raw(fmt).U16(0).b).Chunk("data", data)),
       true, 32, 64},
      {"no RIFF chunk", RiffBytes().Chunk("fmt ", fmt).Chunk("data", data).b, false},
      {"another form only", RiffBytes::Riff(plain.b, "AVI ").b, false},
      {"empty", {}, false},
      {"truncated header", Head(riff(plain), 30), false},
      {"data before fmt", riff(RiffBytes().Chunk("data", data).Chunk("fmt ", fmt)), false},
      {"no fmt", riff(RiffBytes().Chunk("data", data)), false},
      {"no data", riff(RiffBytes().Chunk("fmt ", fmt)), false},
      {"fmt shorter than declared", riff(RiffBytes().Id("fmt ").U32(16).Raw({1, 0, 1, 0})), false},
      {"fmt declaring 4 GB",
       riff(RiffBytes().Id("fmt ").U32(0xFFFFFFFF).Raw(fmt).Chunk("data", data)), false},
      {"fmt declaring 1 GB",
       riff(RiffBytes().Id("fmt ").U32(0x40000000).Raw(fmt).Chunk("data", data)), false},
      {"fact declaring 4 GB",
       riff(RiffBytes().Chunk("fmt ", fmt).Id("fact").U32(0xFFFFFFF0).U32(7).Chunk("data", data)),
       false},
      {"fact only after data",
       riff(RiffBytes().Chunk("fmt ", fmt).Chunk("data", data).Chunk("fact", Le32(7))), false},
      {"unfinished writer (RIFF size 0)", riff(plain, 0), false},
  };
}

TEST(WaveStream, ReaderAcceptsAndRefuses) {
  for (const auto& c : ReadCases()) {
    SCOPED_TRACE(c.name);
    TVxMemoryStream s;
    Load(s, c.file);
    auto r = TVxMMIOWaveStream::OpenReadStream(&s);
    ASSERT_EQ(bool(r), c.readable);
    if (!r) {
      // Refused: the caller's stream stays open and usable.
      EXPECT_EQ(s.GetSize(), int32_t(c.file.size()));
      continue;
    }
    EXPECT_EQ(TVxWaveStreamFormat::FormatOf(r.get())->Fact()->SampleLength(), c.sampleLength);
    EXPECT_EQ(ReadAll(r.get()).size(), c.dataBytes);
    uint8_t b;
    // The end has to hold after the data is used up, or chunks that follow it would be read as
    // sound.
    EXPECT_EQ(r->Read(MakeMemBlockAt(&b, 1)), 0);
  }
}

// A memory stream whose end cannot be found, as a pipe's cannot.
class TNoEndStream : public TVxMemoryStream {
 public:
  bool Seek(const TVxSeekRequest& Request) override {
    // Refusing just this origin leaves the other seeks working, so the missing end alone causes
    // the failure.
    return Request.Origin != sorEnd && TVxMemoryStream::Seek(Request);
  }
};

TEST(WaveStream, ReaderNeedsAStreamOfKnownSize) {
  TNoEndStream s;
  Load(s, WriteWave(PcmFormat(8000, 8, 1).get(), Ramp(100)));
  try {
    // An unknown size raises an exception, unlike a malformed file, for which OpenReadStream
    // returns null.
    TVxMMIOWaveStream::OpenReadStream(&s);
    FAIL() << "a stream without a known end was read";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("a seekable file is needed"), std::string::npos) << e.Message();
  }
}

// What a reader reports comes from the bytes really present, by one rule.
TEST(WaveStream, DescribeCountsTheBytesPresent) {
  // 1625 is the byte rate of this format: 65 * 50 = 3250 bytes play for 2000 ms, and 1625 bytes
  // for 1000 ms.
  const auto gsm = CodecRecord(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01});
  // Data size and playing time follow the bytes present, while the sample count follows what the
  // file declares. In the second case 8000 bytes at 8000 a second give 1000 ms, yet the count
  // stays 100000000.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    int64_t dataBytes, playingMs;
    bool factStored;
    uint32_t fact;
  } cases[] = {
      {"whole PCM, no fact chunk",
       RiffBytes::Riff(RiffBytes().Chunk("fmt ", PcmRecord(1, 8000, 8)).Chunk("data", Ramp(4000)).b)
           .b,
       4000, 500, false, 4000},
      {"PCM whose data chunk claims more than the file holds",
       RiffBytes::Riff(RiffBytes()
                           .Chunk("fmt ", PcmRecord(1, 8000, 8))
                           .Id("data")
                           .U32(100000000)
                           .Raw(Ramp(8000))
                           .b,
                       "WAVE", 0x7FFFFFF0)
           .b,
       8000, 1000, false, 100000000},
      {"compressed with a fact chunk",
       RiffBytes::Riff(
           RiffBytes().Chunk("fmt ", gsm).Chunk("fact", Le32(16000)).Chunk("data", Ramp(65 * 50)).b)
           .b,
       65 * 50, 2000, true, 16000},
      {"compressed, its fact claiming more than the data present",
       RiffBytes::Riff(RiffBytes()
                           .Chunk("fmt ", gsm)
                           .Chunk("fact", Le32(16000000))
                           .Id("data")
                           .U32(65 * 50000)
                           .Raw(Ramp(1625))
                           .b)
           .b,
       1625, 1000, true, 16000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TVxMemoryStream s;
    Load(s, c.file);
    auto r = TVxMMIOWaveStream::OpenReadStream(&s);
    ASSERT_TRUE(r);
    const RVxWaveFileInfo info = r->Describe();
    EXPECT_EQ(info.DataBytes, c.dataBytes);
    EXPECT_EQ(r->GetSize(), c.dataBytes);
    EXPECT_EQ(info.PlayingMs, c.playingMs);
    EXPECT_EQ(info.FactStored, c.factStored);
    EXPECT_EQ(r->FactStored(), c.factStored);
    EXPECT_EQ(info.Format->Fact()->SampleLength(), c.fact);
    EXPECT_EQ(int64_t(ReadAll(r.get()).size()), c.dataBytes);
  }
}

TEST(WaveStream, HugeFormatChunkKeepsOnlyTheRecord) {
  // A "fmt " chunk of 8 MB: a PCM record and then nothing of use; the file still opens.
  std::vector<uint8_t> fmt = PcmRecord(1, 8000, 8);
  // The growth fills with zeros, so the record is followed by more than eight million empty bytes.
  fmt.resize(8 << 20);
  TVxMemoryStream s;
  Load(s, RiffBytes::Riff(RiffBytes().Chunk("fmt ", fmt).Chunk("data", Ramp(100)).b).b);
  auto r = TVxMMIOWaveStream::OpenReadStream(&s);
  ASSERT_TRUE(r);
  TVxWaveFormat* wf = TVxWaveStreamFormat::FormatOf(r.get())->WaveFormat();
  // An 18-byte header plus the most that its 16-bit count of extra bytes can name; the rest of the
  // chunk must not be kept.
  EXPECT_LE(wf->Size(), 18 + 65535);
  EXPECT_EQ(wf->SamplesPerSec(), 8000u);
  EXPECT_EQ(ReadAll(r.get()), Ramp(100));
}

TEST(WaveStream, HostileFilesAreRefusedOrReadWithinTheirBytes) {
  // Opening a file and describing sound are separate answers: zero_channels opens and yields its
  // 64 bytes, yet its format is reported as invalid.
  struct Expect {
    const char* name;
    bool opens;
    int64_t dataBytes;  // when it opens
    bool soundFormat;   // whether the stored format describes sound
  } expect[] = {
      {"zeros", false, 0, false},
      {"riff_of_zero_chunks", false, 0, false},
      {"fmt_declares_64mb", false, 0, false},
      {"fmt_longer_than_any_record", true, 64, true},
      {"data_claims_100mb", true, 800, true},
      {"fact_claims_more", true, 130, true},
      {"zero_channels", true, 64, false},
      {"rate_4294967295", true, 64, false},
      {"zero_block_align", true, 64, false},
      {"extra_count_past_chunk", false, 0, false},
      {"rf64_sizes_claim_more", true, 64, true},
      {"rf64_ds64_short", false, 0, false},
  };
  const auto waves = test::HostileWaves();
  // Entries are paired with HostileWaves() by position, so a case added there needs one here in
  // the same place. The size check keeps expect[i] in range, and the name check catches a changed
  // order.
  ASSERT_EQ(waves.size(), std::size(expect));
  for (size_t i = 0; i < waves.size(); ++i) {
    SCOPED_TRACE(waves[i].name);
    ASSERT_STREQ(waves[i].name, expect[i].name);
    TVxMemoryStream s;
    Load(s, waves[i].bytes);
    auto r = TVxMMIOWaveStream::OpenReadStream(&s);
    ASSERT_EQ(bool(r), expect[i].opens);
    if (!r) continue;
    EXPECT_EQ(int64_t(ReadAll(r.get()).size()), expect[i].dataBytes);
    TVxWaveFormat* wf = TVxWaveStreamFormat::FormatOf(r.get())->WaveFormat();
    EXPECT_LE(wf->Size(), 18 + 65535);
    EXPECT_EQ(InvalidFormatReason(*wf).empty(), expect[i].soundFormat);
  }
}

TEST(WaveStream, ReadStreamFormatGivesACopyOrNothing) {
  TVxMemoryStream s;
  Load(s, RiffBytes().Id("nope").U32(0).b);
  EXPECT_FALSE(TVxMMIOWaveStream::ReadStreamFormat(&s));
  EXPECT_EQ(s.GetSize(), 8);  // still open and usable

  auto format = PcmFormat(44100, 16, 2, 77);
  TVxMemoryStream w;
  Load(w, WriteWave(format.get(), Ramp(40)));
  auto f = TVxMMIOWaveStream::ReadStreamFormat(&w);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->WaveFormat()->Channels(), 2);
  EXPECT_EQ(f->WaveFormat()->AvgBytesPerSec(), 176400u);
  // The stored count comes back as it is, though the 40 data bytes hold 10 frames.
  EXPECT_EQ(f->Fact()->SampleLength(), 77u);
}

TEST(WaveStream, NamedFiles) {
  auto dir = std::filesystem::temp_directory_path() / ("fonora_wave_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string name = (dir / "a.wav").string();
  auto format = PcmFormat(22050, 16, 1);
  {
    auto w = TVxMMIOWaveStream::OpenWriteFile(name, format.get());
    ASSERT_TRUE(w);
    const auto data = Ramp(1001);
    EXPECT_EQ(w->Write(MakeMemBlockAt(data.data(), 1001)), 1001);
  }
  // 44 header bytes, 1001 of data and the pad byte; the size is looked at after the writer is
  // gone, when the file is finished.
  EXPECT_EQ(std::filesystem::file_size(name), 1046u);
  {
    auto r = TVxMMIOWaveStream::OpenReadFile(name);
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadAll(r.get()), Ramp(1001));
  }
  EXPECT_FALSE(TVxMMIOWaveStream::OpenReadFile((dir / "missing.wav").string()));
  // The directory "no" does not exist, and a file that cannot be created gives null, like one that
  // cannot be read.
  EXPECT_FALSE(TVxMMIOWaveStream::OpenWriteFile((dir / "no" / "b.wav").string(), format.get()));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader looks.
  std::ofstream(dir / "text.wav") << "hello";
  EXPECT_FALSE(TVxMMIOWaveStream::OpenReadFile((dir / "text.wav").string()));
  std::filesystem::remove_all(dir);
}

TEST(WaveStream, WriterRefusesAnIncompleteFormat) {
  TVxWaveStreamFormat empty;  // nothing known
  TVxMemoryStream s;
  EXPECT_THROW(TVxMMIOWaveStream::OpenWriteStream(&s, &empty), Exception);
}

TEST(WaveStreamFormat, Assignment) {
  auto pcm = TVxWaveFormat::CreatePCM(8000, 8, 1);
  TVxWaveStreamFormat a;
  a.Fact()->SetSampleLength(5);
  // Replaces both parts: the count of 5 set before must not survive next to a new wave format.
  a.Assign(pcm.get());
  EXPECT_EQ(a.WaveFormat()->SamplesPerSec(), 8000u);
  EXPECT_EQ(a.Fact()->SampleLength(), 0u);  // a bare wave format has no count

  TVxWaveStreamFormat b;
  a.Fact()->SetSampleLength(9);
  b.Assign(&a);
  EXPECT_EQ(b.WaveFormat()->SamplesPerSec(), 8000u);
  EXPECT_EQ(b.Fact()->SampleLength(), 9u);

  // Into a plain wave format: the wave format part.
  auto target = TVxWaveFormat::CreateDefault();
  target->Assign(&b);
  EXPECT_EQ(target->Channels(), 1);

  auto incomplete = TVxWaveFormat::CreateDefault();
  incomplete->SetFormatTag(1);
  EXPECT_THROW(b.Assign(incomplete.get()), Exception);
  // The failed assignment must leave b as it was, so an incomplete source has to be refused before
  // b loses its old format.
  EXPECT_EQ(b.WaveFormat()->SamplesPerSec(), 8000u);

  // The message names the classes of source and target, with "nil" for a null source.
  struct Case {
    TPersistent* source;
    const char* message;
  } cases[] = {
      {nullptr, "Cannot assign a nil to a TVxWaveStreamFormat"},
      {b.Fact(), "Cannot assign a TVxWaveFact to a TVxWaveStreamFormat"},
  };
  for (const auto& c : cases) {
    try {
      b.Assign(c.source);
      ADD_FAILURE() << c.message;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  try {
    // The reverse direction fails too: a fact does not pick the count out of a whole stream
    // format.
    b.Fact()->Assign(&b);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TVxWaveStreamFormat to a TVxWaveFact");
  }
}

TEST(WaveStreamFormat, ClassOperations) {
  EXPECT_THROW(TVxWaveStreamFormat::CreateFrom(nullptr), Exception);
  auto pcm = TVxWaveFormat::CreatePCM16(48000, 2);
  TVxWaveFact fact;
  fact.SetSampleLength(12);
  auto f = TVxWaveStreamFormat::CreateWithFact(pcm.get(), &fact);
  EXPECT_EQ(f->Fact()->SampleLength(), 12u);
  EXPECT_EQ(f->WaveFormat()->BlockAlign(), 4);
  // A null fact is allowed and means no count, whereas a null wave format is refused above.
  EXPECT_EQ(TVxWaveStreamFormat::CreateWithFact(pcm.get(), nullptr)->Fact()->SampleLength(), 0u);

  TVxStream bare;
  // A stream without a format is an ordinary case and gives null; one whose format is of another
  // class throws.
  EXPECT_EQ(TVxWaveStreamFormat::FormatOf(&bare), nullptr);
  struct OtherFormat : TVxStream {
    TVxWaveFormat wf;
    TVxFormat* GetFormat() override { return &wf; }
  } other;
  try {
    TVxWaveStreamFormat::FormatOf(&other);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid class typecast");
  }
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// A memory file on a small disk: writes past Capacity take what fits and then nothing (reason
// ENOSPC); the seek numbered FailSeek (counting every seek from 1) fails once (reason EIO).
class SmallDisk : public TVxMemoryStream {
 public:
  int64_t Capacity = INT32_MAX;
  int FailSeek = 0;
  int32_t Write(const TVxMemBlock& Block) override {
    const int64_t at = GetPosition();
    // Room is measured from the current position, not from the bytes written so far, so a full
    // disk still lets the writer go back and store the sizes in its header.
    const int64_t fits = std::max<int64_t>(0, Capacity - at);
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Block.Size, fits));
    // A non-empty block of which nothing fits gives -1 and an empty block 0. One that fits in part
    // is passed on shortened, and the error reason is set below all the same.
    const int32_t taken =
        n == 0 ? (Block.Size == 0 ? 0 : -1) : TVxMemoryStream::Write(MakeMemBlock(Block.Data, n));
    if (n < Block.Size) SetLastError(ENOSPC);
    return taken;
  }
  bool Seek(const TVxSeekRequest& Request) override {
    // Equality makes the failure happen once. The count is raised before the test, so a FailSeek
    // of 0 does not match the first seek or those after it.
    if (++fSeeks == FailSeek) {
      SetLastError(EIO);
      return false;
    }
    return TVxMemoryStream::Seek(Request);
  }
  int Seeks() const { return fSeeks; }

 private:
  int fSeeks = 0;
};

// The sizes a writer stores are those of the bytes the stream below really took, and a failing
// finishing step does not keep the others from running.
TEST(WaveStream, WriterSizesCountOnlyTheBytesReallyWritten) {
  auto format = PcmFormat(8000, 16, 1);
  const auto data = Ramp(1000);
  struct Case {
    const char* name;
    int64_t capacity;
    int failSeek;  // 0: none
    int32_t firstWrite, secondWrite;
    size_t kept;
    bool finished;
  } cases[] = {
      // 44 header bytes, then room for 300 data bytes: the first write is cut, the next refused.
      {"disk fills up", 44 + 300, 0, 300, -1, 300, true},
      {"room for everything", INT32_MAX, 0, 1000, 0, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk;
    disk.Capacity = c.capacity;
    auto w = TVxMMIOWaveStream::OpenWriteStream(&disk, format.get());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Write(MakeMemBlockAt(data.data(), 1000)), c.firstWrite);
    if (c.firstWrite < 1000) {
      EXPECT_EQ(w->LastError(), ENOSPC);
    }
    // Sends 2 bytes, one whole frame, where a refusal is expected, and an empty block otherwise.
    EXPECT_EQ(w->Write(MakeMemBlockAt(data.data(), c.secondWrite < 0 ? 2 : 0)), c.secondWrite);
    // The result tells whether the finishing steps worked, not whether data was cut earlier, so it
    // is true on the full disk as well.
    EXPECT_EQ(w->Finish(), c.finished);
    w.reset();
    // In the first case the stored data size must be 300 and not the 1000 offered. As 300 is even,
    // no pad byte has to find room on the full disk.
    EXPECT_EQ(Bytes(disk),
              RiffBytes::Riff(
                  RiffBytes()
                      .Chunk("fmt ", PcmRecord(1, 8000, 16))
                      .Chunk("data", std::vector<uint8_t>(data.begin(), data.begin() + c.kept))
                      .b)
                  .b);
  }
}

TEST(WaveStream, AFailingFinishingStepDoesNotSkipTheOthers) {
  auto format = PcmFormat(8000, 8, 1);
  const auto data = Ramp(10);
  SmallDisk disk;
  auto w = TVxMMIOWaveStream::OpenWriteStream(&disk, format.get());
  ASSERT_TRUE(w);
  ASSERT_EQ(w->Write(MakeMemBlockAt(data.data(), 10)), 10);
  // The data size's seek is the next one; it fails, yet the RIFF size is still stored.
  disk.FailSeek = disk.Seeks() + 1;
  EXPECT_FALSE(w->Finish());
  // The reason of the failed step must still be there after the later steps have succeeded.
  EXPECT_EQ(w->LastError(), EIO);
  w.reset();
  const auto& file = Bytes(disk);
  ASSERT_EQ(file.size(), 44u + 10);
  // Of the two sizes only this one is checked, as the data size is the field whose seek failed.
  EXPECT_EQ(GetLE32(&file[4]), 36u + 10) << "RIFF size";
}

}  // namespace
}  // namespace fonora

namespace fonora {
namespace {

// A file that keeps only its first bytes (the header) and counts the rest: room for a writer
// to reach the largest size a WAVE file with 32-bit positions holds, without 2 GiB of memory.
class HeaderOnlyFile : public TVxStream {
 public:
  // Enough for the 44 bytes before the data, which hold both sizes checked at the end.
  static constexpr int64_t kKept = 64;
  uint8_t Head[kKept] = {};
  int64_t Size = 0;
  // The value fits because the writer keeps its file below INT32_MAX bytes.
  int32_t GetPosition() override { return static_cast<int32_t>(fPos); }
  int32_t Write(const TVxMemBlock& Block) override {
    // Stores the part of a block that lies below offset 64; a block that begins further on stores
    // nothing but still moves the position.
    for (int64_t i = 0; i < Block.Size && fPos + i < kKept; i++)
      Head[fPos + i] = BlockPtr(Block)[i];
    fPos += Block.Size;
    // Going back to write sizes into the header must not shrink the file.
    Size = std::max(Size, fPos);
    return Block.Size;
  }
  bool Seek(const TVxSeekRequest& Request) override {
    const int64_t base = Request.Origin == sorBeginning ? 0
                         : Request.Origin == sorEnd     ? Size
                                                        : fPos;
    if (base + Request.Offset < 0) return false;
    fPos = base + Request.Offset;
    return true;
  }

 private:
  int64_t fPos = 0;
};

// At the largest size the writer takes the whole frames that fit and says why it stops; the
// file then describes exactly what it holds.
TEST(WaveStream, WriterStopsAtTheLargestFileItCanDescribe) {
  auto format = PcmFormat(48000, 24, 2);  // 6-byte frames
  HeaderOnlyFile file;
  auto w = TVxMMIOWaveStream::OpenWriteStream(&file, format.get());
  ASSERT_TRUE(w);
  // 6 MiB is a whole number of 6-byte frames, so full blocks do not split a frame.
  std::vector<uint8_t> block(6 << 20);
  int64_t total = 0;
  int32_t n;
  // The loop ends at the first short write. 341 blocks fit in full, and the next one is taken up
  // to 2097102 bytes, or 349517 frames.
  while ((n = w->Write(MakeMemBlockAt(block.data(), int32_t(block.size())))) ==
         int32_t(block.size()))
    total += n;
  ASSERT_GT(n, 0);
  EXPECT_EQ(w->LastError(), EFBIG);
  total += n;
  // The file may take INT32_MAX - 1 bytes, 44 of them header, so room is 2147483602. Whole frames
  // leave 4 of these bytes over, hence a total of 2147483598.
  const int64_t room = int64_t(INT32_MAX) - 1 - 44;
  EXPECT_EQ(total, room - room % 6);
  // With 4 bytes of room left, one more frame does not fit, and taking none of it is an error, not
  // a short write.
  EXPECT_EQ(w->Write(MakeMemBlockAt(block.data(), 6)), -1);
  EXPECT_EQ(w->LastError(), EFBIG);
  // Having stopped early is no failure here: the sizes can still be stored.
  EXPECT_TRUE(w->Finish());
  EXPECT_EQ(GetLE32(file.Head + 40), uint32_t(total));
  EXPECT_EQ(GetLE32(file.Head + 4), uint32_t(36 + total));
  EXPECT_EQ(file.Size, 44 + total);  // even: no pad byte
}

}  // namespace
}  // namespace fonora
