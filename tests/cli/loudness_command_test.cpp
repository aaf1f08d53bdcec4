// SPDX-License-Identifier: MIT
// Loudness (EBU R128) as info and db list --json report it, and convert --loudness, measured
// against ffmpeg's ebur128 filter: integrated loudness and true peak within 0.5 LU / dB.
#include <cmath>
#include <nlohmann/json.hpp>
#include <regex>

#include "cli/CliTestKit.h"

namespace fonora::cli_test {
namespace {

class LoudnessCommands : public CliTest {
 protected:
  struct Measured {
    double lufs = NAN, peak = NAN;
  };
  // ffmpeg's measurement of a file.
  Measured Ffmpeg(const fs::path& File) {
    std::string log = Shell("ffmpeg -nostats -hide_banner -i " + Quote(File.string()) +
                            " -af ebur128=peak=true -f null - 2>&1");
    // The summary at the end, not the running figures before it.
    log = log.substr(std::min(log.size(), log.rfind("Summary:")));
    Measured m;
    std::smatch match;
    if (std::regex_search(log, match, std::regex(R"(I:\s+(-?[0-9.]+) LUFS)")))
      m.lufs = std::stod(match[1]);
    if (std::regex_search(log, match, std::regex(R"(Peak:\s+(-?[0-9.]+) dBFS)")))
      m.peak = std::stod(match[1]);
    return m;
  }
  // Ours, through info --json.
  Measured Ours(const fs::path& File) {
    const Result r = Run({"info", "--json", File.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out)[0];
    return {j["integrated_lufs"].get<double>(), j["true_peak_dbtp"].get<double>()};
  }
  // A 1 kHz tone on the left and pink noise on the right, at the levels given.
  fs::path MakeSpeechLike(const std::string& Name, double Tone, double Noise, int Rate) {
    const fs::path p = Path(Name);
    const std::string both = "aformat=sample_fmts=dbl:sample_rates=48000:channel_layouts=mono";
    const std::string cmd =
        "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=1000:duration=6:sample_rate=48000 "
        "-f lavfi -i anoisesrc=d=6:c=pink:r=48000:seed=7:a=" +
        std::to_string(Noise) + " -filter_complex \"[0]volume=" + std::to_string(Tone) + "," +
        both + "[a];[1]" + both + "[b];[a][b]amerge=inputs=2\" -ar " + std::to_string(Rate) +
        " -c:a pcm_s16le " + Quote(p.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return p;
  }
};

TEST_F(LoudnessCommands, InfoAgreesWithFfmpegOverEveryKindOfStoredFormat) {
  const auto in = MakeSpeechLike("in.wav", 2.0, 0.2, 44100);
  // Stored as PCM and in compressed forms that we decode before measuring.
  for (const char* to : {"", "pcm:22050:8:1", "pcm:48000:24:2", "ima-adpcm:22050:2",
                         "mp3:44100:2:128", "alaw:8000:1"}) {
    SCOPED_TRACE(to);
    fs::path file = in;
    if (*to) {
      file = Path("stored.wav");
      fs::remove(file);
      ASSERT_EQ(Run({"convert", in.string(), file.string(), "--to", to}).status, 0);
    }
    const Measured ours = Ours(file), ffmpeg = Ffmpeg(file);
    ASSERT_FALSE(std::isnan(ffmpeg.lufs));
    EXPECT_NEAR(ours.lufs, ffmpeg.lufs, 0.5);
    EXPECT_NEAR(ours.peak, ffmpeg.peak, 0.5);
  }
  const Result text = Run({"info", in.string()});
  EXPECT_NE(text.out.find(" LUFS, true peak "), std::string::npos) << text.out;
}

TEST_F(LoudnessCommands, SilenceHasNoFigures) {
  const fs::path p = Path("silence.wav");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono -t 2 "
                         "-c:a pcm_s16le " +
                         Quote(p.string()))
                            .c_str()),
            0);
  const Result r = Run({"info", "--json", p.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out)[0];
  EXPECT_TRUE(j["integrated_lufs"].is_null());
  EXPECT_TRUE(j["true_peak_dbtp"].is_null());
  EXPECT_NE(Run({"info", p.string()}).out.find("loudness:        silence"), std::string::npos);
}

// convert --loudness reaches the target where the true-peak ceiling allows, and stops at the
// ceiling (saying so) where it does not; ffmpeg measures the results.
TEST_F(LoudnessCommands, ConvertBringsARecordingToTheTargetUnderTheCeiling) {
  const auto quiet = MakeSpeechLike("quiet.wav", 0.5, 0.05, 44100);
  struct Case {
    std::vector<std::string> args;
    double expectLufs;  // NAN: held by the ceiling
    const char* says;
  } cases[] = {
      {{"--to", "pcm:44100:16:2", "--loudness"}, -16, "to -16.0 LUFS"},
      {{"--to", "pcm:44100:16:2", "--loudness", "-23"}, -23, "to -23.0 LUFS"},
      {{"--to", "mp3:44100:2:128", "--loudness=-20"}, -20, "to -20.0 LUFS"},
      {{"--to", "pcm:44100:16:2", "--loudness", "-3"},
       NAN,
       "would put the true peak above -1 dBTP"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const fs::path out = Path("out.wav");
    fs::remove(out);
    std::vector<std::string> args = {"convert", quiet.string(), out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const Measured m = Ffmpeg(out);
    EXPECT_LE(m.peak, -1 + 0.5) << "true peak at most -1 dBTP";
    if (std::isnan(c.expectLufs)) {
      EXPECT_NEAR(m.peak, -1, 0.5) << "held at the ceiling";
    } else {
      EXPECT_NEAR(m.lufs, c.expectLufs, 0.5);
    }
  }
  const Result bad =
      Run({"convert", quiet.string(), Path("x.wav").string(), "--to", "pcm", "--loudness", "loud"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_FALSE(fs::exists(Path("x.wav")));
}

// A stored recording: db list --json reports its loudness, and db export --loudness writes it
// at the target in its own stored format, leaving the stored value as it was.
TEST_F(LoudnessCommands, DatabaseRecordingsReportAndExportTheirLoudness) {
  const auto in = MakeSpeechLike("in.wav", 1.0, 0.1, 22050);
  const std::string db = Path("songs.db").string();
  ASSERT_EQ(Run({"db", "create", db, "-q"}).status, 0);
  ASSERT_EQ(Run({"db", "add", db, "--name", "take"}).status, 0);
  ASSERT_EQ(Run({"db", "import", db, "1", in.string(), "-q"}).status, 0);
  const Result list = Run({"db", "list", db, "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto voice = nlohmann::json::parse(list.out)[0]["Voice"];
  const Measured ffmpeg = Ffmpeg(in);
  EXPECT_NEAR(voice["integrated_lufs"].get<double>(), ffmpeg.lufs, 0.5);
  EXPECT_NEAR(voice["true_peak_dbtp"].get<double>(), ffmpeg.peak, 0.5);

  const fs::path out = Path("out.wav");
  const Result r = Run({"db", "export", db, "1", out.string(), "--loudness", "-20"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("as pcm:22050:16:2, brought from"), std::string::npos) << r.err;
  EXPECT_NEAR(Ffmpeg(out).lufs, -20, 0.5);
  const Result again = Run({"db", "list", db, "--json"});
  EXPECT_EQ(again.out, list.out) << "the stored value is unchanged";
}

// convert --trim-silence keeps the span from the first to the last sound: the silence at both
// ends goes, the pause between the two tones stays.
TEST_F(LoudnessCommands, ConvertTrimsTheSilenceAtTheEndsOnly) {
  const fs::path in = Path("speech.wav");
  // 1 s silence, 1 s tone, 0.5 s silence, 1 s tone, 2 s silence.
  const std::string silence = "anullsrc=r=22050:cl=mono:d=";
  const std::string tone = "sine=f=440:r=22050:d=1";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i " + silence + "1 -f lavfi -i " +
                         tone + " -f lavfi -i " + silence + "0.5 -f lavfi -i " + tone +
                         " -f lavfi -i " + silence +
                         "2 -filter_complex '[0][1][2][3][4]concat=n=5:v=0:a=1' -c:a pcm_s16le " +
                         Quote(in.string()))
                            .c_str()),
            0);
  struct Case {
    std::vector<std::string> args;
    double within;  // an ADPCM file ends with a whole block
  } cases[] = {
      {{"--to", "pcm", "--trim-silence"}, 0.001},
      {{"--to", "pcm", "--trim-silence=-20"}, 0.001},
      {{"--to", "ima-adpcm", "--trim-silence"}, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    const fs::path out = Path("out.wav");
    fs::remove(out);
    std::vector<std::string> args = {"convert", in.string(), out.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("silence trimmed: 1.0 s at the start, 2.0 s at the end"),
              std::string::npos)
        << r.err;
    const double d = std::atof(
        Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(out.string()))
            .c_str());
    EXPECT_NEAR(d, 2.5, c.within);
  }
  // The pause between the tones is still there: half a second below -50 dBFS in the middle.
  const std::string gaps =
      Shell("ffmpeg -nostats -hide_banner -i " + Quote(Path("out.wav").string()) +
            " -af silencedetect=n=-50dB:d=0.3 -f null - 2>&1");
  EXPECT_NE(gaps.find("silence_duration: 0.5"), std::string::npos) << gaps;
}

}  // namespace
}  // namespace fonora::cli_test
