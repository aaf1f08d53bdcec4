// SPDX-License-Identifier: MIT
// Our decoders against ffmpeg's on the same coded stream: what each driver decodes must be, sample
// for sample, what the ffmpeg command decodes from a WAVE file holding that stream. This pins
// down the sample order of every channel (decoders hand out one plane per channel), the
// rounding of decoders that work in floating point (MP3), the 24-bit samples FLAC carries in
// 32, and that a decoder on several threads keeps its frames in order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "acm/AcmTestKit.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using namespace testkit;

// Interleaved PCM of bits 16 or 24 in which every channel differs (its own tone, and noise in
// the low bits), so that swapped or shifted channels show.
std::vector<uint8_t> Signal(uint32_t rate, uint16_t channels, uint16_t bits, double seconds) {
  const size_t frames = size_t(rate * seconds);
  const int bytes = bits / 8;
  std::vector<uint8_t> out(frames * channels * bytes);
  uint32_t noise = 12345;
  for (size_t i = 0; i < frames; ++i)
    for (uint16_t c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double x = 0.4 * std::sin(2 * M_PI * 330.0 * (c + 1) * double(i) / rate);
      const int32_t v =
          int32_t(std::lround(x * ((1 << (bits - 1)) - 1))) + int32_t(noise >> 28) - 8;
      for (int b = 0; b < bytes; ++b) out[(i * channels + c) * bytes + b] = uint8_t(v >> (8 * b));
    }
  return out;
}

// A WAVE file of the coded bytes under the format record, as any writer lays it out.
void WriteWave(const fs::path& path, const AcmRecord& format, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> fmt = format;
  if (fmt.size() % 2) fmt.push_back(0);
  std::vector<uint8_t> file(12 + 8 + fmt.size() + 8 + data.size() + data.size() % 2, 0);
  std::memcpy(&file[0], "RIFF", 4);
  PutLE32(&file[4], uint32_t(file.size() - 8));
  std::memcpy(&file[8], "WAVEfmt ", 8);
  PutLE32(&file[16], uint32_t(format.size()));
  std::memcpy(&file[20], fmt.data(), fmt.size());
  const size_t at = 20 + fmt.size();
  std::memcpy(&file[at], "data", 4);
  PutLE32(&file[at + 4], uint32_t(data.size()));
  std::memcpy(&file[at + 8], data.data(), data.size());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

// What the ffmpeg command decodes from the file, as raw little-endian PCM of bits.
bool FfmpegDecode(const fs::path& path, uint16_t bits, std::vector<uint8_t>& out) {
  const std::string pcm = bits == 24 ? "s24le" : "s16le";
  FILE* p = popen(("ffmpeg -v error -i " + path.string() + " -f " + pcm + " -acodec pcm_" + pcm +
                   " - 2>/dev/null")
                      .c_str(),
                  "r");
  if (!p) return false;
  uint8_t buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.insert(out.end(), buf, buf + n);
  return pclose(p) == 0;
}

struct Case {
  const char* name;
  uint16_t tag;
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;  // of the PCM on both sides
  // Sample frames at the start that our decoder drops and ffmpeg's hands out (the codec delay
  // the MP3 format records).
  uint32_t skipped;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DecodersMatchFfmpeg : public ::testing::TestWithParam<Case> {};

TEST_P(DecodersMatchFfmpeg, SampleForSample) {
  const Case& c = GetParam();
  const AcmRecord pcm = acm::MakePcmRecord(c.rate, c.bits, c.channels);
  const AcmRecord coded = SuggestFrom(pcm.data(), c.tag);
  ASSERT_FALSE(coded.empty());
  ASSERT_EQ(wfx::SamplesPerSec(coded.data()), c.rate);
  ASSERT_EQ(wfx::Channels(coded.data()), c.channels);
  std::vector<uint8_t> stream, ours, theirs;
  // Long enough for many frames on every thread of a threaded decoder.
  ASSERT_TRUE(
      ConvertAll(pcm.data(), coded.data(), Signal(c.rate, c.channels, c.bits, 6.0), stream));
  ASSERT_TRUE(ConvertAll(coded.data(), pcm.data(), stream, ours));

  const fs::path file =
      fs::temp_directory_path() /
      ("fonora_decoders_match_ffmpeg_" + std::to_string(getpid()) + "_" + c.name + ".wav");
  WriteWave(file, coded, stream);
  const bool decoded = FfmpegDecode(file, c.bits, theirs);
  fs::remove(file);
  ASSERT_TRUE(decoded);

  const size_t frame = size_t(c.channels) * (c.bits / 8);
  const size_t skip = size_t(c.skipped) * frame;
  ASSERT_GT(theirs.size(), skip);
  // ffmpeg hands out a partial last block or frame that ours may leave out, and no more.
  EXPECT_LE(ours.size(), theirs.size() - skip);
  EXPECT_GE(ours.size() + 4096 * frame, theirs.size() - skip);
  size_t differ = 0, first = ours.size();
  for (size_t i = 0; i < ours.size(); ++i)
    if (ours[i] != theirs[skip + i] && differ++ == 0) first = i;
  EXPECT_EQ(differ, 0u) << "first difference in sample frame " << first / frame << " of "
                        << ours.size() / frame;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, DecodersMatchFfmpeg,
    ::testing::Values(Case{"mp3_44k_stereo", WAVE_FORMAT_MPEGLAYER3, 44100, 2, 16, 1105},
                      Case{"mp3_22k_mono", WAVE_FORMAT_MPEGLAYER3, 22050, 1, 16, 1105},
                      Case{"flac_16_stereo", WAVE_FORMAT_FLAC, 44100, 2, 16, 0},
                      Case{"flac_24_stereo", WAVE_FORMAT_FLAC, 48000, 2, 24, 0},
                      Case{"ima_adpcm_stereo", WAVE_FORMAT_IMA_ADPCM, 44100, 2, 16, 0},
                      Case{"ms_adpcm_stereo", WAVE_FORMAT_ADPCM, 22050, 2, 16, 0},
                      Case{"gsm", WAVE_FORMAT_GSM610, 8000, 1, 16, 0},
                      Case{"alaw_stereo", WAVE_FORMAT_ALAW, 8000, 2, 16, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fonora
