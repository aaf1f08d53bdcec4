// SPDX-License-Identifier: MIT
// Rebuilding a finished WAVE file from a take: the sound bytes start after the take's "data"
// header, a running take is cut to whole blocks, a finished one keeps its declared size, and
// the rebuilt file is exactly what the library's WAVE writer makes of the same bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "recovery/TakeRebuild.h"
#include "riff/RiffTestKit.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxMemBlock.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using test::CodecRecord;
using test::PcmRecord;
using test::Ramp;
using test::RiffBytes;

// A take as the writer leaves it while recording: RIFF and data sizes 0, then Data.
std::vector<uint8_t> RunningTake(const std::vector<uint8_t>& Format,
                                 const std::vector<uint8_t>& Data, bool WithList = false) {
  RiffBytes b;
  b.Id("RIFF").U32(0).Id("WAVE").Chunk("fmt ", Format);
  if (WithList) b.Chunk("LIST", {'I', 'N', 'F', 'O'});
  b.Id("data").U32(0).Raw(Data);
  return b.b;
}

// The same take as its writer finishes it: sizes written, a pad byte after odd data.
std::vector<uint8_t> Finished(std::vector<uint8_t> Take) {
  const uint32_t data = uint32_t(Take.size() - 44);
  if (data & 1) Take.push_back(0);
  const uint32_t riff = uint32_t(Take.size() - 8);
  for (int i = 0; i < 4; ++i) {
    Take[4 + i] = uint8_t(riff >> (8 * i));
    Take[40 + i] = uint8_t(data >> (8 * i));
  }
  return Take;
}

std::string Slurp(const fs::path& P) {
  std::ifstream in(P, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const fs::path& P, const std::vector<uint8_t>& Bytes) {
  std::ofstream(P, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()),
             static_cast<std::streamsize>(Bytes.size()));
}

TEST(TakeRebuild, KeepsWholeBlocksOfWhatWasWritten) {
  const auto pcmMono = PcmRecord(1, 22050, 16);
  const auto pcmStereo = PcmRecord(2, 44100, 16);
  const auto ima = CodecRecord(0x11, 1, 22050, 11100, 512, 4, {0xf9, 0x03});
  const std::vector<uint8_t> head = RunningTake(pcmMono, {});
  struct Case {
    const char* name;
    std::vector<uint8_t> format, take;
    int64_t expectOffset, expectBytes;
  };
  const Case cases[] = {
      {"pcm mono, half a frame over", pcmMono, RunningTake(pcmMono, Ramp(1001)), 44, 1000},
      {"pcm stereo, three bytes over", pcmStereo, RunningTake(pcmStereo, Ramp(1003)), 44, 1000},
      {"ima adpcm, a partial block", ima, RunningTake(ima, Ramp(1300)), 48, 1024},
      {"a chunk before data", pcmMono, RunningTake(pcmMono, Ramp(10), true), 56, 10},
      {"finished, odd data with its pad byte", pcmMono, Finished(RunningTake(pcmMono, Ramp(1001))),
       44, 1001},
      {"killed before any sound", pcmMono, head, 44, 0},
      {"header cut inside data's header", pcmMono,
       std::vector<uint8_t>(head.begin(), head.begin() + 40), 0, 0},
      {"header cut inside fmt", pcmMono, std::vector<uint8_t>(head.begin(), head.begin() + 30), 0,
       0},
      {"empty file", pcmMono, {}, 0, 0},
      {"not a RIFF file", pcmMono, std::vector<uint8_t>(100, 'x'), 0, 0},
  };
  for (const Case& c : cases) {
    const RebuiltWave plan = PlanRebuild(c.format, c.take, static_cast<int64_t>(c.take.size()));
    EXPECT_EQ(plan.dataOffset, c.expectOffset) << c.name;
    EXPECT_EQ(plan.dataBytes, c.expectBytes) << c.name;
    // The header is the one the writer makes: sizes final, the format from the sidecar.
    const size_t fmtBytes = c.format.size() + (c.format.size() & 1);
    ASSERT_EQ(plan.header.size(), 12 + 8 + fmtBytes + 8) << c.name;
    EXPECT_EQ(plan.TotalBytes(),
              static_cast<int64_t>(plan.header.size()) + c.expectBytes + (c.expectBytes & 1));
    const std::vector<uint8_t> riffSize = test::Le32(uint32_t(plan.TotalBytes() - 8));
    EXPECT_TRUE(std::equal(riffSize.begin(), riffSize.end(), plan.header.begin() + 4)) << c.name;
  }
}

