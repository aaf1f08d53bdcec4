// SPDX-License-Identifier: MIT
// Takes survive a killed recording: `fonora db record` is killed with SIGKILL 2 s into a
// recording (temporary file and memory, PCM and IMA ADPCM, thread stage on and off), and
// `fonora db recover DB --all` stores at least 2 s less one device buffer and 0.3 s, in a file
// ffmpeg decodes to its end; while the recording still runs, recovering leaves its locked take
// alone. And copies of a take and its sidecar taken at any moment of a recording each rebuild
// into such a file. While a recording runs, each of its threads carries its own name.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "cli/CliTestKit.h"

namespace fonora::cli_test {
namespace {

class RecoverKillTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    fDb = Path("k.db").string();
    ASSERT_EQ(Run({"db", "create", fDb}, Env()).status, 0);
    ASSERT_EQ(Run({"db", "add", fDb, "--name", "k"}, Env()).out, "1\n");
  }
  std::string Env() const {
    return "XDG_CACHE_HOME=" + Quote(Path("cache").string()) +
           " XDG_DATA_HOME=" + Quote(Path("data").string()) +
           " FONORA_AUDIO=virtual FONORA_VIRTUAL_INPUT=tone:440 "
           "FONORA_VIRTUAL_PACE=realtime";
  }
  // Starts `fonora ARGS` in the background with Env; its process id.
  pid_t Start(const std::vector<std::string>& Args) {
    std::string cmd = "exec env " + Env() + " " + Quote(Fonora());
    for (const auto& a : Args) cmd.append(" ").append(Quote(a));
    cmd += " >/dev/null 2>/dev/null </dev/null";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }
  // The sidecars in the cache folder.
  std::vector<fs::path> Sidecars() const {
    std::vector<fs::path> v;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(Path("cache/fonora"), ec))
      if (e.path().extension() == ".take") v.push_back(e.path());
    return v;
  }
  bool DecodesCompletely(const std::string& File) {
    const std::string out =
        Shell("ffmpeg -v error -xerror -i " + Quote(File) + " -f null - 2>&1; echo status=$?");
    return out == "status=0\n";
  }
  std::string fDb;
};

TEST_F(RecoverKillTest, AKilledRecordingIsStoredUpToAboutASecondBeforeTheKill) {
  struct Case {
    const char* to;
    bool tempFile, thread;
  };
  const Case cases[] = {
      {"pcm:22050:16:1", true, true},     {"pcm:22050:16:1", true, false},
      {"pcm:22050:16:1", false, true},    {"pcm:22050:16:1", false, false},
      {"ima-adpcm:22050:1", true, true},  {"ima-adpcm:22050:1", true, false},
      {"ima-adpcm:22050:1", false, true}, {"ima-adpcm:22050:1", false, false},
  };
  // What a kill may cost: the journal's last sync round (about a second) and one device buffer
  // (8 buffers share BufferSizeMS div 1000 + 1 = 3 s). The sidecar appears as the recording
  // starts, before the device has delivered anything, so a slow start counts against it too.
  const double allowance = 1.0 + 3.0 / 8 + 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.to) + (c.tempFile ? " temp-file" : " memory") +
                 (c.thread ? " thread" : " no thread"));
    // A record of its own, so that what an earlier case stored cannot pass for this one.
    Result added = Run({"db", "add", fDb, "--name", c.to}, Env());
    ASSERT_EQ(added.status, 0) << added.err;
    const std::string key = added.out.substr(0, added.out.find('\n'));
    std::vector<std::string> args = {"db", "record", fDb, key, "--to", c.to, "-q"};
    if (c.tempFile) args.push_back("--temp-file");
    if (!c.thread) args.push_back("--no-thread");
    const pid_t pid = Start(args);
    // The sidecar is made as the recording starts.
    ASSERT_TRUE(WaitUntil([&] { return !Sidecars().empty(); }));
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::seconds(2);
    const fs::path sidecar = Sidecars().front();
    const fs::path take = fs::path(sidecar).replace_extension();

    // The live take is locked: recovering meanwhile leaves it alone.
    Result live = Run({"db", "recover", fDb, "--all"}, Env());
    EXPECT_EQ(live.status, 0) << live.err;
    EXPECT_TRUE(fs::exists(sidecar) && fs::exists(take)) << live.err;

    // The stimulus itself: the kill comes 2 s after the recording started.
    std::this_thread::sleep_until(deadline);
    ::kill(pid, SIGKILL);
    // On a busy machine the live check above can outlast the 2 s: the kill then comes later,
    // and more is stored.
    const double killedAfter =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    Result r = Run({"db", "recover", fDb, "--all"}, Env());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Sidecars().empty()) << r.err;
    EXPECT_FALSE(fs::exists(take));
    r = Run({"db", "info", fDb, key, "--json"}, Env());
    const auto info = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(info.is_object()) << r.out << r.err;
    EXPECT_GE(info["duration_ms"].get<double>() / 1000, 2 - allowance);
    EXPECT_LE(info["duration_ms"].get<double>() / 1000, killedAfter + 1.0);
    const std::string out = Path("out.wav").string();
    fs::remove(out);
    ASSERT_EQ(Run({"db", "export", fDb, key, out}, Env()).status, 0);
    EXPECT_TRUE(DecodesCompletely(out));
  }
}

