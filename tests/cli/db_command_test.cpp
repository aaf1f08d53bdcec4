#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "db/DbTestKit.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::dbtest {
namespace {

struct TRun {
  int status;
  std::string out;
};

TRun Fonora(const std::string& Args) {
  std::string cmd = std::string(FONORA_CLI) + " " + Args + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  TRun r{-1, ""};
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

using CliTest = DbTest;

TEST_F(CliTest, DbListShowsOneLinePerRecord) {
  CreateDemoTable();
  AddRecords({"first", "second\x1b[2J"});
  {
    auto t = OpenTable();
    t->Edit();
    t->FieldByName("Info")->SetAsString("info");
    t->Post();
  }
  TRun r = Fonora("db list " + fPath);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "1  first  info  14 bytes\n"
            "2  second\\x1b[2J  -  19 bytes\n");

  r = Fonora("db list " + fPath + " --json");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["recno"], 1);
  EXPECT_EQ(j[0]["Name"], "first");
  EXPECT_EQ(j[0]["Info"], "info");
  EXPECT_EQ(j[0]["Voice"]["bytes"], 14);
  EXPECT_EQ(j[1]["Name"], "second\x1b[2J");
  EXPECT_TRUE(j[1]["Info"].is_null());
}

// A complete WAVE file of Milliseconds of silence in 8000 Hz 16-bit mono PCM.
std::string SilentWave(int Milliseconds) {
  TVxMemoryStream file;
  {
    auto pcm = TVxWaveFormat::CreatePCM16(8000, 1);
    auto format = TVxWaveStreamFormat::CreateFrom(pcm.get());
    auto writer = TVxMMIOWaveStream::OpenWriteStream(&file, format.get());
    std::string samples(size_t(Milliseconds) * 16, '\0');
    writer->Write(MakeMemBlockAt(samples.data(), int32_t(samples.size())));
  }
  const auto& bytes = file.MemoryStream()->Bytes();
  return std::string(bytes.begin(), bytes.end());
}

TEST_F(CliTest, DbListDescribesStoredRecordings) {
  CreateDemoTable();
  AddRecords({"plain", "recorded"});
  {
    auto t = OpenTable();
    t->Last();
    t->Edit();
    t->FieldByName("Voice")->SetAsString(SilentWave(1500));
    t->Post();
  }
  TRun r = Fonora("db list " + fPath);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "1  plain  -  14 bytes\n"
            "2  recorded  -  24044 bytes, PCM, 8,000 Hz, 16 Bit, Mono, 1.500 s\n");

  r = Fonora("db list " + fPath + " --json");
  ASSERT_EQ(r.status, 0) << r.out;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_FALSE(j[0]["Voice"].contains("format"));
  EXPECT_EQ(j[1]["Voice"]["format"], "PCM, 8,000 Hz, 16 Bit, Mono");
  EXPECT_EQ(j[1]["Voice"]["duration_ms"], 1500);
}

TEST_F(CliTest, DbListNamesItsTableAndFailsInOneLine) {
  CreateDemoTable("songs");
  std::ofstream(fDir + "/text.db") << std::string(3000, 't');
  struct Case {
    std::string args;
    int status;
    std::string out;  // start of the output
  } cases[] = {
      {"db list " + fPath + " --table songs", 0, ""},
      {"db list " + fPath, 1, "fonora db list: Table db does not exist"},
      {"db list " + fDir + "/missing.db", 1, "fonora db list: Cannot open database"},
      {"db list " + fDir + "/text.db", 1, "fonora db list: Cannot open database"},
  };
  for (const auto& c : cases) {
    TRun r = Fonora(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args;
    if (c.status != 0) {
      EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(fDir + "/missing.db"));
}

}  // namespace
}  // namespace fonora::dbtest
