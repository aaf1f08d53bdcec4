// SPDX-License-Identifier: MIT
// FLAC takes tell every reader their true length: ffprobe (from the header), ffmpeg (decoding
// every frame) and `fonora info` agree within 10 ms on takes made by `rec`, by `db record` and
// by `db recover` from a killed take, short and long, mono and stereo 24-bit. A FLAC file has a
// "fact" chunk with its sample count and its true mean byte rate; constant-rate formats keep
// the plain layout without one.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "DbCommandKit.h"
#include "platform/mmreg.h"
#include "recovery/TakeRecord.h"

namespace fonora::dbtest {
namespace {

namespace fs = std::filesystem;

class FlacLengthTest : public DbCommandTest {
 protected:
  // The seconds ffmpeg decodes from File, counting every sample frame it hands out.
  double DecodedSeconds(const std::string& File, uint32_t Rate) {
    const std::string out =
        Shell("ffmpeg -v error -i '" + File + "' -ac 1 -f s16le - 2>/dev/null | wc -c");
    return std::atof(out.c_str()) / 2 / Rate;
  }
  double InfoSeconds(const std::string& File) {
    TRun2 r = Run("info '" + File + "' --json");
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out)[0]["duration_ms"].get<double>() / 1000;
  }
  // ffprobe, ffmpeg and info agree on File within 10 ms; the seconds they agree on.
  double ExpectAgreement(const std::string& File, uint32_t Rate) {
    const double probe = ProbeSeconds(File);
    const double decoded = DecodedSeconds(File, Rate);
    const double info = InfoSeconds(File);
    EXPECT_NEAR(probe, decoded, 0.010) << "ffprobe against ffmpeg";
    EXPECT_NEAR(info, decoded, 0.010) << "info against ffmpeg";
    return decoded;
  }
  std::string Bytes(const std::string& File) { return Slurp(fDir + "/" + File); }
};

TEST_F(FlacLengthTest, RecAndDbRecordTakesAgreeEverywhere) {
  struct Case {
    const char* input;
    const char* to;
    uint32_t rate;
    double seconds;
    bool db;  // db record too (it records 8 or 16 bits)
  } cases[] = {
      {"pcm:22050:16:1", "flac:22050:16:1", 22050, 1, true},
      // Ten minutes: before the count, readers found a third of it.
      {"pcm:22050:16:1", "flac:22050:16:1", 22050, 600, true},
      {"pcm:44100:16:2", "flac:44100:16:2", 44100, 7, true},
      {"pcm:48000:24:2", "flac:48000:24:2", 48000, 3, false},
  };
  ASSERT_EQ(Run("db create songs.db").status, 0);
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + " " + std::to_string(c.seconds) + " s");
    const std::string seconds = std::to_string(c.seconds);
    const std::string formats = std::string(" --input ") + c.input + " --to " + c.to;
    TRun2 r = Run("rec rec.wav -y -q --seconds " + seconds + formats);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NEAR(ExpectAgreement(fDir + "/rec.wav", c.rate), c.seconds, 0.2);
    // The fact chunk follows the 52-byte record (after the 36 bytes rec reserves for a long
    // file's "ds64" chunk) and holds the count.
    const std::string file = Bytes("rec.wav");
    ASSERT_EQ(file.substr(108, 4), "fact");
    const double counted = GetLE32(file.data() + 116) / double(c.rate);
    EXPECT_NEAR(counted, ProbeSeconds(fDir + "/rec.wav"), 0.001);
    if (!c.db) continue;

    const std::string k = std::to_string(++key);
    ASSERT_EQ(Run("db add songs.db --name take" + k).out, k + "\n");
    r = Run("db record songs.db " + k + " -q --realtime --seconds " + seconds + formats);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Run("db export songs.db " + k + " db.wav -q").status, 0);
    const double stored = ExpectAgreement(fDir + "/db.wav", c.rate);
    EXPECT_NEAR(Info(k)["duration_ms"].get<double>() / 1000, stored, 0.010);
    fs::remove(fDir + "/db.wav");
  }
}

TEST_F(FlacLengthTest, ConstantRateFormatsKeepThePlainLayout) {
  for (const char* to : {"pcm:22050:16:1", "ima-adpcm:22050:1", "mp3:22050:1:32"}) {
    SCOPED_TRACE(to);
    ASSERT_EQ(Run(std::string("rec plain.wav -y -q --seconds 1 --to ") + to).status, 0);
    const std::string file = Bytes("plain.wav");
    EXPECT_EQ(file.find("fact"), std::string::npos);
  }
}

// A FLAC take as a killed `db record` leaves it (sizes and count 0, the nominal rate, a frame
// cut short) is stored by `db recover` with the count and rate of the frames it kept.
TEST_F(FlacLengthTest, ARecoveredTakeAgreesEverywhere) {
  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name killed").out, "1\n");
  ASSERT_EQ(Run("rec whole.wav -q --seconds 5 --input pcm:22050:16:1 --to flac:22050:16:1").status,
            0);
  std::string take = Bytes("whole.wav");
  // Without the "JUNK" chunk rec reserves for a long file, as the component writes its takes.
  ASSERT_EQ(take.substr(12, 4), "JUNK");
  take.erase(12, 36);
  ASSERT_EQ(take.substr(72, 4), "fact");
  take.resize(take.size() - 700);  // the last frame, cut
  for (size_t at : {4, 80, 88}) take.replace(at, 4, 4, '\0');
  PutLE32(take.data() + 28, 22050);  // the rate the writer starts with

  fs::create_directories(fDir + "/fonora");
  const std::string path = fDir + "/fonora/__REC__.tmp";
  std::ofstream(path, std::ios::binary) << take;
  TakeRecord record;
  record.take = "__REC__.tmp";
  record.database = DatabaseIdentity(fDir + "/songs.db");
  record.table = "db";
  record.field = "Voice";
  record.key = std::nullopt;  // stored as a new record: key 2
  record.format.assign(take.begin() + 20, take.begin() + 72);
  record.started = std::time(nullptr);
  record.pid = 99999;
  record.host = HostName();
  ::close(CreateSidecar(path + ".take", record));

  TRun2 r = Run("db recover songs.db --all");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("db export songs.db 2 back.wav -q").status, 0);
  const double kept = ExpectAgreement(fDir + "/back.wav", 22050);
  EXPECT_NEAR(kept, 5, 0.3);
  EXPECT_LT(kept, 5);
  EXPECT_NEAR(Info("2")["duration_ms"].get<double>() / 1000, kept, 0.010);
}

}  // namespace
}  // namespace fonora::dbtest