TEST_F(RecoverKillTest, ACopyTakenAtAnyMomentRebuildsIntoAWholeFile) {
  std::mt19937 random(20261215);
  for (const bool tempFile : {true, false}) {
    SCOPED_TRACE(tempFile ? "temp-file" : "memory");
    std::vector<std::string> args = {"db", "record",    fDb, "1", "--to", "ima-adpcm:22050:1",
                                     "-q", "--seconds", "3"};
    if (tempFile) args.push_back("--temp-file");
    const pid_t pid = Start(args);
    ASSERT_TRUE(WaitUntil([&] { return !Sidecars().empty(); }));
    const fs::path sidecar = Sidecars().front();
    const fs::path take = fs::path(sidecar).replace_extension();
    // Copies at random moments while the recording runs: the sidecar first, as
    // a finder would read it, then whatever the take holds at that instant.
    std::vector<fs::path> snapshots;
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                    std::chrono::milliseconds(random() % 500));
      const fs::path dir =
          Path(std::string(tempFile ? "file" : "memory") + "-snap" + std::to_string(i));
      fs::create_directories(dir);
      std::error_code e1, e2;
      fs::copy_file(sidecar, dir / sidecar.filename(), e1);
      fs::copy_file(take, dir / take.filename(), e2);
      if (!e1 && !e2) snapshots.push_back(dir);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(snapshots.empty());
    for (const fs::path& dir : snapshots) {
      const std::string out = (dir / "rebuilt.wav").string();
      Result r = Run(
          {"db", "recover", "--dir", dir.string(), "--save", take.filename().string(), out}, Env());
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(DecodesCompletely(out)) << dir;
    }
  }
}

TEST_F(RecoverKillTest, ARecordingsThreadsCarryTheirNames) {
  const pid_t pid = Start({"db", "record", fDb, "1", "--temp-file", "-q", "--seconds", "2"});
  // The process's threads as top -H and gdb show them.
  const auto names = [pid] {
    std::multiset<std::string> v;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      std::string name = Slurp(t.path() / "comm");
      if (!name.empty()) v.insert(name.substr(0, name.size() - 1));
    }
    return v;
  };
  const std::multiset<std::string> expected = {"fonora",         "fonora-delivery", "fonora-record",
                                               "fonora-wave-in", "fonora-copy",     "fonora-sync"};
  std::multiset<std::string> seen;
  EXPECT_TRUE(WaitUntil([&] { return (seen = names()) == expected; }))
      << ::testing::PrintToString(seen);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace fonora::cli_test
