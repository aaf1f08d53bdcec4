// SPDX-License-Identifier: MIT
// WAVE files as ffmpeg and sox write them today (float, 24- and 32-bit integer, six channels,
// with and without "fact", with "LIST" and "bext" chunks) read with the right format and decode
// through our chains to the samples the peers decode, within rounding; FLAC passes between us
// and ffmpeg bit-exactly in both directions.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "acm/AcmTestKit.h"
#include "codec/CodecTestKit.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using namespace testkit;

// Runs ffmpeg and sox through the shell and compares their files and decoded samples with those of
// our read and write chains. In one direction a peer writes a WAVE file, we decode it, and the
// peer's own decoding serves as the reference. In the other, generated PCM is stored as FLAC by us
// and must come back from ffmpeg unchanged. The files live in a directory that the fixture makes
// for each test and removes after it, and a peer that fails or is not installed fails the test.
bool Shell(const std::string& command, std::vector<uint8_t>* out = nullptr) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) return false;
  uint8_t buf[65536];
  size_t n;
  // Reads to the end even when the caller wants no output, because a command that fills the pipe
  // would otherwise block and pclose would wait for it.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    if (out) out->insert(out->end(), buf, buf + n);
  int st = pclose(p);
  // True for a normal exit with status 0; a command killed by a signal counts as failed.
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

class WideInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("fonora_wide_interop_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Decodes file through our read chain to PCM of the given layout.
  bool OurDecode(const fs::path& file, uint32_t rate, uint16_t bits, uint16_t ch,
                 std::vector<uint8_t>& out, TVxWaveFormat* stored = nullptr) {
    auto wave = TVxMMIOWaveStream::OpenReadFile(file.string());
    if (!wave) return false;
    // Copied out, since the wave object that holds the stored format goes away when this function
    // returns.
    if (stored) stored->Assign(TVxWaveStreamFormat::FormatOf(wave.get())->WaveFormat());
    auto pcm = TVxWaveFormat::CreatePCM(rate, bits, ch);
    pcm->Validate();
    auto chain = ReadChain(wave.get(), pcm.get());
    // An empty chain means that no conversion leads from the stored format to the PCM asked for.
    if (chain.empty()) return false;
    // The last link delivers the final PCM; the links before it feed it.
    bool ok = ReadAll(chain.back().get(), out, 5000);
    // Taken down while the wave it reads from is still open; wave itself is released on return.
    DestroyChain(chain);
    return ok;
  }

  fs::path dir;
};

// Signed 16-bit little-endian samples.
std::vector<int> Samples16(const std::vector<uint8_t>& b) {
  // Integer division drops an odd trailing byte.
  std::vector<int> v(b.size() / 2);
  // The cast restores the sign: bytes FF FF are 65535 as read and -1 as a sample.
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(GetLE16(&b[2 * i]));
  return v;
}

