// SPDX-License-Identifier: MIT
// fonora info: text and JSON reports, and files that cannot be read.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "riff/RiffTestKit.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;
using test::RiffBytes;

// Runs the real command line tool on small WAVE files built in memory and checks its exit status,
// stdout and stderr. Each test writes its inputs with File into a scratch directory, passes their
// quoted paths to Info, then parses the JSON or searches the text that comes back. SetUp must have
// run before either helper is used, since both build paths under dir, and TearDown deletes that
// directory with everything in it.
class InfoCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    tool = FONORA_CLI;
    // The process id keeps test processes running at the same time out of each other's files.
    dir = fs::temp_directory_path() / ("fonora_info_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }

  // The stream is closed when the function returns, so the bytes are on disk before the tool is
  // started on the path.
  fs::path File(const char* name, const std::vector<uint8_t>& bytes) {
    fs::path p = dir / name;
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }

  // Runs the tool; returns its exit status, stdout in Out and stderr in Err.
  int Info(const std::string& args, std::string& Out, std::string& Err) {
    // Only stdout comes through the pipe, so the shell sends stderr to a file here. Each run
    // overwrites it. args reaches the shell as it stands, so callers put quotes around their
    // paths.
    const fs::path err = dir / "stderr.txt";
    std::string cmd = "'" + tool.string() + "' info " + args + " 2>'" + err.string() + "'";
    FILE* p = popen(cmd.c_str(), "r");
    Out.clear();
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) Out.append(buf, n);
    // pclose waits for the tool to end, so the stderr file is complete when it is read below.
    int st = pclose(p);
    std::ifstream e(err);
    Err.assign(std::istreambuf_iterator<char>(e), {});
    // A tool killed by a signal has no exit status and gives -1, which matches no status the tests
    // expect.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  fs::path tool, dir;
};

// One second takes 22050 samples of 2 bytes, 44100 bytes, so the size passed in sets the duration.
std::vector<uint8_t> Pcm16Mono22050(size_t bytes) {
  return RiffBytes::Riff(RiffBytes()
                             .Chunk("fmt ", test::PcmRecord(1, 22050, 16))
                             .Chunk("data", test::Ramp(bytes))
                             .b)
      .b;
}

TEST_F(InfoCommand, JsonObjectForOneFileWithEveryKeyInOrder) {
  auto a = File("a.wav", Pcm16Mono22050(44100));
  std::string out, err;
  ASSERT_EQ(Info("--json '" + a.string() + "'", out, err), 0) << err;
  EXPECT_EQ(err, "");
  // An array whatever the number of files.
  auto all = nlohmann::ordered_json::parse(out);
  ASSERT_TRUE(all.is_array());
  ASSERT_EQ(all.size(), 1u);
  auto j = all[0];
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order can be compared because ordered_json keeps keys as they were written; plain
  // nlohmann::json would sort them.
  EXPECT_EQ(keys, (std::vector<std::string>{"file", "format_tag", "channels", "samples_per_sec",
                                            "avg_bytes_per_sec", "block_align", "bits_per_sample",
                                            "data_bytes", "duration_ms", "fact_samples",
                                            "integrated_lufs", "true_peak_dbtp"}));
  EXPECT_EQ(j["file"], a.string());
  EXPECT_EQ(j["format_tag"], 1);
  EXPECT_EQ(j["channels"], 1);
  EXPECT_EQ(j["samples_per_sec"], 22050);
  EXPECT_EQ(j["avg_bytes_per_sec"], 44100);
  EXPECT_EQ(j["block_align"], 2);
  EXPECT_EQ(j["bits_per_sample"], 16);
  EXPECT_EQ(j["data_bytes"], 44100);
  EXPECT_EQ(j["duration_ms"], 1000);
  EXPECT_TRUE(j["fact_samples"].is_null()) << "the file holds no fact chunk";
}

TEST_F(InfoCommand, BadFilesAreNamedOnStderrAndTheOthersStillReported) {
  auto a = File("a.wav", Pcm16Mono22050(100));
  auto text = File("text.wav", {'h', 'e', 'l', 'l', 'o'});
  // A compressed file with a fact chunk: its duration comes from the sample count.
  auto g = File("gsm.wav",
                RiffBytes::Riff(
                    RiffBytes()
                        .Chunk("fmt ", test::CodecRecord(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01}))
                        .Chunk("fact", test::Le32(16000))
                        .Chunk("data", test::Ramp(65 * 50))
                        .b)
                    .b);
  // A data chunk declaring more than the file holds: the bytes really there are reported.
  auto cut = File("cut.wav", RiffBytes::Riff(RiffBytes()
                                                 .Chunk("fmt ", test::PcmRecord(1, 8000, 8))
                                                 .Id("data")
                                                 .U32(100000)
                                                 .Raw(test::Ramp(80))
                                                 .b)
                                 .b);
  // This path is never created, so opening it fails, whereas text.wav opens but holds no RIFF
  // data.
  const fs::path missing = dir / "missing.wav";
  std::string out, err;
  int status = Info("--json '" + a.string() + "' '" + text.string() + "' '" + missing.string() +
                        "' '" + g.string() + "' '" + cut.string() + "'",
                    out, err);
  // Bad files make the status 1 even though three reports are printed.
  EXPECT_EQ(status, 1);
  auto j = nlohmann::json::parse(out);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 3u);
  // Bad files leave no placeholder in the array: the third argument but one, g, lands at index 1
  // and cut at index 2.
  EXPECT_EQ(j[0]["file"], a.string());
  EXPECT_EQ(j[1]["file"], g.string());
  EXPECT_EQ(j[1]["format_tag"], 0x31);
  EXPECT_EQ(j[1]["fact_samples"], 16000);
  // 16000 samples at 8000 per second last 2000 ms.
  EXPECT_EQ(j[1]["duration_ms"], 2000);
  EXPECT_EQ(j[2]["data_bytes"], 80);
  // 80 bytes at 8000 bytes per second last 10 ms; the declared 100000 would give 12500.
  EXPECT_EQ(j[2]["duration_ms"], 10);

  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // One line for each bad file, in the order of the arguments.
  ASSERT_EQ(lines.size(), 2u) << err;
  EXPECT_NE(lines[0].find(text.string()), std::string::npos);
  EXPECT_NE(lines[0].find("not a readable WAVE file"), std::string::npos);
  EXPECT_NE(lines[1].find(missing.string()), std::string::npos);
  EXPECT_NE(lines[1].find("No such file"), std::string::npos);
}

TEST_F(InfoCommand, TextReport) {
  auto a = File("a.wav", Pcm16Mono22050(1000));
  std::string out, err;
  ASSERT_EQ(Info("'" + a.string() + "'", out, err), 0) << err;
  // 1000 bytes at 44100 per second last 22.67 ms, so the expected 22 shows that the fraction is
  // dropped, not rounded.
  for (const char* want : {"format tag:      1 (PCM)", "sample rate:     22050 Hz",
                           "data bytes:      1000", "duration:        22 ms"})
    EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
  // A count is shown only when the file stores one.
  EXPECT_EQ(out.find("fact samples"), std::string::npos) << out;
}

}  // namespace
}  // namespace fonora
