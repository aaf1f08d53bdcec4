// SPDX-License-Identifier: MIT
// The fonora codecs command, run as a program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

// The arguments reach the shell unquoted, so "--formats --json" arrives as two options. Stderr is
// folded into the returned text: a failed run's message shows up in the assertion output, and a
// stray message would break the JSON parsing below.
std::string RunCodecs(const std::string& args, int& status) {
  std::string cmd = std::string(FONORA_CLI) + " codecs " + args + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while (p && (n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = p ? pclose(p) : -1;
  // Exit codes come packed in the wait status (on Linux, exit 1 arrives as 256). A failed popen or
  // a death by signal gives -1, which no real exit code equals.
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

TEST(CodecsCommand, ListsEveryDriverAndItsFormats) {
  int status;
  std::string text = RunCodecs("", status);
  ASSERT_EQ(status, 0) << text;
  for (const char* line : {"0x0001   PCM                converter",
                           "0x0011   IMA ADPCM          codec", "0x0055   MPEG Layer-3"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  EXPECT_EQ(text.find("22,050 Hz"), std::string::npos);  // formats only with --formats

  auto j = nlohmann::json::parse(RunCodecs("--formats --json", status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(j["codecs"].size(), 10u);
  bool imaFound = false;
  for (const auto& c : j["codecs"]) {
    // IEEE float and extensible records are decoded from files, never offered as targets.
    const bool decodeOnly = c["tag"] == 0x0003 || c["tag"] == 0xFFFE;
    // Checked both ways: these two tags must list no formats, and every other codec at least one.
    EXPECT_EQ(c["formats"].empty(), decodeOnly) << c["name"];
    if (c["tag"] != 0x11) continue;
    EXPECT_EQ(c["name"], "IMA ADPCM");
    EXPECT_EQ(c["support"], nlohmann::json::array({"codec"}));
    for (const auto& f : c["formats"]) imaFound |= f["name"] == "22,050 Hz, 4 Bit, Mono";
  }
  EXPECT_TRUE(imaFound);
  // Without --formats the key is absent altogether, not an empty array.
  EXPECT_TRUE(nlohmann::json::parse(RunCodecs("--json", status))["codecs"][0].count("formats") ==
              0);
  RunCodecs("--no-such-option", status);
  EXPECT_NE(status, 0);
}

}  // namespace
