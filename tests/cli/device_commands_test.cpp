// SPDX-License-Identifier: MIT
// fonora rec and play on the virtual audio backend.
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "cli/CliTestKit.h"

namespace fonora::cli_test {
namespace {

// Each test starts the tool as a process of its own, with a virtual device configured through
// environment variables, and judges it by exit status, messages and the files it leaves. Env
// supplies those variables as text placed before the command, and Duration measures results with
// ffprobe, so the tool's own idea of a length is checked from outside. The fast pace serves tests
// that care about the result alone; the realtime pace serves the one that interrupts a recording.
class DeviceCommands : public CliTest {
 protected:
  // extra comes last because in a shell the later of two assignments to one variable wins. Nothing
  // here is quoted, so a caller passing a path quotes it first.
  std::string Env(const std::string& pace, const std::string& extra = "") {
    return "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=" + pace + " FONORA_VIRTUAL_INPUT=tone:440 " +
           extra;
  }
  // When ffprobe prints no number, atof gives 0, so an absent or unreadable file fails the length
  // checks instead of throwing.
  double Duration(const fs::path& p) {
    return std::atof(
        Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(p.string()))
            .c_str());
  }
};

TEST_F(DeviceCommands, RecordStopsAtTheLimitAndSaysWhatWasWritten) {
  struct Case {
    std::vector<std::string> extra;
    const char* stored;
  } cases[] = {
      {{}, "stored as pcm:44100:16:2"},
      {{"--to", "ima-adpcm:22050:1"}, "stored as ima-adpcm:22050:1"},
      {{"--input", "pcm:8000:16:1", "--to", "gsm"}, "stored as gsm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    const auto out = Path("rec.wav");
    std::vector<std::string> args = {"rec", out.string(), "--seconds", "1.5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const Result r = Run(args, Env("fast"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // the summary goes to stderr
    EXPECT_NE(r.err.find(c.stored), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1.5 s recorded"), std::string::npos) << r.err;
    // The margin allows for codecs that store whole blocks: gsm in a WAVE file holds 320 samples a
    // block, so 12000 samples at 8000 Hz take 37.5 blocks, and 38 blocks play for 1.52 s.
    EXPECT_NEAR(Duration(out), 1.5, 0.1);
    fs::remove(out);
  }
}

// Each loss of sound is one line as it happens, in the take's order, and the summary counts
// them; the take is still the seconds asked.
TEST_F(DeviceCommands, RecordSaysEachLossOfSound) {
  const auto out = Path("rec.wav");
  const Result r = Run({"rec", out.string(), "--seconds", "4", "--input", "pcm:8000:16:1"},
                       Env("fast", "FONORA_VIRTUAL_DROP=120@1000,50@2500,30@9000"));
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t first = r.err.find("rec.wav: Sound lost: 120 ms at 0:01\n");
  const size_t second = r.err.find("rec.wav: Sound lost: 50 ms at 0:02\n");
  EXPECT_NE(first, std::string::npos) << r.err;
  EXPECT_NE(second, std::string::npos) << r.err;
  EXPECT_LT(first, second);
  EXPECT_EQ(r.err.find("at 0:08"), std::string::npos) << "past the take's end: " << r.err;
  EXPECT_NE(r.err.find("4.0 s recorded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", sound lost 2 times (170 ms)"), std::string::npos) << r.err;
  EXPECT_NEAR(Duration(out), 4.0, 0.01);
}

// In a terminal, p pauses rec and p lets it go on; the take holds the seconds asked all the same.
TEST_F(DeviceCommands, RecordPausesOnTheKeyInATerminal) {
  const auto out = Path("rec.wav");
  const auto log = Path("log");
  // script(1) gives rec a terminal; the keys come through it.
  const std::string cmd =
      "(sleep 0.6; printf p; sleep 1; printf p; sleep 1.5) | " + Env("realtime") +
      " script -q -e -c " +
      Quote(Quote(Fonora()) + " rec " + Quote(out.string()) + " --seconds 1.5") + " /dev/null > " +
      Quote(log.string()) + " 2>&1";
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << Slurp(log);
  const std::string said = Slurp(log);
  EXPECT_NE(said.find("rec.wav: p pauses and goes on, Ctrl-C stops"), std::string::npos) << said;
  const size_t paused = said.find("rec.wav: paused; p goes on");
  const size_t again = said.find("rec.wav: recording again");
  EXPECT_NE(paused, std::string::npos) << said;
  EXPECT_NE(again, std::string::npos) << said;
  EXPECT_LT(paused, again);
  EXPECT_NEAR(Duration(out), 1.5, 0.001);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2400))
      << "a second paused, not in the take";
}

// rec --trim-silence keeps the take from its first to its last sound, the pause between two
// sounds included.
TEST_F(DeviceCommands, RecordTrimsTheSilenceAtTheEnds) {
  // 1 s silence, 1 s tone, 0.5 s silence, 1 s tone, 2 s silence: one loop of the input.
  const auto in = Path("speech.wav");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono:d=1 "
                         "-f lavfi -i sine=f=440:r=22050:d=1 -f lavfi -i "
                         "anullsrc=r=22050:cl=mono:d=0.5 -f lavfi -i sine=f=440:r=22050:d=1 "
                         "-f lavfi -i anullsrc=r=22050:cl=mono:d=2 -filter_complex "
                         "'[0][1][2][3][4]concat=n=5:v=0:a=1' -c:a pcm_s16le " +
                         Quote(in.string()))
                            .c_str()),
            0);
  const auto out = Path("rec.wav");
  const Result r =
      Run({"rec", out.string(), "--seconds", "5.5", "--input", "pcm:22050:16:1", "--trim-silence"},
          "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast FONORA_VIRTUAL_INPUT=file:" + in.string());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("2.5 s recorded"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("silence trimmed: 1.0 s at the start, 2.0 s at the end"), std::string::npos)
      << r.err;
  EXPECT_NEAR(Duration(out), 2.5, 0.001);
  EXPECT_EQ(Files(), (std::vector<std::string>{"rec.wav", "speech.wav"}));
}

// The first sample frame of a 16-bit PCM WAVE file above -40 dBFS (327 of 32767); -1: none.
int64_t FirstLoudFrame(const fs::path& File, int Channels) {
  const std::string b = Slurp(File);
  const size_t at = b.find("data");
  if (at == std::string::npos) return -1;
  for (size_t off = at + 8; off + 2 <= b.size(); off += 2) {
    const auto v = int16_t(uint8_t(b[off]) | uint8_t(b[off + 1]) << 8);
    if (std::abs(int(v)) > 327) return int64_t((off - at - 8) / 2 / Channels);
  }
  return -1;
}

// --start-on-sound: rec and db record wait through 1 s of silence, say so, and the take begins
// the pre-roll before the tone; --seconds counts from there. With --trim-silence as well,
// db record trims the pre-roll's silence off again.
TEST_F(DeviceCommands, RecordingsStartOnSoundWithThePreRoll) {
  const auto in = Path("speech.wav");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i anullsrc=r=22050:cl=mono:d=1 "
                         "-f lavfi -i sine=f=440:r=22050:d=2 -f lavfi -i "
                         "anullsrc=r=22050:cl=mono:d=1 -filter_complex "
                         "'[0][1][2]concat=n=3:v=0:a=1' -c:a pcm_s16le " +
                         Quote(in.string()))
                            .c_str()),
            0);
  const std::string env =
      "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast FONORA_VIRTUAL_INPUT=file:" + in.string();
  const auto out = Path("rec.wav");
  Result r = Run({"rec", out.string(), "--seconds", "1", "--input", "pcm:22050:16:1",
                  "--start-on-sound", "--pre-roll", "250"},
                 env);
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t waiting = r.err.find("rec.wav: Waiting for sound… (above -40 dBFS)\n");
  const size_t came = r.err.find("rec.wav: sound came; recording\n");
  EXPECT_NE(waiting, std::string::npos) << r.err;
  EXPECT_NE(came, std::string::npos) << r.err;
  EXPECT_LT(waiting, came);
  EXPECT_NE(r.err.find("1.0 s recorded"), std::string::npos) << r.err;
  EXPECT_NEAR(Duration(out), 1.0, 0.001);
  EXPECT_NEAR(double(FirstLoudFrame(out, 1)), 0.25 * 22050, 1);

  const std::string db = Path("songs.db").string();
  ASSERT_EQ(Run({"db", "create", db}).status, 0);
  ASSERT_EQ(Run({"db", "add", db, "--name", "first"}).status, 0);
  struct Case {
    std::vector<std::string> extra;
    double seconds;
    const char* said;
  } cases[] = {{{}, 1.0, "1.0 s stored"}, {{"--trim-silence"}, 0.7, "0.7 s stored"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<std::string> args = {"db", "record", db, "1", "--seconds", "1", "--start-on-sound"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    r = Run(args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Waiting for sound… (above -40 dBFS)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    ASSERT_EQ(Run({"db", "export", db, "1", out.string(), "-y"}).status, 0);
    EXPECT_NEAR(Duration(out), c.seconds, 0.001);
  }
}

// A take that never heard sound: rec writes no file, db record leaves the record as it was.
TEST_F(DeviceCommands, NoSoundBeforeTheStopStoresNothing) {
  const std::string db = Path("songs.db").string();
  ASSERT_EQ(Run({"db", "create", db}).status, 0);
  ASSERT_EQ(Run({"db", "add", db, "--name", "first"}).status, 0);
  ASSERT_EQ(Run({"db", "record", db, "1", "--seconds", "0.5", "-q"}, Env("fast")).status, 0);
  const auto log = Path("log");
  for (const std::string what : {"rec", "db record"}) {
    SCOPED_TRACE(what);
    const std::string args = what == "rec" ? " rec " + Quote(Path("rec.wav").string())
                                           : " db record " + Quote(db) + " 1";
    const std::string cmd =
        "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=realtime "
        "FONORA_VIRTUAL_INPUT=silence " +
        Quote(Fonora()) + args + " --start-on-sound=-30 >" + Quote(log.string()) +
        " 2>&1 & echo $!";
    const int pid = std::atoi(Shell(cmd).c_str());
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(
        WaitUntil([&] { return Slurp(log).find("Waiting for sound") != std::string::npos; }));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }));
    EXPECT_NE(Slurp(log).find("no sound came above -30 dBFS; nothing was "), std::string::npos)
        << Slurp(log);
  }
  EXPECT_FALSE(fs::exists(Path("rec.wav")));
  const Result info = Run({"db", "info", db, "1", "--json"});
  EXPECT_NE(info.out.find("\"duration_ms\": 500"), std::string::npos) << info.out;
}