TEST(TakeRebuild, RefusesAFormatRecordThatDescribesNothing) {
  const auto take = RunningTake(PcmRecord(1, 8000, 8), Ramp(10));
  EXPECT_THROW(PlanRebuild({1, 0, 1, 0}, take, int64_t(take.size())), Exception);
  // A codec record whose extra-byte count runs past it.
  auto ima = CodecRecord(0x11, 1, 22050, 11100, 512, 4, {0xf9, 0x03});
  ima.pop_back();
  EXPECT_THROW(PlanRebuild(ima, take, int64_t(take.size())), Exception);
}

// A take written by the library's own writer, rebuilt while the writer is still open, equals
// the file the writer makes when it finishes (for data of whole blocks).
TEST(TakeRebuild, EqualsTheWritersFinishedFile) {
  const fs::path dir = fs::path(::testing::TempDir()) / "take_rebuild_writer";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string take = (dir / "take.tmp").string();
  const auto record = PcmRecord(2, 22050, 16);
  auto wf = TVxWaveFormat::CreatePCM16(22050, 2);
  auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
  const auto data = Ramp(4000);
  std::string rebuilt;
  {
    auto w = TVxMMIOWaveStream::OpenWriteFile(take, format.get());
    ASSERT_TRUE(w);
    ASSERT_EQ(w->Write(MakeMemBlockAt(data.data(), 4000)), 4000);
    const RebuiltWave plan = PlanRebuildOfFile(record, take);
    EXPECT_EQ(plan.dataBytes, 4000);
    const std::string out = (dir / "rebuilt.wav").string();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    WriteRebuiltWave(take, plan, fd);
    ::close(fd);
    rebuilt = Slurp(out);
    // The take itself is untouched: still the running writer's zero sizes.
    const std::string running = Slurp(take);
    EXPECT_EQ(running.substr(4, 4), std::string(4, '\0'));
  }
  EXPECT_EQ(rebuilt, Slurp(take));
  // And the stream presents the same bytes, with a size found by seeking.
  RebuiltWaveStream s(take, PlanRebuildOfFile(record, take));
  EXPECT_EQ(s.Size(), int32_t(rebuilt.size()));
  std::string viaStream(rebuilt.size(), '\0');
  s.Seek(0, soFromBeginning);
  EXPECT_EQ(s.Read(viaStream.data(), int32_t(viaStream.size() + 100)), int32_t(rebuilt.size()));
  EXPECT_EQ(viaStream, rebuilt);
  fs::remove_all(dir);
}

TEST(TakeRebuild, AReadPastWhatTheTakeHoldsFailsInsteadOfCuttingTheFile) {
  const fs::path dir = fs::path(::testing::TempDir()) / "take_rebuild_short";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const auto record = PcmRecord(1, 8000, 8);
  const auto take = RunningTake(record, Ramp(1000));
  Spit(dir / "t", take);
  RebuiltWave plan = PlanRebuildOfFile(record, (dir / "t").string());
  ASSERT_EQ(plan.dataBytes, 1000);
  fs::resize_file(dir / "t", take.size() - 500);
  RebuiltWaveStream s((dir / "t").string(), plan);
  std::vector<uint8_t> buf(2000);
  EXPECT_THROW(s.Read(buf.data(), 2000), Exception);
  // A link in the take's place is not followed.
  fs::remove(dir / "t");
  Spit(dir / "other", take);
  fs::create_symlink(dir / "other", dir / "t");
  EXPECT_THROW(PlanRebuildOfFile(record, (dir / "t").string()), Exception);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fonora
