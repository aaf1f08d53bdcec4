// SPDX-License-Identifier: MIT
// WAVE files exchanged with ffmpeg and sox: what they write we read with the right format and
// data, and what we write they read with the same format and sample count.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "riff/RiffTestKit.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;

struct Result {
  // Holds the exit code of the shell, or -1 when the command could not be started or did not end
  // by a normal exit.
  int status;
  std::string out;
};

// Runs a shell command; stdout is captured, stderr joins it when Merge is set.
Result Shell(const std::string& Command, bool Merge = true) {
  std::string cmd = Command + (Merge ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return {-1, ""};
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose waits for the child, so it comes after the read loop has met end of file. A tool that
  // is not installed shows up here as the shell's exit code 127, which fails the status checks.
  int st = pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

std::vector<uint8_t> ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

class WaveInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs that go on side by side out of one another's files.
    dir = fs::temp_directory_path() /
          ("fonora_interop_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// bits, channels and rate describe the raw input given to the tool. For "alaw" that input is
// 16-bit, while the file that comes out holds 8-bit samples.
struct PeerCase {
  const char* name;
  const char* tool;  // "ffmpeg" or "sox"
  uint16_t bits, channels;
  uint32_t rate;
  const char* variant;  // "", "bitexact", "list-after", "alaw"
};

// Runs the peer on raw sample bytes; the file it writes is Out.
std::string PeerCommand(const PeerCase& c, const fs::path& Raw, const fs::path& Out) {
  const std::string variant = c.variant;
  const std::string rate = std::to_string(c.rate), ch = std::to_string(c.channels);
  if (std::string(c.tool) == "ffmpeg") {
    // Raw samples have no header, so the input format, rate and channel count stand before -i,
    // where ffmpeg applies them to the input; the codec comes after it and applies to the output.
    std::string in = c.bits == 8 ? "u8" : "s16le";
    std::string codec = variant == "alaw" ? "pcm_alaw" : (c.bits == 8 ? "pcm_u8" : "pcm_s16le");
    return "ffmpeg -nostdin -v error -y -f " + in + " -ar " + rate + " -ac " + ch + " -i '" +
           Raw.string() + "' -c:a " + codec + (variant == "bitexact" ? " -fflags +bitexact" : "") +
           " '" + Out.string() + "'";
  }
  // sox applies options to the file name that follows them: the encoding before Raw tells how to
  // read it, and "-e a-law" before Out how to write it.
  std::string enc = c.bits == 8 ? "-e unsigned -b 8" : "-e signed -b 16";
  return "sox -t raw -r " + rate + " -c " + ch + " " + enc + " '" + Raw.string() + "' " +
         (variant == "alaw" ? "-e a-law " : "") + "'" + Out.string() + "'";
}

TEST_F(WaveInterop, FilesWrittenByFfmpegAndSoxReadRight) {
  const PeerCase cases[] = {
      {"ffmpeg 16-bit mono 8000 (LIST before data)", "ffmpeg", 16, 1, 8000, ""},
      {"ffmpeg 16-bit stereo 44100 bitexact", "ffmpeg", 16, 2, 44100, "bitexact"},
      {"ffmpeg 8-bit stereo 48000", "ffmpeg", 8, 2, 48000, ""},
      {"ffmpeg 8-bit mono 11025 (LIST after data)", "ffmpeg", 8, 1, 11025, "list-after"},
      {"ffmpeg A-law (fact)", "ffmpeg", 16, 1, 8000, "alaw"},
      {"sox 16-bit mono 22050", "sox", 16, 1, 22050, ""},
      {"sox 16-bit stereo 48000 (LIST after data)", "sox", 16, 2, 48000, "list-after"},
      {"sox 8-bit mono 8000", "sox", 8, 1, 8000, ""},
      {"sox 8-bit stereo 32000", "sox", 8, 2, 32000, ""},
      {"sox A-law stereo (fact)", "sox", 16, 2, 16000, "alaw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t frames = 1001;  // odd: 8-bit mono data needs a pad byte
    const uint16_t frame = uint16_t(c.channels * c.bits / 8);
    const auto raw = test::Ramp(frames * frame);
    const fs::path rawPath = dir / "in.raw", wav = dir / "peer.wav";
    WriteFile(rawPath, raw);
    // Without this, a tool that wrote nothing would leave the previous case's file to be read.
    fs::remove(wav);
    Result r = Shell(PeerCommand(c, rawPath, wav));
    ASSERT_EQ(r.status, 0) << r.out;

    const std::string variant = c.variant;
    if (variant == "list-after") {
      // Append a LIST chunk after the data and correct the RIFF size, as tagging tools do.
      auto b = ReadFile(wav);
      auto list = test::RiffBytes()
                      .Chunk("LIST", test::RiffBytes().Id("INFO").Chunk("ICMT", {'h', 'i', 0}).b)
                      .b;
      b.insert(b.end(), list.begin(), list.end());
      // The RIFF size at offset 4 counts what follows the first 8 bytes, the new LIST chunk
      // included.
      PutLE32(&b[4], uint32_t(b.size() - 8));
      WriteFile(wav, b);
    }

    auto reader = TVxMMIOWaveStream::OpenReadFile(wav.string());
    ASSERT_TRUE(reader);
    TVxWaveFormat* wf = TVxWaveStreamFormat::FormatOf(reader.get())->WaveFormat();
    // The 100 spare bytes let a reader that runs on into a pad byte or a LIST chunk show up as too
    // large a count, where an exact buffer would hide it.
    std::vector<uint8_t> data(raw.size() + 100);
    int32_t got = 0, n;
    while ((n = reader->Read(MakeMemBlockAt(data.data() + got, int32_t(data.size()) - got))) > 0)
      got += n;
    EXPECT_EQ(wf->Channels(), c.channels);
    EXPECT_EQ(wf->SamplesPerSec(), c.rate);
    // Sample length counts frames, not single samples: 1001 for mono and stereo alike.
    EXPECT_EQ(TVxWaveStreamFormat::FormatOf(reader.get())->Fact()->SampleLength(), frames);
    if (variant == "alaw") {
      EXPECT_EQ(wf->FormatTag(), WAVE_FORMAT_ALAW);
      EXPECT_EQ(wf->BitsPerSample(), 8);
      // A-law takes one byte a sample, so the stereo case reads 2002 bytes made from 4004 raw
      // ones. Encoding changes the bytes, hence only their number is compared.
      EXPECT_EQ(got, int32_t(frames * c.channels));
    } else {
      EXPECT_EQ(wf->FormatTag(), WAVE_FORMAT_PCM);
      EXPECT_EQ(wf->BitsPerSample(), c.bits);
      EXPECT_EQ(wf->BlockAlign(), frame);
      EXPECT_EQ(wf->AvgBytesPerSec(), c.rate * frame);
      ASSERT_EQ(got, int32_t(raw.size()));
      data.resize(size_t(got));
      EXPECT_EQ(data, raw);
    }
  }
}

struct OwnCase {
  const char* name;
  uint16_t bits, channels;
  uint32_t rate;
  uint32_t frames;
  bool fact;
};

TEST_F(WaveInterop, FilesWeWriteReadTheSameInFfprobeAndSox) {
  const OwnCase cases[] = {
      {"16-bit mono 22050", 16, 1, 22050, 500, false},
      {"16-bit stereo 44100", 16, 2, 44100, 4410, false},
      {"8-bit mono 8000, odd data", 8, 1, 8000, 1001, false},
      {"8-bit stereo 48000", 8, 2, 48000, 960, false},
      {"16-bit mono 16000 with fact", 16, 1, 16000, 321, true},
      {"16-bit stereo 32000, no samples", 16, 2, 32000, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path wav = dir / "ours.wav";
    const uint32_t bytes = c.frames * c.channels * (c.bits / 8);
    {
      // The inner block ends the writer's life before the tools run; its destruction finishes the
      // file by storing the final sizes.
      auto wf = TVxWaveFormat::CreatePCM(c.rate, c.bits, c.channels);
      auto format = TVxWaveStreamFormat::CreateFrom(wf.get());
      // A count in the format is what makes the writer store a fact chunk.
      if (c.fact) format->Fact()->SetSampleLength(c.frames);
      auto w = TVxMMIOWaveStream::OpenWriteFile(wav.string(), format.get());
      ASSERT_TRUE(w);
      const auto data = test::Ramp(bytes);
      // Written in uneven pieces, as a recording arrives.
      for (uint32_t done = 0; done < bytes;) {
        // 777 is odd, so pieces end inside 16-bit samples and frames: the 1000 bytes of the first
        // case go out as 777 and 223. With no frames the loop does not run and Write is not
        // called.
        int32_t piece = int32_t(std::min<uint32_t>(bytes - done, 777));
        ASSERT_EQ(w->Write(MakeMemBlockAt(data.data() + done, piece)), piece);
        done += uint32_t(piece);
      }
    }

    // stderr is dropped here, since a message mixed into the output would break the JSON parsing.
    Result probe = Shell("ffprobe -v error -show_streams -of json '" + wav.string() + "'", false);
    ASSERT_EQ(probe.status, 0) << probe.out;
    auto j = nlohmann::json::parse(probe.out);
    ASSERT_EQ(j["streams"].size(), 1u);
    auto& s = j["streams"][0];
    EXPECT_EQ(s["codec_name"], c.bits == 8 ? "pcm_u8" : "pcm_s16le");
    EXPECT_EQ(s["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(s["channels"], c.channels);
    EXPECT_EQ(s["bits_per_sample"], c.bits);
    if (c.frames > 0) {
      EXPECT_EQ(s["duration_ts"], c.frames);
    } else {
      // The key is looked for first, because operator[] on a non-const json object would insert a
      // missing one as null.
      EXPECT_TRUE(!s.contains("duration_ts") || s["duration_ts"] == 0) << s.dump();
    }

    auto sox = [&](const char* opt) {
      Result r = Shell(std::string("sox --i ") + opt + " '" + wav.string() + "'");
      // EXPECT and not ASSERT, as a fatal assertion cannot return from a lambda that yields a
      // value.
      EXPECT_EQ(r.status, 0) << r.out;
      return Trim(r.out);
    };
    EXPECT_EQ(sox("-t"), "wav");
    EXPECT_EQ(sox("-r"), std::to_string(c.rate));
    EXPECT_EQ(sox("-c"), std::to_string(c.channels));
    EXPECT_EQ(sox("-b"), std::to_string(c.bits));
    EXPECT_EQ(sox("-s"), std::to_string(c.frames));
    EXPECT_EQ(sox("-e"), c.bits == 8 ? "Unsigned Integer PCM" : "Signed Integer PCM");
  }
}

}  // namespace
}  // namespace fonora