TEST_F(DeviceCommands, CtrlCFinishesTheRecording) {
  const auto out = Path("rec.wav");
  const std::string cmd = Env("realtime") + " " + Quote(Fonora()) + " rec " + Quote(out.string()) +
                          " --to alaw:8000:1 >" + Quote(Path("stdout").string()) +
                          " 2>&1 & echo $!";
  const int pid = std::atoi(Shell(cmd).c_str());
  ASSERT_GT(pid, 0);
  // Some sound has reached the temporary file (past its header) before the stop.
  auto grown = [&] {
    for (const auto& f : Files())
      if (f.find(".part-") != std::string::npos && fs::file_size(Path(f)) > 4000) return true;
    return false;
  };
  ASSERT_TRUE(WaitUntil(grown));
  kill(pid, SIGINT);
  ASSERT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }));
  ASSERT_TRUE(fs::exists(out));
  EXPECT_GT(Duration(out), 0.4);
  EXPECT_NE(Slurp(Path("stdout")).find("stored as alaw:8000:1"), std::string::npos);
  EXPECT_EQ(Files(), (std::vector<std::string>{"rec.wav", "stdout"}));
}

TEST_F(DeviceCommands, PlayDeliversTheDecodedSound) {
  const auto in = MakeInput("in.wav", 1.0);
  ASSERT_EQ(Run({"convert", in.string(), Path("coded.wav").string(), "--to", "ms-adpcm"}).status,
            0);
  const auto played = Path("played.wav");
  const Result r = Run({"play", Path("coded.wav").string()},
                       Env("fast", "FONORA_VIRTUAL_OUTPUT=file:" + Quote(played.string())));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("played 1.0 s of ms-adpcm:44100:2"), std::string::npos) << r.err;
  EXPECT_NEAR(Duration(played), 1.0, 0.05);
}

