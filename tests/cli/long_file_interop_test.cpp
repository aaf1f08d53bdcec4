// SPDX-License-Identifier: MIT
// Long files: `rec` and `convert` write a WAVE file that becomes RF64 once it passes its limit
// (2 GiB less one byte; FONORA_TEST_RF64_AFTER lowers it here, so that a file of a few seconds
// crosses it). ffprobe, ffmpeg and sox read the RF64 file with the length of the classic one,
// and Fonora's own readers (info, convert) read it too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "DbCommandKit.h"

namespace fonora::dbtest {
namespace {

class LongFiles : public DbCommandTest {
 protected:
  double Number(const std::string& Cmd) { return std::atof(Shell(Cmd).c_str()); }
  double SoxSeconds(const std::string& File) { return Number("sox --i -D '" + File + "'"); }
  // Every sample frame ffmpeg decodes, at 8 kHz mono 16 bits.
  double DecodedSeconds(const std::string& File) {
    return Number("ffmpeg -v error -i '" + File + "' -ar 8000 -ac 1 -f s16le - | wc -c") / 16000;
  }
  double InfoSeconds(const std::string& File) {
    const TRun2 r = Run("info --json '" + File + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    // One entry per file named.
    return nlohmann::json::parse(r.out).at(0)["duration_ms"].get<double>() / 1000;
  }
  std::string Form(const std::string& File) { return Slurp(fDir + "/" + File).substr(0, 4); }
};

constexpr const char* kLowLimit = "FONORA_TEST_RF64_AFTER=4000";

TEST_F(LongFiles, ConvertAndRecWriteRf64ThatPeersReadWithTheRightLength) {
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -ar 22050 -ac 1 "
                  "src.wav; echo $?"),
            "0\n");
  struct Case {
    const char* to;
    bool sox;  // sox reads no FLAC inside WAVE
  } cases[] = {
      {"pcm:22050:16:1", true},
      {"pcm:22050:24:1", true},
      {"ima-adpcm:22050:1", true},
      {"flac:22050:16:1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string to = std::string(" --to ") + c.to;
    ASSERT_EQ(Run("convert src.wav classic.wav -y" + to).status, 0);
    const TRun2 r = Run("convert src.wav long.wav -y" + to, kLowLimit);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(Form("classic.wav"), "RIFF");
    ASSERT_EQ(Form("long.wav"), "RF64");
    // The same sound and header but for the sizes: the files are of one length.
    EXPECT_EQ(Slurp(fDir + "/long.wav").size(), Slurp(fDir + "/classic.wav").size());
    const double probe = ProbeSeconds(fDir + "/classic.wav");
    EXPECT_NEAR(probe, 3.0, 0.07);
    EXPECT_NEAR(ProbeSeconds(fDir + "/long.wav"), probe, 0.001);
    EXPECT_NEAR(DecodedSeconds("long.wav"), DecodedSeconds("classic.wav"), 0.001);
    if (c.sox) {
      EXPECT_NEAR(SoxSeconds("long.wav"), SoxSeconds("classic.wav"), 0.001);
    }
    EXPECT_NEAR(InfoSeconds("long.wav"), InfoSeconds("classic.wav"), 0.001);
    // Fonora reads its RF64 file back as it reads the classic one.
    ASSERT_EQ(Run("convert long.wav back.wav -y --to pcm:22050:16:1").status, 0);
    EXPECT_NEAR(ProbeSeconds(fDir + "/back.wav"), DecodedSeconds("classic.wav"), 0.001);
  }

  // A recording, the same way.
  const TRun2 r = Run("rec rec.wav -y -q --seconds 2 --input pcm:22050:16:1", kLowLimit);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(Form("rec.wav"), "RF64");
  EXPECT_NEAR(ProbeSeconds(fDir + "/rec.wav"), 2.0, 0.001);
  EXPECT_NEAR(SoxSeconds("rec.wav"), 2.0, 0.001);
  EXPECT_NEAR(InfoSeconds("rec.wav"), 2.0, 0.001);
}

}  // namespace
}  // namespace fonora::dbtest
