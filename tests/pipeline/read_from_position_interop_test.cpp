// SPDX-License-Identifier: MIT
// Playback chains that start in the middle of WAVE files ffmpeg wrote (MP3 and FLAC, the two
// formats whose frames are found by the codec's parser): the sound from the position is the
// sound of the whole file decoded from its start, from that position on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using namespace pipeline_test;

bool Shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::vector<uint8_t> FileBytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<int16_t> FirstChannel16(const std::vector<uint8_t>& Bytes, uint16_t Channels) {
  std::vector<int16_t> out(Bytes.size() / (2u * Channels));
  for (size_t i = 0; i < out.size(); ++i) std::memcpy(&out[i], &Bytes[i * 2 * Channels], 2);
  return out;
}

// The chain's sound from PositionMS (0: the whole file) over a file in memory.
std::vector<uint8_t> Play(const std::vector<uint8_t>& File, int64_t PositionMS) {
  TVxMemoryStream mem;
  mem.Stream()->WriteBuffer(File.data(), int32_t(File.size()));
  mem.Stream()->Seek(0, 0);
  TVxWaveStreamFactory f;
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  f.SetTargetFormat(pcm.get());
  auto chain = PositionMS > 0 ? f.CreateReadStreamAt(&mem, PositionMS) : f.CreateReadStream(&mem);
  if (!chain) return {};
  return ReadAll(chain.get());
}

struct Case {
  const char* name;
  const char* codec;  // ffmpeg's encoder options
  int32_t frame;      // sample frames of one frame of the codec
};

class ReadFromPositionInterop : public ::testing::TestWithParam<Case> {};

TEST_P(ReadFromPositionInterop, FfmpegFilesPlayFromThePosition) {
  const Case& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("fonora-position-" + std::to_string(::getpid()) + "-" + c.name);
  fs::create_directories(dir);
  const fs::path file = dir / "theirs.wav";
  // A sweep: no two stretches look alike, so any misalignment shows.
  ASSERT_TRUE(
      Shell("ffmpeg -v error -y -f lavfi -i "
            "'aevalsrc=0.4*sin(2*PI*(150*t+120*t*t))+0.2*sin(2*PI*37*t):s=44100:d=4' "
            "-ac 2 " +
            std::string(c.codec) + " -f wav " + file.string()));
  const auto bytes = FileBytes(file);
  fs::remove_all(dir);
  const auto whole = FirstChannel16(Play(bytes, 0), 2);
  ASSERT_GT(whole.size(), 44100u * 3);
  for (int64_t ms : {int64_t(250), int64_t(2017), int64_t(3800)}) {
    SCOPED_TRACE(std::to_string(ms) + " ms");
    const auto got = FirstChannel16(Play(bytes, ms), 2);
    const int64_t start = ms * 44100 / 1000;
    ASSERT_GT(got.size(), 1000u);
    // The lag with the smallest difference, over a stretch after the first frame.
    int32_t bestLag = 0;
    double best = 1e300;
    const size_t skip = size_t(c.frame), n = std::min<size_t>(4096, got.size() - skip);
    for (int32_t lag = -2 * c.frame; lag <= 2 * c.frame; ++lag) {
      if (start + lag < 0 || size_t(start + lag) + skip + n > whole.size()) continue;
      double e = 0;
      for (size_t i = 0; i < n; ++i)
        e += std::abs(double(got[skip + i]) - whole[start + lag + skip + i]);
      if (e / n < best) {
        best = e / n;
        bestLag = lag;
      }
    }
    std::cout << "[ position ] ffmpeg " << c.name << " at " << ms << " ms: sound starts " << bestLag
              << " sample frames from the position (mean difference " << best << ")\n";
    EXPECT_LE(std::abs(bestLag), c.frame);
    EXPECT_LT(best, 100.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReadFromPositionInterop,
                         ::testing::Values(Case{"mp3", "-c:a libmp3lame -b:a 128k", 1152},
                                           Case{"flac", "-c:a flac -sample_fmt s16", 4608}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace fonora
