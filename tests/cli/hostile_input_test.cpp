// SPDX-License-Identifier: MIT
// The file commands under hostile and everyday input: outputs that would destroy a file,
// inputs that never end or are too large, damaged headers, and the habits every command shares
// (one message style, exit statuses, stderr for summaries, -q, JSON shapes).
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "CliTestKit.h"
#include "riff/RiffTestKit.h"

namespace fonora::cli_test {
namespace {

using test::RiffBytes;

// The tests share one pattern: build input files in the test's own folder, run the tool on them
// through Run, then compare its exit status, its two output streams and the files left behind. The
// helpers here make WAVE files from raw chunks, so that headers can be given values an encoder
// would not write.
class HostileInput : public CliTest {
 protected:
  // The stream closes when the method returns, so all the bytes have left its buffer before a
  // caller hands the path to the tool. A file already there under that name is replaced.
  fs::path Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path p = Path(name);
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p;
  }
  // A small PCM file: 8000 Hz 8-bit mono, Bytes of sound.
  fs::path SmallWave(const std::string& name, size_t Bytes = 8000) {
    // At 8000 frames a second and one byte per frame, the default 8000 bytes are exactly one
    // second; the checks for "1000 ms" on such files rest on that.
    return Write(name, RiffBytes::Riff(RiffBytes()
                                           .Chunk("fmt ", test::PcmRecord(1, 8000, 8))
                                           .Chunk("data", test::Ramp(Bytes))
                                           .b)
                           .b);
  }
  // Checks the message style the commands share: exactly one line, beginning with Prefix and
  // holding Says somewhere. These are EXPECT checks, so a mismatch does not end the calling test.
  static void ExpectOneLine(const Result& r, const std::string& Prefix, const std::string& Says) {
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // "starts with" test.
    EXPECT_EQ(r.err.rfind(Prefix, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(Says), std::string::npos) << r.err;
  }
};

// Every case runs the same conversion and differs only in the output path: the input under another
// name, a file that exists, or a folder. A refusal must leave the folder listing and the contents
// as they were.
TEST_F(HostileInput, OutputsThatWouldDestroyAFileAreRefused) {
  const auto in = SmallWave("in.wav");
  // The contents are kept because a listing of names would not show an input that had been emptied
  // or rewritten in place.
  const std::string original = Slurp(in);
  fs::create_symlink("in.wav", Path("link-to-in.wav"));
  // A hard link is a full name of its own with no target to follow, so resolving paths cannot show
  // that it is the input; only the identity of the file itself can.
  fs::create_hard_link(in, Path("hard-in.wav"));
  fs::create_directories(Path("sub"));
  {
    // The inner block closes the stream, so the text is on disk before the first run.
    std::ofstream old(Path("old.wav"));
    old << "previous contents";
  }
  struct Case {
    std::string out;
    const char* says;
  } cases[] = {
      {in.string(), "is the input file"},
      {Path("sub/../in.wav").string(), "is the input file"},
      {Path("link-to-in.wav").string(), "is the input file"},
      {Path("hard-in.wav").string(), "is the input file"},
      {Path("old.wav").string(), "already exists; add -y (--overwrite)"},
      {Path("sub").string(), "is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    // Listed anew for each case, so a temporary file left by a refused run is caught in the case
    // that left it.
    const auto before = Files();
    const Result r = Run({"convert", in.string(), c.out, "--to", "ulaw"});
    EXPECT_EQ(r.status, 1);
    ExpectOneLine(r, "fonora convert: ", c.says);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Slurp(in), original);
    EXPECT_EQ(Slurp(Path("old.wav")), "previous contents");
  }
  // Even with -y, the input is never the output.
  const Result r =
      Run({"convert", in.string(), Path("link-to-in.wav").string(), "--to", "ulaw", "-y"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(Slurp(in), original);
}

// Writing through a link has two sides: the link must stay a link, and the file it names must get
// the new contents while keeping its own mode.
TEST_F(HostileInput, ReplacingKeepsPermissionsAndWritesThroughLinks) {
  const auto in = SmallWave("in.wav");
  {
    std::ofstream old(Path("target.wav"));
    old << "previous contents";
  }
  // Mode 0640 differs from the 0644 a new file gets under the common umask of 022, so a
  // replacement made with default permissions would be noticed.
  fs::permissions(Path("target.wav"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  fs::create_symlink("target.wav", Path("link.wav"));
  const Result r =
      Run({"convert", in.string(), Path("link.wav").string(), "--to", "ulaw", "--overwrite"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(Path("link.wav")));
  EXPECT_EQ(fs::read_symlink(Path("link.wav")), "target.wav");
  EXPECT_EQ(Slurp(Path("target.wav")).substr(0, 4), "RIFF");
  // The mask leaves the nine read, write and execute bits, so only those are compared.
  EXPECT_EQ(fs::status(Path("target.wav")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A dangling link names the file to create.
  fs::create_symlink("made.wav", Path("dangling.wav"));
  // No -y is needed here: the link exists but the file it names does not, so nothing would be
  // overwritten.
  ASSERT_EQ(Run({"convert", in.string(), Path("dangling.wav").string(), "--to", "ulaw"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(Path("dangling.wav")));
  EXPECT_EQ(Slurp(Path("made.wav")).substr(0, 4), "RIFF");
}

TEST_F(HostileInput, DevicesAreWrittenIntoNotReplaced) {
  const auto in = SmallWave("in.wav");
  struct stat before {};
  // The state before the run is the reference for the device number. Finishing a temporary file
  // and renaming it over the output path would turn /dev/null into a regular file, which the two
  // checks after the run would show.
  ASSERT_EQ(stat("/dev/null", &before), 0);
  const Result ok = Run({"convert", in.string(), "/dev/null", "--to", "ulaw"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  struct stat after {};
  ASSERT_EQ(stat("/dev/null", &after), 0);
  EXPECT_TRUE(S_ISCHR(after.st_mode));
  EXPECT_EQ(after.st_rdev, before.st_rdev);
  // A device that refuses the bytes: the system's reason, not just "failed".
  const Result full = Run({"convert", in.string(), "/dev/full", "--to", "ulaw"});
  EXPECT_EQ(full.status, 1);
  // Every write to /dev/full fails with ENOSPC, and this is the system's text for that error.
  ExpectOneLine(full, "fonora convert: ", "No space left on device");
  struct stat dev {};
  ASSERT_EQ(stat("/dev/full", &dev), 0);
  EXPECT_TRUE(S_ISCHR(dev.st_mode));

  // A pipe stays a pipe and receives the whole, finished file.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // The reader has to be started first and in the background, since opening a pipe for writing
  // blocks until something opens it for reading.
  Shell("cat " + Quote(Path("pipe").string()) + " > " + Quote(Path("got.wav").string()) +
        " 2>/dev/null & echo");
  const Result piped = Run({"convert", in.string(), Path("pipe").string(), "--to", "ulaw"});
  EXPECT_EQ(piped.status, 0) << piped.err;
  struct stat fifo {};
  ASSERT_EQ(stat(Path("pipe").c_str(), &fifo), 0);
  EXPECT_TRUE(S_ISFIFO(fifo.st_mode));
  // The tool can exit while cat is still copying the last bytes, so the copy is polled until info
  // accepts it instead of being read at once.
  ASSERT_TRUE(WaitUntil([&] { return Run({"info", Path("got.wav").string()}).status == 0; }));
  EXPECT_NE(Run({"info", Path("got.wav").string()}).out.find("duration:        1000 ms"),
            std::string::npos);
}

TEST_F(HostileInput, EveryStopSignalRemovesTheTemporaryFile) {
  // The signal has to arrive while the conversion is still running. With a short input the
  // temporary file could come and go between two polls, and the wait for it would fail.
  const auto in = MakeInput("in.wav", 120.0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // The name is the same in each round. An output left by one signal would also make the next
    // conversion refuse to start, as -y is not given.
    const auto out = Path("out.wav");
    const std::string cmd = Quote(Fonora()) + " convert " + Quote(in.string()) + " " +
                            Quote(out.string()) +
                            " --to mp3:44100:2:128 >/dev/null 2>/dev/null & echo $!";
    // The shell prints the process number of the background job, which is the tool itself, and
    // then ends.
    const int pid = std::atoi(Shell(cmd).c_str());
    // atoi gives 0 when no number was printed, and kill with 0 would signal the test's own process
    // group, so the test must stop here in that case.
    ASSERT_GT(pid, 0);
    auto partial = [&] {
      for (const auto& f : Files())
        if (f.find(".part-") != std::string::npos) return true;
      return false;
    };
    ASSERT_TRUE(WaitUntil(partial));
    kill(pid, sig);
    // Signal 0 delivers nothing and only asks whether the process exists. The tool was started by
    // a shell and is not a child of this process, so waitpid could not be used for it.
    ASSERT_TRUE(WaitUntil([&] { return kill(pid, 0) != 0; }));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(partial());
  }
}

TEST_F(HostileInput, InputsWithoutAnEndOrTooLargeAreRefused) {
  // Nothing ever writes to this pipe. An ordinary open for reading would block on it, so a tool
  // that did not look at the kind of file first would hang here.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // A sparse file just over 2 GiB, holding a valid header.
  const auto big = SmallWave("big.wav");
  // The size becomes 2147483648 + 100 bytes; the 64-bit cast is needed because that shift does not
  // fit in an int. The header still speaks of 8000 bytes of sound, so the refusal has to come from
  // the file's real size.
  ASSERT_EQ(truncate(big.c_str(), (int64_t(1) << 31) + 100), 0);
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"info", "/dev/zero"}, "a seekable file is needed"},
      {{"info", Path("pipe").string()}, "a seekable file is needed"},
      {{"convert", "/dev/zero", Path("o.wav").string(), "--to", "gsm"},
       "a seekable file is needed"},
      {{"convert", big.string(), Path("o.wav").string(), "--to", "gsm"},
       "too large: files over 2 GiB"},
      {{"play", big.string()}, "too large: files over 2 GiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const Result r = Run(c.args, "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast");
    EXPECT_EQ(r.status, 1);
    ExpectOneLine(r, "fonora " + c.args[0] + ": ", c.says);
    EXPECT_FALSE(fs::exists(Path("o.wav")));
  }
  // info describes the large file from its header, as it does a long file rec writes.
  const Result r = Run({"info", big.string()});
  // The same file that convert and play refuse is accepted here, with the loudness left out
  // because measuring it would mean decoding the sound.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("loudness:        not measured (a file over 2 GiB is not decoded)"),
            std::string::npos)
      << r.out;
}

TEST_F(HostileInput, DamagedHeadersAreReportedAlikeEverywhere) {
  // Sizes that claim more than the file holds: 80 bytes of sound at 8000 bytes a second.
  const auto cut = Write("cut.wav", RiffBytes::Riff(RiffBytes()
                                                        .Chunk("fmt ", test::PcmRecord(1, 8000, 8))
                                                        .Id("data")
                                                        .U32(100000000)
                                                        .Raw(test::Ramp(8000))
                                                        .b,
                                                    "WAVE", 0x7FFFFFF0)
                                        .b);
  const Result info = Run({"info", "--json", cut.string()});
  ASSERT_EQ(info.status, 0) << info.err;
  const auto j = nlohmann::json::parse(info.out);
  // The length follows the bytes present: 8000 bytes at 8000 bytes a second are 1000 ms. The size
  // claimed by the data chunk, 100000000, would give 12500 seconds.
  EXPECT_EQ(j[0]["duration_ms"], 1000);
  EXPECT_TRUE(j[0]["fact_samples"].is_null()) << "no fact chunk in the file";
  const Result conv = Run({"convert", cut.string(), Path("o.wav").string(), "--to", "ulaw"});
  ASSERT_EQ(conv.status, 0) << conv.err;
  EXPECT_NE(conv.err.find(", 1.0 s,"), std::string::npos) << conv.err;
  const Result play = Run({"play", cut.string()}, "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast");
  ASSERT_EQ(play.status, 0) << play.err;
  EXPECT_NE(play.err.find("played 1.0 s"), std::string::npos) << play.err;

  // Formats that describe no sound.
  struct Case {
    const char* name;
    // The record's fields in order are format tag, channels, sample rate, average bytes per
    // second, block alignment and bits per sample. Each case spoils one of them and keeps the
    // others plausible, so the message must name that one.
    std::vector<uint8_t> fmt;
    const char* says;
  } cases[] = {
      {"zero_channels.wav", RiffBytes().U16(1).U16(0).U32(8000).U32(8000).U16(1).U16(8).b,
       "invalid format: 0 channels"},
      {"huge_rate.wav", RiffBytes().U16(1).U16(1).U32(0xFFFFFFFF).U32(8000).U16(1).U16(8).b,
       "invalid format: a sample rate of 4294967295 Hz"},
      {"zero_align.wav", RiffBytes().U16(1).U16(1).U32(8000).U32(8000).U16(0).U16(8).b,
       "invalid format: a block alignment of 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f =
        Write(c.name,
              RiffBytes::Riff(RiffBytes().Chunk("fmt ", c.fmt).Chunk("data", test::Ramp(100)).b).b);
    for (const char* command : {"info", "convert"}) {
      // The command is a plain char pointer, so one side is made a std::string; comparing two
      // pointers would compare addresses, not text.
      const Result r = command == std::string("info")
                           ? Run({"info", f.string()})
                           : Run({"convert", f.string(), Path("o.wav").string(), "--to", "gsm"});
      EXPECT_EQ(r.status, 1);
      ExpectOneLine(r, std::string("fonora ") + command + ": ", c.says);
      // A refused file leaves stdout empty, so info does not print part of a description before it
      // fails.
      EXPECT_EQ(r.out, "");
    }
  }
}

// Status 2 marks a command line that cannot be understood, apart from the 1 used when a valid
// command fails. The prefix names the command as far as it was recognised: "fonora db list: " for
// a nested one, plain "fonora: " when the command itself is unknown.
TEST_F(HostileInput, UsageErrorsAreOneLineWithStatusTwo) {
  const auto in = SmallWave("in.wav");
  struct Case {
    std::vector<std::string> args;
    const char* prefix;
    const char* says;
  } cases[] = {
      {{"convert", in.string()}, "fonora convert: ", "out is required"},
      {{"convert", in.string(), Path("o.wav").string(), "--to", "vorbis"},
       "fonora convert: ",
       "--to: unknown format"},
      {{"info", "--frobnicate", in.string()}, "fonora info: ", "--frobnicate"},
      {{"db", "list"}, "fonora db list: ", "DATABASE is required"},
      {{"frobnicate"}, "fonora: ", "frobnicate"},
      // Outside input is quoted at a readable length.
      {{"convert", in.string(), Path("o.wav").string(), "--to", std::string(100000, 'x')},
       "fonora convert: ",
       "unknown format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Result r = Run(c.args);
    EXPECT_EQ(r.status, 2);
    ExpectOneLine(r, c.prefix, c.says);
    // The last case passes 100000 characters as a format, so the message stays below this limit
    // only if the quoted text is shortened.
    EXPECT_LT(r.err.size(), 400u);
    EXPECT_EQ(r.out, "");
  }
  // No command at all: the help, on stderr.
  const Result bare = Run({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_NE(bare.err.find("Subcommands:"), std::string::npos) << bare.err;
}

// A database server explains a failure in several lines: each is shown on a line of its own,
// the later ones indented under the first, and outside input quoted in them (here a socket
// folder with a terminal escape) never reaches the terminal as a control character.
TEST_F(HostileInput, MessagesOfSeveralLinesShowEachLineWithoutControlCharacters) {
  // The hex escape ends at the bracket, so the text holds the single byte 0x1B followed by "[2J",
  // the terminal sequence that clears the screen.
  const Result r = Run({"db", "list", "host=/nonexistent\x1b[2J port=5432 dbname=songs"});
  EXPECT_EQ(r.status, 1);
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // With a single line the loop below would check nothing and the test would pass without having
  // seen an indented line, so two are required.
  ASSERT_GE(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind("fonora db list: ", 0), 0u) << r.err;
  for (size_t i = 1; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("  ", 0), 0u) << r.err;
    // More than the two spaces of indentation: an empty line in the server's text must not show up
    // as a blank one.
    EXPECT_GT(lines[i].size(), 2u) << r.err;
  }
  EXPECT_FALSE(std::any_of(r.err.begin(), r.err.end(), [](char c) {
    // Where char is signed, the bytes of a non-ASCII character are negative and would count as
    // below 0x20 without this cast.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\n') || u == 0x7f;
  })) << r.err;
  EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
  // The line breaks of the message itself must act as breaks; an escaped newline would mean the
  // whole message had been treated as one quoted text.
  EXPECT_EQ(r.err.find("\\x0a"), std::string::npos) << r.err;
}

TEST_F(HostileInput, SummariesGoToStderrAndQuietSilencesThem) {
  const auto in = SmallWave("in.wav");
  const Result loud = Run({"convert", in.string(), Path("a.wav").string(), "--to", "ulaw"});
  ASSERT_EQ(loud.status, 0) << loud.err;
  EXPECT_EQ(loud.out, "");
  EXPECT_NE(loud.err.find("a.wav: ulaw"), std::string::npos) << loud.err;
  // The switch is tried before the command, at the end in its long form, and right after the
  // command. Each conversion has its own output name, because without -y an existing file would be
  // refused.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"-q", "convert", in.string(), Path("b.wav").string(), "--to", "ulaw"},
           {"convert", in.string(), Path("c.wav").string(), "--to", "ulaw", "--quiet"},
           {"play", "-q", in.string()}}) {
    SCOPED_TRACE(args[1]);
    const Result r = Run(args, "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(HostileInput, JsonIsSnakeCaseAndInfoAlwaysAnArray) {
  const auto in = SmallWave("in.wav");
  const Result one = Run({"info", "--json", in.string()});
  ASSERT_EQ(one.status, 0) << one.err;
  const auto j = nlohmann::json::parse(one.out);
  ASSERT_TRUE(j.is_array());
  EXPECT_EQ(j.size(), 1u);
  const Result none = Run({"info", "--json", Path("missing.wav").string()});
  EXPECT_EQ(none.status, 1);
  // Even when no file could be read, stdout holds a valid, empty array, so a script can parse it
  // before looking at the status.
  EXPECT_EQ(nlohmann::json::parse(none.out), nlohmann::json::array());

  const Result codecs = Run({"codecs", "--json", "--formats"});
  ASSERT_EQ(codecs.status, 0);
  // Every key, at every depth, in snake_case.
  std::function<void(const nlohmann::json&)> check = [&](const nlohmann::json& v) {
    // The function calls itself for every value of an object and every element of an array, and
    // ends at plain values. It is held in a std::function because a lambda declared with auto
    // could not name itself.
    if (v.is_object())
      for (auto& [k, x] : v.items()) {
        // An upper-case letter is what gives a camelCase key away. The cast keeps isupper within
        // its defined range for negative chars.
        for (char ch : k) EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch))) << k;
        check(x);
      }
    if (v.is_array())
      for (auto& x : v) check(x);
  };
  check(nlohmann::json::parse(codecs.out));
}

TEST_F(HostileInput, DbListJsonKeepsColumnsAndTypes) {
  // A table another tool made: an untyped column holding a number, an empty blob and NULL.
  const std::string db = Path("t.db").string();
  {
    std::ofstream sql(Path("make.sql"));
    // SQLite stores values by column affinity: 42 stays a number in the untyped column, 'text'
    // cannot become an integer and stays text in N, and x'' is a blob of length 0, which is
    // distinct from NULL.
    sql << "create table db (Name varchar(100), Voice, N integer, R real);\n"
           "insert into db values ('a', 42, 7, 1.5);\n"
           "insert into db values ('b', x'', 'text', NULL);\n"
           "insert into db values ('c', NULL, 3, 2);\n";
  }
  ASSERT_EQ(
      std::system(("sqlite3 " + Quote(db) + " < " + Quote(Path("make.sql").string())).c_str()), 0);
  const Result r = Run({"db", "list", db, "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // ordered_json keeps the members in the order they were printed; the plain json type sorts them
  // by name, and the order check below would then say nothing about the tool.
  const auto j = nlohmann::ordered_json::parse(r.out);
  ASSERT_EQ(j.size(), 3u);
  std::vector<std::string> keys;
  for (auto& [k, v] : j[0].items()) keys.push_back(k);
  const std::vector<std::string> columns = {"Name", "Voice", "N", "R"};
  // Looks for the four columns as one unbroken run, so members before or after them are allowed
  // but none in between, and no other order.
  EXPECT_TRUE(std::search(keys.begin(), keys.end(), columns.begin(), columns.end()) != keys.end())
      << j[0].dump();
  EXPECT_EQ(j[0]["N"], 7);
  EXPECT_EQ(j[0]["R"], 1.5);
  // The number 42 counts as its text, two characters long.
  EXPECT_EQ(j[0]["Voice"]["bytes"], 2) << "a number in an untyped column is listed";
  EXPECT_EQ(j[1]["Voice"], nlohmann::ordered_json({{"bytes", 0}})) << "an empty blob";
  EXPECT_EQ(j[1]["N"], "text") << "a value that is no number stays text";
  EXPECT_TRUE(j[1]["R"].is_null());
  EXPECT_TRUE(j[2]["Voice"].is_null()) << "NULL, not an empty blob";
}

// rec appears in both lists because it opens a device and also takes a target format; play is
// checked only for the device variables, convert only for the formats and the overwrite switch.
TEST_F(HostileInput, HelpNamesTheEnvironmentAndTheFormatTexts) {
  for (const char* command : {"rec", "play"}) {
    const Result r = Run({command, "--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("FONORA_AUDIO"), std::string::npos) << command;
    EXPECT_NE(r.out.find("FONORA_VIRTUAL_INPUT"), std::string::npos) << command;
  }
  for (const char* command : {"rec", "convert"}) {
    const Result r = Run({command, "--help"});
    EXPECT_NE(r.out.find("ima-adpcm:RATE:CHANNELS"), std::string::npos) << command;
    EXPECT_NE(r.out.find("-y,--overwrite"), std::string::npos) << command;
  }
}

// Names given on the command line or read from a database are echoed with their control
// characters and newlines as \xNN, in summaries and results as in failures; a NULL value is
// said to hold none; a stored format without a byte rate is refused by db play as play
// refuses the file, before anything plays.
TEST_F(HostileInput, DbCommandsEchoNamesSafelyAndSayWhatTheyFind) {
  const std::string db = Path("n.db").string(), table = "x\x1b[31m\nred";
  // The table name as it must appear in messages: the escape byte as \x1b and the newline as \x0a,
  // each spelled out in four visible characters.
  const std::string shown = "x\\x1b[31m\\x0ared";
  const std::string wave = SmallWave("s.wav").string();
  const std::vector<std::vector<std::string>> commands = {
      {"db", "create", db, "--table", table},
      {"db", "info", db, "1", "--table", table},  // no such record yet
      {"db", "list", db, "--table", table + "-none"},
      {"db", "import", db, "1", wave, "--table", table},
      {"db", "delete", db, "1", "--table", table},
  };
  // The commands build on each other: the first creates the table, the second needs it empty, and
  // the last deletes the record that was imported into.
  for (const auto& args : commands) {
    SCOPED_TRACE(args[1]);
    if (args[1] == "import") {
      // Added only now because the info case before it relies on there being no record 1, while
      // import needs one to store into.
      ASSERT_EQ(Run({"db", "add", db, "--table", table, "--name", "a"}).out, "1\n");
    }
    const Result r = Run(args);
    // Some of these commands succeed and some fail, so the name may be echoed on either stream;
    // both are searched and the status is left open.
    const std::string all = r.out + r.err;
    EXPECT_EQ(all.find('\x1b'), std::string::npos) << all;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
  }

  // Deleting the only record emptied the table, so the new one gets key 1 again. It has a name but
  // no sound, which is the NULL that info must report.
  ASSERT_EQ(Run({"db", "add", db, "--table", table, "--name", "b"}).out, "1\n");
  Result r = Run({"db", "info", db, "1", "--table", table});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("field Voice: holds no value (NULL)"), std::string::npos) << r.out;

  std::vector<uint8_t> fmt = test::PcmRecord(1, 8000, 8);
  // The byte rate follows the tag (2 bytes), the channels (2) and the sample rate (4), so it takes
  // up bytes 8 to 11.
  std::fill(fmt.begin() + 8, fmt.begin() + 12, 0);  // no average byte rate
  const fs::path norate =
      Write("norate.wav",
            RiffBytes::Riff(RiffBytes().Chunk("fmt ", fmt).Chunk("data", test::Ramp(800)).b).b);
  // Import stores the file although its format cannot be played; the refusal is expected only when
  // playing.
  ASSERT_EQ(Run({"db", "import", db, "1", norate.string(), "--table", table}).status, 0);
  const std::string env = "FONORA_AUDIO=virtual FONORA_VIRTUAL_PACE=fast";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"play", norate.string()},
        std::vector<std::string>{"db", "play", db, "1", "--table", table}}) {
    SCOPED_TRACE(args[0]);
    r = Run(args, env);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("invalid format"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("played"), std::string::npos) << r.err;
  }

  // A database this user may only read: recording into it says so, before a device opens.
  fs::create_directories(Path("cache"));
  // The run below may happen under another user, who must be able to write to the cache folder;
  // otherwise a different failure could come before the one expected.
  fs::permissions(Path("cache"), fs::perms::all);
  fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root is not held back by permission bits, so a test run as root starts the tool as user 65534,
  // for whom the read-only mode counts. For other users the bits already apply and the text stays
  // empty.
  const std::string as =
      ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  // The user switch comes last in this text because a shell accepts variable assignments only
  // ahead of the command word.
  r = Run({"db", "record", db, "1", "--table", table, "--seconds", "1"},
          env + " XDG_CACHE_HOME=" + Quote(Path("cache").string()) + " " + as);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("cannot record into " + shown + ", key 1: the database is open read-only"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace fonora::cli_test
