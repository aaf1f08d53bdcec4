// SPDX-License-Identifier: MIT
// fonora play --start and fonora db play --start on the virtual backend: what plays is the
// recording from the start asked; a start at or past the end is refused in one line.
#include "cli/CliTestKit.h"

namespace fonora::cli_test {
namespace {

class PlayStart : public CliTest {
 protected:
  std::string Env(const fs::path& Played) {
    return "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast FONORA_VIRTUAL_OUTPUT=file:" +
           Quote(Played.string());
  }
  double Duration(const fs::path& p) {
    return std::atof(
        Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(p.string()))
            .c_str());
  }
  // A database with one record holding File; its key.
  std::string StoreInDatabase(const fs::path& Db, const fs::path& File) {
    EXPECT_EQ(Run({"db", "create", Db.string()}).status, 0);
    const Result added = Run({"db", "add", Db.string(), "--name", "take"});
    EXPECT_EQ(added.status, 0) << added.err;
    std::string key = added.out;
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    EXPECT_EQ(Run({"db", "import", Db.string(), key, File.string()}).status, 0);
    return key;
  }
};

TEST_F(PlayStart, PlaysFromTheStartAsked) {
  const auto in = MakeInput("in.wav", 2.0);
  ASSERT_EQ(Run({"convert", in.string(), Path("coded.wav").string(), "--to", "ima-adpcm"}).status,
            0);
  const fs::path db = Path("takes.db");
  const std::string key = StoreInDatabase(db, Path("coded.wav"));
  struct Case {
    std::vector<std::string> args;
    double seconds;  // what is left to play
  } cases[] = {
      {{"play", Path("coded.wav").string(), "--start", "0.5"}, 1.5},
      {{"play", Path("coded.wav").string(), "--start", "1.75"}, 0.25},
      {{"db", "play", db.string(), key, "--start", "1.25"}, 0.75},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const auto played = Path("played.wav");
    const Result r = Run(c.args, Env(played));
    ASSERT_EQ(r.status, 0) << r.err;
    // The device plays whole buffers of 8000 bytes (45 ms here), the last one filled with
    // silence.
    EXPECT_NEAR(Duration(played), c.seconds, 0.05);
    fs::remove(played);
  }
}

// A whole playback and one from a position end alike: with the sound, no silence after it,
// for every sample width (24-bit and float files are longer than the first buffers hold, so
// their end comes in a refill) and for a coded format.
TEST_F(PlayStart, WholeAndPositionedPlaybacksEndAlike) {
  for (const char* codec : {"pcm_s16le", "pcm_s24le", "pcm_f32le", "flac"}) {
    SCOPED_TRACE(codec);
    const fs::path in = Path("in.wav");
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=4 -ar 22050 "
                    "-ac 1 -c:a " +
                    std::string(codec) + " " + Quote(in.string()) + "; echo $?"),
              "0\n");
    const fs::path played = Path("played.wav");
    ASSERT_EQ(Run({"play", in.string(), "-q"}, Env(played)).status, 0);
    EXPECT_NEAR(Duration(played), 4.0, 0.0005);
    ASSERT_EQ(Run({"play", in.string(), "-q", "--start", "1"}, Env(played)).status, 0);
    EXPECT_NEAR(Duration(played), 3.0, 0.0005);
  }
}

TEST_F(PlayStart, AStartAtOrPastTheEndIsRefusedInOneLine) {
  const auto in = MakeInput("in.wav", 1.0);
  const fs::path db = Path("takes.db");
  const std::string key = StoreInDatabase(db, in);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"play", in.string(), "--start", "1"},
        std::vector<std::string>{"play", in.string(), "--start", "60.5"},
        std::vector<std::string>{"db", "play", db.string(), key, "--start", "1.0"}}) {
    SCOPED_TRACE(args.back());
    const auto played = Path("played.wav");
    const Result r = Run(args, Env(played));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("the recording is 1.0 s long"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(played)) << "nothing was played";
  }
  const Result negative = Run({"play", in.string(), "--start", "-1"}, Env(Path("played.wav")));
  EXPECT_EQ(negative.status, 2) << negative.err;
}

// A start that is no finite number of seconds, or one too large to count in milliseconds, is a
// usage error in one short line; nothing plays.
TEST_F(PlayStart, AStartThatIsNoUsableNumberIsAUsageError) {
  const auto in = MakeInput("in.wav", 1.0);
  const fs::path db = Path("takes.db");
  const std::string key = StoreInDatabase(db, in);
  for (const char* start : {"nan", "inf", "-inf", "1e308", "9.3e15", "1e12", "1s"}) {
    for (const bool stored : {false, true}) {
      SCOPED_TRACE(std::string(start) + (stored ? " db play" : " play"));
      const auto played = Path("played.wav");
      const Result r = stored ? Run({"db", "play", db.string(), key, "--start", start}, Env(played))
                              : Run({"play", in.string(), "--start", start}, Env(played));
      EXPECT_EQ(r.status, 2) << r.err;
      EXPECT_EQ(CountLines(r.err), 1) << r.err;
      EXPECT_LT(r.err.size(), 160u) << r.err;
      EXPECT_NE(r.err.find("is not a start in seconds"), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(played)) << "nothing was played";
    }
  }
}

}  // namespace
}  // namespace fonora::cli_test
