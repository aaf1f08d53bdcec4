// SPDX-License-Identifier: MIT
// Every codec against ffmpeg and sox: WAVE files we compress are decoded by them with our
// format and length, and WAVE files ffmpeg compresses are decoded by our reading chains.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "acm/AcmTestKit.h"
#include "codec/CodecTestKit.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using namespace testkit;

// Runs a shell command and returns its standard output (empty on failure).
bool Shell(const std::string& command, std::vector<uint8_t>& out) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  int st = pclose(p);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

std::string ShellText(const std::string& command) {
  std::vector<uint8_t> out;
  Shell(command, out);
  std::string s(out.begin(), out.end());
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::unique_ptr<TVxWaveFormat> Coded(uint16_t tag, uint32_t rate, uint16_t ch) {
  auto src = TVxWaveFormat::CreatePCM(rate, 16, ch);
  src->Validate();
  auto t = TVxWaveFormat::CreateDefault();
  t->SetFormatTag(tag);
  return HVxACMFormat::SuggestFormat(src.get(), t.get());
}

struct Case {
  const char* name;
  uint16_t tag;
  uint32_t rate;
  uint16_t ch;
  const char* ffmpegCodec;  // the encoder ffmpeg uses for the same format
  const char* ffprobeName;  // what ffprobe calls our codec
  bool sox;                 // sox decodes this codec in WAVE files
  double minCorrelation;
  uint32_t extraFrames;  // what decoders may add: padding to a block, codec delay
};
// Shown by its name where a failing case or a test listing prints the parameter.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CodecInterop : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fonora_codec_interop_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Checks decoded 16-bit PCM of the case's layout against the sine that went in.
  // extraFrames: what the decoder may add beyond the case's own (another writer's blocks).
  void CheckSound(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out, const char* who,
                  uint32_t extraFrames = 0) {
    const Case& c = GetParam();
    size_t inFrames = in.size() / (2u * c.ch), outFrames = out.size() / (2u * c.ch);
    EXPECT_GE(outFrames + c.rate / 1000, inFrames) << who;
    EXPECT_LE(outFrames, inFrames + std::max(c.extraFrames, extraFrames)) << who;
    auto a = Channel0(in, c.ch), b = Channel0(out, c.ch);
    EXPECT_NEAR(DominantHz(b, c.rate, 300, 600), 440, 2) << who;
    EXPECT_GE(BestCorrelation(a, b, 2400), c.minCorrelation) << who;
  }

  fs::path dir;
};

TEST_P(CodecInterop, PeersDecodeWhatWeWrite) {
  const Case& c = GetParam();
  auto coded = Coded(c.tag, c.rate, c.ch);
  ASSERT_NE(coded, nullptr);
  auto pcm = TVxWaveFormat::CreatePCM(c.rate, 16, c.ch);
  pcm->Validate();
  auto in = Sine(c.rate, c.ch, 1.3, 440);
  fs::path file = dir / "ours.wav";
  {
    auto format = TVxWaveStreamFormat::CreateFrom(coded.get());
    auto wave = TVxMMIOWaveStream::OpenWriteFile(file.string(), format.get());
    ASSERT_NE(wave, nullptr);
    auto chain = WriteChain(pcm.get(), wave.get());
    ASSERT_EQ(chain.size(), 1u);
    ASSERT_TRUE(WriteAll(chain.back().get(), in, 4410));
    DestroyChain(chain);  // the converter flushes into a living writer
  }
  std::string probe = ShellText(
      "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
      file.string());
  EXPECT_EQ(probe,
            std::string(c.ffprobeName) + "," + std::to_string(c.rate) + "," + std::to_string(c.ch));
  std::vector<uint8_t> out;
  ASSERT_TRUE(Shell("ffmpeg -v error -i " + file.string() + " -f s16le -acodec pcm_s16le -", out));
  CheckSound(in, out, "ffmpeg");
  if (c.sox) {
    std::vector<uint8_t> soxOut;
    ASSERT_TRUE(Shell("sox -V1 " + file.string() + " -t raw -e signed -b 16 -", soxOut));
    CheckSound(in, soxOut, "sox");
  }
}

TEST_P(CodecInterop, WeDecodeWhatFfmpegWrites) {
  const Case& c = GetParam();
  fs::path raw = dir / "in.raw", file = dir / "theirs.wav";
  auto in = Sine(c.rate, c.ch, 1.3, 440);
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(in.data()), std::streamsize(in.size()));
  }
  std::vector<uint8_t> ignored;
  ASSERT_TRUE(Shell("ffmpeg -v error -y -f s16le -ar " + std::to_string(c.rate) + " -ac " +
                        std::to_string(c.ch) + " -i " + raw.string() + " -c:a " + c.ffmpegCodec +
                        " " + file.string(),
                    ignored));
  auto wave = TVxMMIOWaveStream::OpenReadFile(file.string());
  ASSERT_NE(wave, nullptr);
  auto pcm = TVxWaveFormat::CreatePCM(c.rate, 16, c.ch);
  pcm->Validate();
  auto chain = ReadChain(wave.get(), pcm.get());
  ASSERT_EQ(chain.size(), 1u);
  std::vector<uint8_t> out;
  ASSERT_TRUE(ReadAll(chain.back().get(), out, 5000));
  // ffmpeg's ADPCM blocks are larger than ours; its last one is padded to a whole block.
  TVxWaveFormat* theirs = TVxWaveStreamFormat::FormatOf(wave.get())->WaveFormat();
  uint32_t block = c.tag == WAVE_FORMAT_IMA_ADPCM || c.tag == WAVE_FORMAT_ADPCM
                       ? GetLE16(wfx::Extra(theirs->Data()))
                       : 0;
  CheckSound(in, out, "ours", block);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CodecInterop,
    ::testing::Values(
        Case{"alaw", WAVE_FORMAT_ALAW, 8000, 1, "pcm_alaw", "pcm_alaw", true, 0.999, 0},
        Case{"mulaw", WAVE_FORMAT_MULAW, 22050, 2, "pcm_mulaw", "pcm_mulaw", true, 0.999, 0},
        Case{"ima_adpcm", WAVE_FORMAT_IMA_ADPCM, 22050, 1, "adpcm_ima_wav", "adpcm_ima_wav", true,
             0.99, 1017},
        Case{"ima_adpcm_stereo", WAVE_FORMAT_IMA_ADPCM, 44100, 2, "adpcm_ima_wav", "adpcm_ima_wav",
             true, 0.99, 2041},
        Case{"ms_adpcm", WAVE_FORMAT_ADPCM, 22050, 1, "adpcm_ms", "adpcm_ms", true, 0.99, 1012},
        Case{"gsm", WAVE_FORMAT_GSM610, 8000, 1, "libgsm_ms", "gsm_ms", true, 0.9, 320},
        Case{"mp3", WAVE_FORMAT_MPEGLAYER3, 44100, 2, "libmp3lame", "mp3", false, 0.98,
             1105 + 2 * 1152}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fonora
