// SPDX-License-Identifier: MIT
// fonora convert as a user runs it: outputs that ffmpeg and sox read, one-line errors, and no
// half-written files.
#include <signal.h>

#include "cli/CliTestKit.h"

namespace fonora::cli_test {
namespace {

class ConvertCommand : public CliTest {};

TEST_F(ConvertCommand, OutputsReadBackInFfmpegAndSox) {
  const auto in = MakeInput("in.wav", 2.0);
  struct Case {
    const char* to;
    const char* codec;  // as ffprobe names it
    const char* rate;
    const char* channels;
    bool sox;  // sox reads this format from WAVE
  } cases[] = {
      {"ima-adpcm:22050:1", "adpcm_ima_wav", "22050", "1", true},
      {"ima-adpcm", "adpcm_ima_wav", "44100", "2", true},
      {"ms-adpcm:22050:2", "adpcm_ms", "22050", "2", true},
      {"gsm", "gsm_ms", "8000", "1", true},
      {"alaw:8000:1", "pcm_alaw", "8000", "1", true},
      {"ulaw:16000", "pcm_mulaw", "16000", "2", true},
      {"mp3:44100:2:128", "mp3", "44100", "2", false},
      {"pcm:22050:8:1", "pcm_u8", "22050", "1", true},
      {"pcm", "pcm_s16le", "44100", "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const auto out = Path("out.wav");
    const Result r = Run({"convert", in.string(), out.string(), "--to", c.to});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary on stderr, stdout left clean.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
    const std::string probe = Shell(
        "ffprobe -v error -show_entries stream=codec_name,sample_rate,channels "
        "-show_entries format=duration -of csv=p=0 " +
        Quote(out.string()));
    EXPECT_NE(probe.find(std::string(c.codec) + "," + c.rate + "," + c.channels), std::string::npos)
        << probe;
    // The last line is the duration.
    const std::string last = probe.substr(probe.find_last_of('\n', probe.size() - 2) + 1);
    EXPECT_NEAR(std::atof(last.c_str()), 2.0, 0.1) << probe;
    if (c.sox) {
      const std::string d = Shell("sox --i -D " + Quote(out.string()) + " 2>/dev/null");
      EXPECT_NEAR(std::atof(d.c_str()), 2.0, 0.1) << "sox: " << d;
    }
    fs::remove(out);
  }
}

TEST_F(ConvertCommand, ThreadedAndRealtimeGiveTheSameFile) {
  const auto in = MakeInput("in.wav", 3.0);
  ASSERT_EQ(
      Run({"convert", in.string(), Path("a.wav").string(), "--to", "ima-adpcm:22050:1"}).status, 0);
  const Result r = Run({"convert", in.string(), Path("b.wav").string(), "--to", "ima-adpcm:22050:1",
                        "--threaded", "250", "--realtime"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Slurp(Path("a.wav")), Slurp(Path("b.wav")));
}

TEST_F(ConvertCommand, ProgressOnlyOnATerminal) {
  const auto in = MakeInput("in.wav", 2.0);
  // script(1) gives the command a terminal of its own.
  const std::string cmd = Quote(Fonora()) + " convert " + Quote(in.string()) + " " +
                          Quote(Path("tty.wav").string()) + " --to ima-adpcm:22050:1";
  const std::string tty = Shell("script -qec " + Quote(cmd) + " /dev/null");
  EXPECT_NE(tty.find("\rconverting ["), std::string::npos) << tty;
  EXPECT_NE(tty.find("%"), std::string::npos) << tty;
  EXPECT_NE(tty.find("tty.wav: ima-adpcm:22050:1"), std::string::npos) << tty;
  // Off a terminal: the summary line alone (checked for every target above as well).
  const Result r = Run({"convert", in.string(), Path("file.wav").string(), "--to", "gsm"});
  EXPECT_EQ(r.err.find("converting"), std::string::npos) << r.err;
}

TEST_F(ConvertCommand, ErrorsAreOneLineAndLeaveNothingBehind) {
  const auto in = MakeInput("in.wav", 0.5);
  {
    std::ofstream junk(Path("junk.wav"));
    junk << "not a wave file";
  }
  {
    std::ofstream old(Path("old.wav"));
    old << "previous contents";
  }
  // A FLAC record over data that holds no FLAC frame.
  ASSERT_EQ(Run({"convert", in.string(), Path("flac.wav").string(), "--to", "flac"}).status, 0);
  {
    std::string file = Slurp(Path("flac.wav"));
    for (size_t i = file.find("data") + 8; i < file.size(); ++i) file[i] = char((i * 7919) >> 3);
    std::ofstream(Path("garbage.wav"), std::ios::binary) << file;
    fs::remove(Path("flac.wav"));
  }
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"convert", Path("missing.wav").string(), Path("old.wav").string(), "--to", "gsm"},
       "missing.wav"},
      {{"convert", Path("junk.wav").string(), Path("old.wav").string(), "--to", "gsm"},
       "not a readable WAVE file"},
      {{"convert", in.string(), Path("old.wav").string(), "--to", "vorbis"}, "unknown format"},
      {{"convert", in.string(), Path("old.wav").string(), "--to", "pcm:44100:16:2:1"},
       "too many fields"},
      {{"convert", in.string(), Path("old.wav").string(), "--to", "mp3:44100:2:100"}, "offers"},
      {{"convert", in.string(), Path("old.wav").string(), "--to", "ima-adpcm:22050:9"},
       "no conversion"},
      {{"convert", in.string(), Path("nodir/out.wav").string(), "--to", "gsm"}, "nodir"},
      {{"convert", Path("garbage.wav").string(), Path("old.wav").string(), "--to", "pcm"},
       "garbage.wav: reading or decoding failed"},
  };
  const auto before = Files();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("-y");  // replacing is allowed: the error alone must keep old.wav
    const Result r = Run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("fonora convert: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Files(), before) << "no output and no temporary file";
    EXPECT_EQ(Slurp(Path("old.wav")), "previous contents");
  }
}

TEST_F(ConvertCommand, InterruptedConversionLeavesNoOutput) {
  // Long enough that the signal arrives while the conversion runs.
  const auto in = MakeInput("in.wav", 120.0);
  const auto out = Path("out.wav");
  const std::string cmd = Quote(Fonora()) + " convert " + Quote(in.string()) + " " +
                          Quote(out.string()) +
                          " --to mp3:44100:2:128 >/dev/null 2>/dev/null & echo $!";
  const int pid = std::atoi(Shell(cmd).c_str());
  ASSERT_GT(pid, 0);
  // The temporary file appears once the chains are built.
  auto partial = [&] {
    for (const auto& f : Files())
      if (f.find(".part-") != std::string::npos) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(partial));
  kill(pid, SIGINT);
  ASSERT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }));
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(partial());
}

}  // namespace
}  // namespace fonora::cli_test