TEST_F(WideInterop, PeerFilesReadAndDecodeLikeThePeersDecodeThem) {
  struct Case {
    const char* name;
    std::string make;  // the shell command writing $F
    uint16_t tag, bits, ch;
    uint32_t rate;
    bool downmix;  // more channels than the target: only the length and sound are compared
  } cases[] = {
      {"ffmpeg float 32 stereo",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=1.5 -ac 2 "
       "-c:a pcm_f32le $F",
       WAVE_FORMAT_EXTENSIBLE, 32, 2, 44100, false},
      {"ffmpeg float 64 mono",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=1.5 -c:a "
       "pcm_f64le $F",
       WAVE_FORMAT_EXTENSIBLE, 64, 1, 48000, false},
      {"ffmpeg 24 bit 6 channels",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=48000:d=1.5 -ac 6 "
       "-c:a pcm_s24le $F",
       WAVE_FORMAT_EXTENSIBLE, 24, 6, 48000, true},
      {"ffmpeg 32 bit stereo with bext",
       "ffmpeg -v error -y -f lavfi -i sine=f=440:r=44100:d=1.5 "
       "-ac 2 -c:a pcm_s32le -write_bext 1 "
       "-metadata description=take1 $F",
       WAVE_FORMAT_EXTENSIBLE, 32, 2, 44100, false},
      {"sox 24 bit stereo", "sox -V1 -n -b 24 $F synth 1.5 sine 440 channels 2 rate 44100",
       WAVE_FORMAT_EXTENSIBLE, 24, 2, 44100, false},
      {"sox float mono with fact",
       "sox -V1 -n -e floating-point -b 32 $F synth 1.5 sine 440 rate 22050",
       WAVE_FORMAT_IEEE_FLOAT, 32, 1, 22050, false},
      {"sox 32 bit integer mono", "sox -V1 -n -e signed -b 32 $F synth 1.5 sine 440 rate 32000",
       WAVE_FORMAT_EXTENSIBLE, 32, 1, 32000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = dir / "peer.wav";
    std::string make = c.make;
    // Replaces the first $F, so a command must name its output exactly once. The path goes into
    // the shell command unquoted.
    make.replace(make.find("$F"), 2, file.string());
    ASSERT_TRUE(Shell(make));
    auto stored = TVxWaveFormat::CreateDefault();
    std::vector<uint8_t> ours;
    // Six channels are folded down to two; mono and stereo keep their count.
    uint16_t outCh = std::min<uint16_t>(c.ch, 2);
    ASSERT_TRUE(OurDecode(file, c.rate, 16, outCh, ours, stored.get()));
    EXPECT_EQ(stored->FormatTag(), c.tag);
    EXPECT_EQ(stored->BitsPerSample(), c.bits);
    EXPECT_EQ(stored->Channels(), c.ch);
    EXPECT_EQ(stored->SamplesPerSec(), c.rate);
    // The peers are told to make 1.5 seconds: at 44,100 Hz that is 66,150 frames, or 264,600 bytes
    // of 16-bit stereo. A chain that drops or pads sound at the end fails the exact comparison
    // below.
    const size_t frames = size_t(c.rate * 1.5);
    ASSERT_EQ(ours.size(), frames * outCh * 2);
    auto a = Samples16(ours);
    if (c.downmix) {
      auto ch0 = Channel0(ours, outCh);
      // Down-mixes may weigh the channels differently, so samples are not compared here. The tone
      // must still be the 440 Hz the peer generated, searched for between 300 and 600 Hz.
      EXPECT_NEAR(DominantHz(ch0, c.rate, 300, 600), 440, 2);
      continue;
    }
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(
        Shell("ffmpeg -v error -i " + file.string() + " -f s16le -c:a pcm_s16le -", &theirs));
    // Must hold before the loop below, which indexes both vectors by the length of ours.
    ASSERT_EQ(theirs.size(), ours.size());
    auto b = Samples16(theirs);
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    // One step of 16 bits is allowed, since reducing float or wider integer samples can round
    // either way.
    EXPECT_LE(worst, 1);
  }
}

TEST_F(WideInterop, FlacPassesBetweenUsAndFfmpegBitExactly) {
  struct Case {
    uint32_t rate;
    uint16_t bits, ch;
    const char* rawFormat;  // ffmpeg's name for the PCM
    // ffmpeg writes FLAC above 48 kHz in an extensible record, which we do not read.
    bool theirs;
  } cases[] = {{44100, 16, 2, "s16le", true},
               {48000, 24, 2, "s24le", true},
               {96000, 24, 1, "s24le", false},
               {22050, 16, 1, "s16le", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.bits) + "/" +
                 std::to_string(c.ch));
    // The extra 77 frames keep the length off a whole number of seconds: 88,277 frames at 44,100
    // Hz. An encoder that loses or pads a partial last block would show.
    const size_t frames = c.rate * 2 + 77;
    std::vector<uint8_t> pcm(frames * c.ch * (c.bits / 8));
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    uint32_t x = 12345;
    for (size_t i = 0; i < pcm.size(); ++i) {
      // Unsigned arithmetic wraps, as this generator needs. The last byte of a little-endian
      // sample is its top one and is kept between -2 and 2, while the lower bytes take full noise,
      // so 16-bit samples lie between -512 and 767.
      x = x * 1103515245 + 12345;
      // Quiet noise: compressible, yet no two frames alike.
      pcm[i] =
          (i % (c.bits / 8)) + 1 == c.bits / 8u ? uint8_t((x >> 16) % 5 - 2) : uint8_t(x >> 16);
    }
    fs::path raw = dir / "in.raw", ours = dir / "ours.wav", theirs = dir / "theirs.wav";
    {
      // The inner block closes the stream, so the whole file is on disk before ffmpeg reads it.
      std::ofstream f(raw, std::ios::binary);
      f.write(reinterpret_cast<const char*>(pcm.data()), std::streamsize(pcm.size()));
    }
    // Ours, decoded by ffmpeg.
    {
      auto src = TVxWaveFormat::CreatePCM(c.rate, c.bits, c.ch);
      src->Validate();
      auto t = TVxWaveFormat::CreateDefault();
      t->SetFormatTag(WAVE_FORMAT_FLAC);
      auto flac = HVxACMFormat::SuggestFormat(src.get(), t.get());
      ASSERT_NE(flac, nullptr);
      auto format = TVxWaveStreamFormat::CreateFrom(flac.get());
      auto wave = TVxMMIOWaveStream::OpenWriteFile(ours.string(), format.get());
      ASSERT_NE(wave, nullptr);
      auto chain = WriteChain(src.get(), wave.get());
      // One link is enough: the PCM goes straight into the FLAC encoder, with no conversion
      // between that could alter samples.
      ASSERT_EQ(chain.size(), 1u);
      ASSERT_TRUE(WriteAll(chain.back().get(), pcm, 4410));
      // The chain is taken down before the wave it writes to, and the wave is released at the end
      // of this block, before ffmpeg opens the file.
      DestroyChain(chain);
    }
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(
        Shell("ffmpeg -v error -i " + ours.string() + " -f " + c.rawFormat + " -", &decoded));
    // Compared as a plain truth value, so that a failure prints the two sizes and not hundreds of
    // thousands of bytes.
    EXPECT_TRUE(decoded == pcm) << decoded.size() << " bytes for " << pcm.size();
    // Shows that the file really is compressed; a bit-exact result alone would not tell.
    EXPECT_LT(fs::file_size(ours), pcm.size());
    if (!c.theirs) continue;
    // Theirs, decoded by us.
    ASSERT_TRUE(Shell("ffmpeg -v error -y -f " + std::string(c.rawFormat) + " -ar " +
                      std::to_string(c.rate) + " -ac " + std::to_string(c.ch) + " -i " +
                      raw.string() + " -c:a flac " + theirs.string()));
    std::vector<uint8_t> back;
    auto stored = TVxWaveFormat::CreateDefault();
    // Decoded at the source's own sample size, 24 bits included, since a reduction to 16 would
    // make a bit-exact comparison impossible.
    ASSERT_TRUE(OurDecode(theirs, c.rate, c.bits, c.ch, back, stored.get()));
    EXPECT_EQ(stored->FormatTag(), WAVE_FORMAT_FLAC);
    EXPECT_TRUE(back == pcm) << back.size() << " bytes for " << pcm.size();
  }
}

}  // namespace
}  // namespace fonora
