// SPDX-License-Identifier: MIT
// fonora db: listing tables (text and JSON), and the commands that drive the recording component
// (create, add, record, info, export, import, play, delete), their refusals, the recording kept
// in a file when it cannot be posted, and the one blob open per record of list and info.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <sqlite3.h>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "DbCommandKit.h"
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

// ---- the commands that drive the recording component -------------------------------------------

TEST_F(DbCommandTest, CreateAddRecordInfoExportImportPlayDelete) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  TRun2 r = Run("db add songs.db --name first --info one");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(Run("db add songs.db --name second").out, "2\n");

  // --seconds N stores exactly the frames of N seconds.
  struct Case {
    const char* args;
    int bytes;  // of sound
  } cases[] = {
      {"--seconds 2", 88200},                                                // 22050 Hz mono
      {"--seconds 1.5 --input pcm:44100:16:2 --to pcm:44100:16:2", 264600},  // 66150 frames
      {"--seconds 1 --input pcm:8000:8:1 --to pcm:8000:8:1 --temp-file --no-thread", 8000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    r = Run(std::string("db record songs.db 1 -q ") + c.args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    nlohmann::json j = Info("1");
    EXPECT_EQ(j["length"], c.bytes);
    const double seconds = std::atof(std::strchr(c.args, ' ') + 1);
    EXPECT_EQ(j["duration_ms"].get<double>(), seconds * 1000);
  }
  EXPECT_TRUE(std::filesystem::is_empty(fDir + "/fonora") ||
              !std::filesystem::exists(fDir + "/fonora/__REC__.tmp"));

  // A compressed recording: export gives the stored bytes, which ffprobe reads.
  r =
      Run("db record songs.db 1 --seconds 2 --input pcm:44100:16:2 --to ima-adpcm:44100:2 "
          "--realtime --temp-file --buffer-ms 1000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("stored as IMA ADPCM, 44,100 Hz, 4 Bit, Stereo"), std::string::npos)
      << r.err;
  nlohmann::json j = Info("1");
  EXPECT_EQ(j["format_tag"], 0x11);
  EXPECT_EQ(j["channels"], 2);
  ASSERT_EQ(Run("db export songs.db 1 out.wav").status, 0);
  EXPECT_EQ(int64_t(std::filesystem::file_size(fDir + "/out.wav")), j["bytes"].get<int64_t>());
  EXPECT_NEAR(ProbeSeconds(fDir + "/out.wav"), j["duration_ms"].get<double>() / 1000, 0.05);

  ASSERT_EQ(Run("db import songs.db 2 out.wav").status, 0);
  EXPECT_EQ(Info("2")["bytes"], j["bytes"]);
  ASSERT_EQ(Run("db export songs.db 2 back.wav").status, 0);
  EXPECT_EQ(Slurp(fDir + "/back.wav"), Slurp(fDir + "/out.wav"));

  r = Run("db play songs.db 2", "FONORA_VIRTUAL_OUTPUT=file:" + fDir + "/played.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NEAR(ProbeSeconds(fDir + "/played.wav"), ProbeSeconds(fDir + "/out.wav"), 0.1);

  ASSERT_EQ(Run("db delete songs.db 1").status, 0);
  r = Run("db list songs.db --json");
  auto list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["key"], 2);  // keys stay with their records
  EXPECT_EQ(list[0]["Name"], "second");
}

TEST_F(DbCommandTest, RefusalsAreOneLineWithTheirStatus) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name first").status, 0);
  std::ofstream(fDir + "/taken.wav") << "already here";
  struct Case {
    std::string args, env;
    int status;
    std::string err;  // part of the one line
  } cases[] = {
      {"db record songs.db 1 --input mp3", "", 2, "--input mp3: the device records PCM"},
      {"db record songs.db 1 --input pcm:48000:16:2", "", 2, "8000, 11025, 22050 or 44100 Hz"},
      {"db record songs.db 1 --seconds -1", "", 2, "--seconds must lie between"},
      {"db record songs.db 1 --to nonsense", "", 2, "--to"},
      {"db record songs.db 7 --seconds 1", "", 1, "no record with key 7"},
      {"db record songs.db 1 --seconds 1 --field Name", "", 1, "field 'Name' is not a blob field"},
      {"db record songs.db 1 --seconds 1 --device 5", "", 1, "cannot start recording"},
      {"db record songs.db 1 --seconds 1", "FONORA_VIRTUAL_INPUT=file:/missing.wav", 1,
       "WaveInOpen() failed!"},
      {"db play songs.db 1", "", 1, "holds no readable recording"},
      {"db import songs.db 1 missing.wav", "", 1, "missing.wav"},
      {"db create songs.db", "", 1, ""},
      {"db delete songs.db 9", "", 1, "no record with key 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TRun2 r = Run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  // The failed recordings left the field as it was: never stored, NULL.
  EXPECT_TRUE(Info("1")["bytes"].is_null());

  ASSERT_EQ(Run("db record songs.db 1 --seconds 1 -q").status, 0);
  TRun2 r = Run("db export songs.db 1 taken.wav");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("taken.wav: already exists"), std::string::npos) << r.err;
  EXPECT_EQ(Slurp(fDir + "/taken.wav"), "already here");
  EXPECT_EQ(Run("db export songs.db 1 taken.wav -y").status, 0);
  EXPECT_NE(Slurp(fDir + "/taken.wav"), "already here");
}

TEST_F(DbCommandTest, ARecordingThatCannotBePostedIsKeptInAFile) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name first").status, 0);
  // Another user holds the database's write lock for longer than the command waits.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  TRun2 r = Run("db record songs.db 1 --seconds 1 -q");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  const size_t at = r.err.find("it is kept in ");
  const size_t end = r.err.find(" (store it with: ");
  ASSERT_NE(at, std::string::npos) << r.err;
  ASSERT_NE(end, std::string::npos) << r.err;
  const std::string kept = r.err.substr(at + 14, end - at - 14);
  EXPECT_NEAR(ProbeSeconds(kept), 1.0, 0.01) << kept;
  // It goes into the table once the lock is gone.
  ASSERT_EQ(Run("db import songs.db 1 '" + kept + "'").status, 0);
  EXPECT_EQ(Info("1")["length"], 44100);  // the frames of one second at 22050 Hz
}

// `db info` opens the stored value once, `db list` once per record that holds one: every fact
// they show comes of that one read. Counted on SQLite by a library preloaded into the tool.
TEST_F(DbCommandTest, ListAndInfoOpenEachStoredValueOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a preloaded library must not come before the sanitizer's runtime";
#endif
  ASSERT_EQ(Run("db create songs.db").status, 0);
  for (const char* name : {"wave", "null", "text"})
    ASSERT_EQ(Run(std::string("db add songs.db --name ") + name).status, 0);
  ASSERT_EQ(Run("db record songs.db 1 --seconds 1 -q").status, 0);
  std::ofstream(fDir + "/text.txt") << "no sound in here";
  ASSERT_EQ(Run("db import songs.db 3 text.txt -q").status, 0);

  const std::string counter = fDir + "/opens.txt";
  struct Case {
    const char* args;
    const char* opens;  // one letter per blob open: r(ead), w(rite)
  } cases[] = {
      // The recording is opened once; the short text comes whole with its record.
      {"db info songs.db 1", "r"},       {"db info songs.db 1 --json", "r"},
      {"db info songs.db 2 --json", ""}, {"db info songs.db 3", ""},
      {"db list songs.db", "r"},         {"db list songs.db --json", "r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    std::filesystem::remove(counter);
    TRun2 r = Run(c.args, std::string("LD_PRELOAD=") + FONORA_BLOB_OPENS_COUNTER +
                              " FONORA_TEST_BLOB_OPENS=" + counter);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(counter), c.opens);
  }
}

// db record names the device by a part of its name, says each loss of sound as it happens and
// counts them in its summary; a name no device has is refused naming the devices; db info
// gives the stored recording's loudness.
TEST_F(DbCommandTest, RecordByDeviceNameSaysEachLossAndInfoGivesTheLoudness) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name first").status, 0);
  TRun2 r = Run("db record songs.db 1 --seconds 3 --device 'Tone:440'",
                "FONORA_VIRTUAL_DROP=120@1000,50@2000");
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t first = r.err.find("db, key 1: Sound lost: 120 ms at 0:01\n");
  const size_t second = r.err.find("db, key 1: Sound lost: 50 ms at 0:01\n");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_NE(r.err.find("of sound, sound lost 2 times (170 ms)\n"), std::string::npos) << r.err;
  nlohmann::json j = Info("1");
  EXPECT_EQ(j["length"], 3 * 44100);
  EXPECT_TRUE(j["integrated_lufs"].is_number()) << j.dump();
  EXPECT_TRUE(j["true_peak_dbtp"].is_number()) << j.dump();
  EXPECT_NE(Run("db info songs.db 1").out.find("  loudness: "), std::string::npos);

  r = Run("db record songs.db 1 --seconds 1 --device microphone");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--device \"microphone\": no input device is named \"microphone\""),
            std::string::npos)
      << r.err;
  EXPECT_EQ(Info("1")["length"], 3 * 44100) << "the field keeps its recording";
}

}  // namespace
}  // namespace fonora::dbtest