TEST_F(DeviceCommands, DeviceErrorsAreOneLine) {
  const auto in = MakeInput("in.wav", 0.2);
  struct Case {
    std::vector<std::string> args;
    const char* says;
    std::string env = "";
  } cases[] = {
      {{"rec", Path("r.wav").string(), "--device", "7"}, "input devices are numbered"},
      {{"rec", Path("r.wav").string(), "--device", "microphone"},
       "--device \"microphone\": no input device is named \"microphone\" (input devices: "
       "\"Virtual input (tone:440)\")"},
      {{"rec", Path("r.wav").string(), "--input", "ima-adpcm:22050:1"}, "complete PCM format"},
      {{"rec", Path("r.wav").string(), "--input", "pcm:44100"}, "complete PCM format"},
      {{"rec", Path("r.wav").string(), "--to", "ima-adpcm:22050:9"}, "no conversion"},
      {{"play", in.string(), "--device", "3"}, "output devices are numbered"},
      {{"play", Path("none.wav").string()}, "none.wav"},
      // Found before the device starts, not after the whole recording.
      {{"rec", Path(".").string(), "--seconds", "30"}, "is a directory"},
      // The device service's detail beside the device thread's own message.
      {{"rec", Path("r.wav").string()},
       "StartRecording: WaveInOpen() failed! (FONORA_VIRTUAL_INPUT: cannot open /nonexistent.wav",
       "FONORA_VIRTUAL_INPUT=file:/nonexistent.wav"},
      {{"play", in.string()},
       "Play: WaveOutOpen() failed! (FONORA_VIRTUAL_PACE is \"slow\"; it must be realtime or fast)",
       "FONORA_VIRTUAL_PACE=slow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    const Result r = Run(c.args, Env("fast") + " " + c.env);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind("fonora " + c.args[0] + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"in.wav"});
  }
}

// --seconds N stores exactly N seconds of frames, also where the byte rate per millisecond is
// not whole; -1 opens the default device, and a device is also named by (a part of) its name.
TEST_F(DeviceCommands, RecordStoresExactlyTheSecondsAsked) {
  struct Case {
    const char* input;
    const char* seconds;
    uintmax_t dataBytes;
    const char* device;
  } cases[] = {
      {"pcm:44100:16:2", "1", 176400, "-1"},
      {"pcm:22050:16:1", "2", 88200, "TONE:440"},
      {"pcm:88200:24:2", "0.5", 264600, "Virtual input (tone:440)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto out = Path("rec.wav");
    const Result r =
        Run({"rec", out.string(), "--seconds", c.seconds, "--input", c.input, "--device", c.device},
            Env("fast"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The 44-byte header and the 36-byte "JUNK" chunk kept for a long file's "ds64" chunk.
    EXPECT_EQ(fs::file_size(out), 44 + 36 + c.dataBytes);
    fs::remove(out);
  }
}

// A block the decoder refuses in the middle of the file: an error, not a normal end.
TEST_F(DeviceCommands, PlayReportsADamagedBlock) {
  const auto in = MakeInput("in.wav", 3.0);
  const auto coded = Path("coded.wav");
  ASSERT_EQ(Run({"convert", in.string(), coded.string(), "--to", "ms-adpcm"}).status, 0);
  std::string bytes = Slurp(coded);
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  // The format record's BlockAlign, 12 bytes into it.
  const size_t record = bytes.find("fmt ") + 8;
  const size_t blockAlign = uint8_t(bytes[record + 12]) | uint8_t(bytes[record + 13]) << 8;
  const size_t blocks = (bytes.size() - data - 8) / blockAlign;
  // The block predictors (one byte per channel) accept 0 to 6.
  const size_t damaged = data + 8 + blocks / 2 * blockAlign;
  bytes[damaged] = bytes[damaged + 1] = char(0x7F);
  std::ofstream(coded, std::ios::binary | std::ios::trunc) << bytes;
  const Result r = Run({"play", coded.string()}, Env("fast"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out.find("played"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("Stream read error"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace fonora::cli_test
