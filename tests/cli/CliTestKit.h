// SPDX-License-Identifier: MIT
// Runs the fonora tool as a user would and looks at what it left behind.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/Wait.h"

namespace fonora::cli_test {

namespace fs = std::filesystem;

inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The tool under test, wherever the build put it (every command test is built with FONORA_CLI).
inline std::string Fonora() { return FONORA_CLI; }

inline std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Result {
  int status = -1;
  std::string out, err;
};

// A fresh directory per test, removed afterwards.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps runs of the same test at the same time (other checkouts on one
    // machine) out of each other's way.
    fDir = fs::path(::testing::TempDir()) / (std::string("fonora_cli_") + info->test_suite_name() +
                                             "_" + info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(fDir);
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }

  fs::path Path(const std::string& name) const { return fDir / name; }

  // Runs "ENV fonora ARGS" with stdout and stderr captured.
  Result Run(const std::vector<std::string>& args, const std::string& env = "") {
    std::string cmd = env + " " + Quote(Fonora());
    for (const auto& a : args) cmd.append(" ").append(Quote(a));
    const fs::path out = Path(".stdout"), err = Path(".stderr");
    cmd += " >" + Quote(out.string()) + " 2>" + Quote(err.string()) + " </dev/null";
    Result r;
    const int rc = std::system(cmd.c_str());
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Runs a shell command for a peer tool; its stdout, or "" on failure.
  static std::string Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "";
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) s.append(buf, n);
    return pclose(p) == 0 ? s : "";
  }

  // The files in the test directory (hidden ones included).
  std::vector<std::string> Files() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(fDir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }

  // 44100 Hz 16-bit stereo sine made by ffmpeg.
  fs::path MakeInput(const std::string& name, double seconds) {
    const fs::path p = Path(name);
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            std::to_string(seconds) + " -ac 2 -ar 44100 -c:a pcm_s16le " +
                            Quote(p.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }

  fs::path fDir;
};

using test::WaitUntil;

inline int CountLines(const std::string& s) {
  return static_cast<int>(std::count(s.begin(), s.end(), '\n'));
}

}  // namespace fonora::cli_test