namespace fonora::cli_test {
namespace {

// Six channels (as ffmpeg writes them, in the extensible record) keep their channels unless
// the target asks for others, FLAC holds them losslessly, and a refusal names the source as it
// is.
TEST_F(ConvertCommand, SixChannelsKeepTheirChannels) {
  const std::string six = Path("six.wav").string();
  ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ac 6 -ar 48000 "
                  "-c:a pcm_s24le " +
                  Quote(six) + "; echo $?"),
            "0\n");
  struct Case {
    const char* to;
    const char* probe;  // codec and channels as ffprobe gives them
  } cases[] = {
      {"flac:48000:24:6", "flac,6"},
      {"flac", "flac,6"},
      {"flac:48000:24:2", "flac,2"},
      {"pcm:48000:24:6", "pcm_s24le,6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    const std::string out = Path("out.wav").string();
    const Result r = Run({"convert", six, out, "--to", c.to, "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Shell("ffprobe -v error -show_entries stream=codec_name,channels -of csv=p=0 " +
                    Quote(out)),
              std::string(c.probe) + "\n");
    if (std::string(c.probe).find(",6") != std::string::npos) {
      // Every sample as it was.
      EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(six) + " -f s24le - | md5sum"),
                Shell("ffmpeg -v error -i " + Quote(out) + " -f s24le - | md5sum"));
    }
  }
  const Result refused = Run({"convert", six, Path("x.wav").string(), "--to", "mp3:48000:6"});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("no conversion from pcm:48000:24:6 to \"mp3:48000:6\""),
            std::string::npos)
      << refused.err;
}

}  // namespace
}  // namespace fonora::cli_test

namespace fonora::cli_test {
namespace {

// FLAC in every form ffmpeg writes inside WAVE (the plain FLAC record up to 48 kHz and 16 bits
// in mono and stereo, the extensible record with the FLAC sub-format beyond that) decodes to
// what ffmpeg itself decodes, sample for sample, and info tells its length.
TEST_F(ConvertCommand, FlacInEveryFormFfmpegWritesDecodes) {
  struct Case {
    int rate, channels;
    const char* sampleFormat;
  } cases[] = {
      {8000, 1, "s16"},  {22050, 2, "s16"}, {44100, 2, "s32"},
      {48000, 6, "s32"}, {96000, 2, "s16"}, {32000, 8, "s16"},
  };
  for (const Case& c : cases) {
    const std::string name =
        std::to_string(c.rate) + "/" + std::to_string(c.channels) + "/" + c.sampleFormat;
    SCOPED_TRACE(name);
    const std::string in = Path("ff.wav").string(), out = Path("out.wav").string();
    ASSERT_EQ(Shell("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -ar " +
                    std::to_string(c.rate) + " -ac " + std::to_string(c.channels) +
                    " -c:a flac -sample_fmt " + c.sampleFormat + " " + Quote(in) + "; echo $?"),
              "0\n");
    const Result r = Run({"convert", in, out, "--to", "pcm", "-y"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Shell("ffmpeg -v error -i " + Quote(in) + " -f s32le - | md5sum"),
              Shell("ffmpeg -v error -i " + Quote(out) + " -f s32le - | md5sum"));
    const Result info = Run({"info", in, "--json"});
    EXPECT_NE(info.out.find("\"duration_ms\": 1000"), std::string::npos) << info.out;
  }
}

}  // namespace
}  // namespace fonora::cli_test
