// SPDX-License-Identifier: MIT
// The db commands run as a user runs them, in a test's own directory with the virtual sound
// backend at fast pace: the tool's output apart from its messages, a record's "db info --json",
// a file's playing time as ffprobe reads it.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "db/DbTestKit.h"

namespace fonora::dbtest {

// Runs fonora in Dir with the virtual sound backend at fast pace (and Env on top); stdout and
// stderr apart.
struct TRun2 {
  int status;
  std::string out, err;
};
class DbCommandTest : public DbTest {
 protected:
  TRun2 Run(const std::string& Args, const std::string& Env = "") { return RunIn(fDir, Args, Env); }
  // The same with Cwd as the current directory.
  TRun2 RunIn(const std::string& Cwd, const std::string& Args, const std::string& Env = "") {
    const std::string errFile = fDir + "/stderr.txt";
    std::string cmd = "cd '" + Cwd + "' && XDG_CACHE_HOME='" + fDir + "' XDG_DATA_HOME='" + fDir +
                      "/data' FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 "
                      "FONORA_VIRTUAL_OUTPUT=null FONORA_VIRTUAL_PACE=fast " +
                      Env + " " + FONORA_CLI + " " + Args + " 2>'" + errFile + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    TRun2 r{-1, "", ""};
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    std::ifstream e(errFile);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
  }
  std::string Slurp(const std::string& Path) {
    std::ifstream f(Path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // "db info --json" of a record.
  nlohmann::json Info(const std::string& Key) {
    TRun2 r = Run("db info songs.db " + Key + " --json");
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out);
  }
  // The standard output of a shell command run in the test's directory.
  std::string Shell(const std::string& Cmd) {
    FILE* p = ::popen(("cd '" + fDir + "' && " + Cmd).c_str(), "r");
    std::string out;
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
  }
  double ProbeSeconds(const std::string& Path) {
    FILE* p = ::popen(
        ("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + Path + "'").c_str(), "r");
    double s = -1;
    if (p) {
      if (std::fscanf(p, "%lf", &s) != 1) s = -1;
      ::pclose(p);
    }
    return s;
  }
};

}  // namespace fonora::dbtest
