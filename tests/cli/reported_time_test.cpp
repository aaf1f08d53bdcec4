// SPDX-License-Identifier: MIT
// The playing time of a take as the commands report it: `info`, `db list` and `db info` give one
// take the same time, in text and JSON, and framed formats (FLAC, MP3) report the time of their
// sound, not of the byte rate their header guesses. `db record`'s summary and `db play --start`
// go by the same time.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "DbCommandKit.h"

namespace fonora::dbtest {
namespace {

// The number in Text after Label (up to the next space), or "" when Label is not there.
std::string After(const std::string& Text, const std::string& Label) {
  const size_t at = Text.find(Label);
  if (at == std::string::npos) return "";
  const size_t from = at + Label.size();
  return Text.substr(from, Text.find_first_of(" \n", from) - from);
}

TEST_F(DbCommandTest, EveryReportGivesATakeTheSameTime) {
  // 1.5 s of tone, recorded from the virtual input, frame-exact.
  TRun2 r = Run("rec tone.wav -q --seconds 1.5 --input pcm:22050:16:1");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Run("db create songs.db").status, 0);

  struct Case {
    const char* to;  // stored format; "" keeps the PCM as recorded
    int64_t low, high;
  } cases[] = {
      {"", 1500, 1500},
      {"ima-adpcm:22050:1", 1500, 1500 + 93},  // its fact count, whole blocks of 2041 samples
      {"flac:22050:16:1", 1500, 1500},         // the header's byte rate would say 499 ms
      {"flac:44100:24:2", 1500, 1500},
      // MP3 plays whole frames (26 ms at 22050 Hz, 72 ms at 8000 Hz) less the codec delay.
      {"mp3:22050:1:64", 1500, 1500 + 2 * 26},
      {"mp3:44100:2:128", 1500, 1500 + 2 * 26},
      {"mp3:8000:1:16", 1500, 1500 + 2 * 72},
  };
  int key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.to ? c.to : "pcm");
    const std::string file = std::string("take") + std::to_string(++key) + ".wav";
    if (*c.to) {
      r = Run(std::string("convert tone.wav ") + file + " -q --to " + c.to);
      ASSERT_EQ(r.status, 0) << r.err;
    } else {
      ASSERT_EQ(Run("convert tone.wav " + file + " -q --to pcm:22050:16:1").status, 0);
    }
    ASSERT_EQ(Run("db add songs.db --name " + file).out, std::to_string(key) + "\n");
    ASSERT_EQ(Run("db import songs.db " + std::to_string(key) + " " + file + " -q").status, 0);

    r = Run("info " + file + " --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const int64_t info = nlohmann::json::parse(r.out)[0]["duration_ms"].get<int64_t>();
    EXPECT_GE(info, c.low);
    EXPECT_LE(info, c.high);

    r = Run("db list songs.db --json");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), size_t(key));
    EXPECT_EQ(rows[key - 1]["Voice"]["duration_ms"].get<double>(), double(info));
    EXPECT_EQ(Info(std::to_string(key))["duration_ms"].get<double>(), double(info));

    // The text forms: milliseconds in `info`, seconds to the millisecond in the db commands.
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", info / 1000.0);
    EXPECT_EQ(After(Run("info " + file).out, "duration:        "), std::to_string(info));
    const std::string list = Run("db list songs.db").out;
    const size_t row = list.find(file);
    ASSERT_NE(row, std::string::npos) << list;
    EXPECT_NE(list.substr(row, list.find('\n', row) - row).find(std::string(", ") + seconds + " s"),
              std::string::npos)
        << list;
    EXPECT_EQ(After(Run("db info songs.db " + std::to_string(key)).out, "duration: "), seconds);
  }
}

// The summaries of a recording stored as FLAC (recorded into a file or a record, or converted
// from) say how long it plays, and playing it can start anywhere within that time.
TEST_F(DbCommandTest, SummariesAndPlayStartOfAFramedFormatGoByItsTime) {
  TRun2 r = Run("rec take.wav --seconds 1.5 --to flac:22050:16:1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("take.wav: 1.5 s recorded as"), std::string::npos) << r.err;
  r = Run("convert take.wav back.wav --to pcm:22050:16:1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("back.wav: pcm:22050:16:1, 1.5 s,"), std::string::npos) << r.err;
  EXPECT_EQ(Run("play take.wav -q --start 1.2").status, 0);

  ASSERT_EQ(Run("db create songs.db").status, 0);
  ASSERT_EQ(Run("db add songs.db --name first").status, 0);
  r = Run("db record songs.db 1 --seconds 1.5 --to flac:22050:16:1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find(": 1.5 s stored as FLAC, 22,050 Hz, 16 Bit, Mono"), std::string::npos)
      << r.err;
  const double ms = Info("1")["duration_ms"].get<double>();
  EXPECT_GE(ms, 1500);
  EXPECT_LT(ms, 1502);
  r = Run("db play songs.db 1 -q --start 1.2");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Run("db play songs.db 1 -q --start 1.6");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the recording is 1.5 s long"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fonora::dbtest
