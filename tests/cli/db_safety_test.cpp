// SPDX-License-Identifier: MIT
// The db commands where a user's data is at stake: an export never writes over the database,
// an import takes only regular files and a stop signal leaves the field as it was, a take that
// cannot be stored gets a file of its own with the way back (also from a full disk), a size limit
// or a full disk is reported with its reason, and a password on the command line does not stay
// visible in the process list.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CliTestKit.h"
#include "DbCommandKit.h"

namespace fonora::dbtest {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

class DbSafetyTest : public DbCommandTest {
 protected:
  void SetUp() override {
    DbCommandTest::SetUp();
    ASSERT_EQ(Run("db create songs.db").status, 0);
    ASSERT_EQ(Run("db add songs.db --name first").status, 0);
  }
  // Starts fonora ARGS in the test directory; answers its process id. Its output goes to
  // out.txt and err.txt there.
  pid_t Spawn(const std::vector<std::string>& Args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(fDir.c_str()) != 0) _exit(127);
      ::setenv("XDG_DATA_HOME", (fDir + "/data").c_str(), 1);
      const int out = ::open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(err, 2);
      std::vector<char*> argv{const_cast<char*>(FONORA_CLI)};
      for (const auto& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(FONORA_CLI, argv.data());
      _exit(127);
    }
    return pid;
  }
  // The exit status of a spawned process (-signal when a signal ended it), waited for up to
  // a minute.
  static int WaitExit(pid_t Pid) {
    int st = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(Pid, &st, WNOHANG) == Pid; });
    if (!ended) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, &st, 0);
      return -1000;
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
  }
  // A counter of /proc/PID/io ("rchar", "wchar"); -1 once the process is gone.
  static long long IoCounter(pid_t Pid, const std::string& Name) {
    std::ifstream io("/proc/" + std::to_string(Pid) + "/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value)
      if (key == Name + ":") return value;
    return -1;
  }
  std::vector<std::string> PartFiles() {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(fDir))
      if (e.path().filename().string().find(".part-") != std::string::npos)
        v.push_back(e.path().filename().string());
    return v;
  }
};

TEST_F(DbSafetyTest, ExportNeverWritesOverAFileOfTheDatabase) {
  ASSERT_EQ(Run("db record songs.db 1 --seconds 1 -q").status, 0);
  // A journal file that is there, and a link to the database.
  std::ofstream(fDir + "/songs.db-journal") << "";
  fs::create_symlink(fDir + "/songs.db", fDir + "/link.db");
  fs::create_symlink(fDir + "/songs.db-wal", fDir + "/dangling-to-wal");
  const std::string before = Slurp(fPath);
  for (const char* out : {"songs.db", "./songs.db", "link.db", "songs.db-wal", "songs.db-shm",
                          "songs.db-journal", "dangling-to-wal"}) {
    for (const char* y : {"", " -y"}) {
      SCOPED_TRACE(std::string(out) + y);
      TRun2 r = Run(std::string("db export songs.db 1 ") + out + y);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(r.err.find("is a file of the database"), std::string::npos) << r.err;
      EXPECT_EQ(Slurp(fPath), before);
      for (const char* journal : {"/songs.db-wal", "/songs.db-shm", "/songs.db-journal"})
        EXPECT_NE(Slurp(fDir + journal).substr(0, 4), "RIFF") << journal;
      EXPECT_TRUE(PartFiles().empty());
    }
  }
  // Reached through a link, the database's journals are the ones beside the file it leads to.
  TRun2 r = Run("db export link.db 1 songs.db-wal -y");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(Run("db list songs.db").out.substr(0, 8), "1  first");
  // Through a hard link: the side files of every name of the database file are its own.
  fs::create_hard_link(fPath, fDir + "/hard.db");
  std::ofstream(fDir + "/songs.db-wal", std::ios::app) << "";
  for (const char* out : {"songs.db", "songs.db-wal", "songs.db-shm", "songs.db-journal"}) {
    SCOPED_TRACE(std::string("hard.db -> ") + out);
    r = Run(std::string("db export hard.db 1 ") + out + " -y");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is a file of the database"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Slurp(fPath), before);
  EXPECT_NE(Slurp(fDir + "/songs.db-wal").substr(0, 4), "RIFF");
}

TEST_F(DbSafetyTest, ExportWritesAnEmptyFieldAndSaysWhyAWriteFailed) {
  TRun2 r = Run("db export songs.db 1 empty.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(fDir + "/empty.wav"));
  EXPECT_EQ(fs::file_size(fDir + "/empty.wav"), 0u);
  EXPECT_NE(r.err.find("0 bytes exported to empty.wav"), std::string::npos) << r.err;
  EXPECT_TRUE(Info("1")["bytes"].is_null());  // never stored: NULL, not empty

  ASSERT_EQ(Run("db record songs.db 1 --seconds 3 -q").status, 0);  // 132 kB
  r = Run("db export songs.db 1 /dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("writing /dev/full failed: No space left on device"), std::string::npos)
      << r.err;
  // Over the file-size limit (64 kB: room for the database's own files, not for the take) the
  // write fails, no signal ends the tool, and nothing is left.
  r = Run("db export songs.db 1 limited.wav", "sh -c 'ulimit -f 128; exec \"$0\" \"$@\"'");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("writing limited.wav failed: File too large (the file-size limit"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(fDir + "/limited.wav"));
  EXPECT_TRUE(PartFiles().empty());
}

TEST_F(DbSafetyTest, ImportTakesOnlyRegularFilesAndNeverWaitsForAWriter) {
  std::ofstream(fDir + "/take.wav") << "a stored take";
  ASSERT_EQ(Run("db import songs.db 1 take.wav").status, 0);
  ASSERT_EQ(::mkfifo((fDir + "/fifo").c_str(), 0600), 0);
  struct Case {
    std::string args;
  } cases[] = {
      {"db import songs.db 1 /dev/null"},
      {"db import songs.db 1 /dev/zero"},
      {"db import songs.db 1 fifo"},  // no writer: opening it would wait for ever
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    TRun2 r = Run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a regular file: a seekable file is needed"), std::string::npos)
        << r.err;
  }
  // A pipe as the shell makes it for `cat take.wav |`.
  const std::string cmd =
      "cd '" + fDir + "' && cat take.wav | " + FONORA_CLI + " db import songs.db 1 /dev/stdin 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[512];
  std::string out;
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_NE(::pclose(p), 0) << out;
  EXPECT_EQ(Info("1")["bytes"], 13);
}

// A file whose reported size is not what it reads (a pseudo-file reports 0) is refused; the
// field keeps its value, never emptied or cut.
TEST_F(DbSafetyTest, ImportRefusesAFileThatReadsOtherThanItsSize) {
  std::ofstream(fDir + "/take.wav") << "a stored take";
  ASSERT_EQ(Run("db import songs.db 1 take.wav -q").status, 0);
  for (const char* file :
       {"/proc/self/status", "/proc/cpuinfo", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(file);
    TRun2 r = Run(std::string("db import songs.db 1 ") + file);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("its size cannot be trusted"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("db, key 1 keeps what it held"), std::string::npos) << r.err;
    EXPECT_EQ(Info("1")["bytes"], 13);
  }
}

TEST_F(DbSafetyTest, StopSignalsEndImportAndExportLeavingNothingChanged) {
  std::ofstream(fDir + "/take.wav") << "a stored take";
  ASSERT_EQ(Run("db import songs.db 1 take.wav -q").status, 0);
  // Large enough that copying it takes far longer than noticing that it started.
  const std::string big = fDir + "/big.wav";
  std::ofstream(big) << "RIFF";
  fs::resize_file(big, 600u << 20);

  pid_t pid = Spawn({"db", "import", "songs.db", "1", "big.wav"});
  ASSERT_TRUE(WaitUntil([&] { return IoCounter(pid, "rchar") > (64 << 20); }));
  ::kill(pid, SIGINT);
  EXPECT_EQ(WaitExit(pid), 130) << Slurp(fDir + "/err.txt");
  EXPECT_NE(Slurp(fDir + "/err.txt").find("interrupted; db, key 1 keeps what it held"),
            std::string::npos)
      << Slurp(fDir + "/err.txt");
  EXPECT_EQ(Info("1")["bytes"], 13);

  ASSERT_EQ(Run("db import songs.db 1 big.wav -q").status, 0);
  pid = Spawn({"db", "export", "songs.db", "1", "out.wav"});
  ASSERT_TRUE(WaitUntil([&] { return IoCounter(pid, "wchar") > (64 << 20); }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 128 + SIGTERM) << Slurp(fDir + "/err.txt");
  EXPECT_NE(Slurp(fDir + "/err.txt").find("interrupted; out.wav was not written"),
            std::string::npos)
      << Slurp(fDir + "/err.txt");
  EXPECT_FALSE(fs::exists(fDir + "/out.wav"));
  EXPECT_TRUE(PartFiles().empty());
}

// A killed export leaves its part file, owner-only; the next export to the folder removes it,
// and only it: a part file a live command holds, or another user's, stays.
TEST_F(DbSafetyTest, AKilledExportsPartFileIsPrivateAndTheNextExportRemovesIt) {
  const std::string big = fDir + "/big.wav";
  std::ofstream(big) << "RIFF";
  fs::resize_file(big, 300u << 20);
  ASSERT_EQ(Run("db import songs.db 1 big.wav -q").status, 0);
  const pid_t pid = Spawn({"db", "export", "songs.db", "1", "out.wav"});
  ASSERT_TRUE(
      WaitUntil([&] { return IoCounter(pid, "wchar") > (32 << 20); }, std::chrono::seconds(60)));
  ASSERT_EQ(PartFiles().size(), 1u);
  const std::string killed = fDir + "/" + PartFiles()[0];
  struct stat st {};
  ASSERT_EQ(::stat(killed.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(WaitExit(pid), -SIGKILL);
  ASSERT_TRUE(fs::exists(killed));
  // Older than a moment, as after any real kill.
  fs::last_write_time(killed, fs::file_time_type::clock::now() - std::chrono::minutes(1));
  const std::string live = fDir + "/.other.wav.part-Ab12Cd", foreign = fDir + "/.x.wav.part-Zz99Zz";
  std::ofstream(live) << "in use";
  std::ofstream(foreign) << "someone else's";
  const int lock = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const bool chowned = ::chown(foreign.c_str(), 65534, 65534) == 0;
  for (const auto& f : {live, foreign})
    fs::last_write_time(f, fs::file_time_type::clock::now() - std::chrono::minutes(1));

  TRun2 r = Run("db export songs.db 1 small.wav");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(fs::exists(live));
  EXPECT_EQ(fs::exists(foreign), chowned);
  ::close(lock);
  // The finished file has the usual permissions of a new file.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat((fDir + "/small.wav").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
}

// The same stop while the value travels into the database, on each engine: the post is
// cancelled, never finished.
class DbStopTest : public DbSafetyTest, public ::testing::WithParamInterface<TEngineKind> {
 protected:
  TEngineKind Kind() const override { return GetParam(); }
  static std::string Q(const std::string& S) {
    std::string q = "'";
    for (char c : S) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
};

TEST_P(DbStopTest, AStopInTheImportsWritingPhaseCancelsThePost) {
  if (Pg()) {
    ASSERT_EQ(Run("db create " + Q(fPath)).status, 0);
    ASSERT_EQ(Run("db add " + Q(fPath) + " --name first").status, 0);
  }
  std::ofstream(fDir + "/take.wav") << "a stored take";
  ASSERT_EQ(Run("db import " + Q(fPath) + " 1 take.wav -q").status, 0);
  const std::string big = fDir + "/big.wav";
  const long long size = 400ll << 20;
  std::ofstream(big) << "RIFF";
  fs::resize_file(big, size);
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const pid_t pid = Spawn({"db", "import", fPath, "1", "big.wav"});
    // The file's bytes are read as they travel into the database: the post is under way.
    ASSERT_TRUE(
        WaitUntil([&] { return IoCounter(pid, "rchar") > (64 << 20); }, std::chrono::seconds(120)));
    ::kill(pid, sig);
    EXPECT_EQ(WaitExit(pid), 128 + sig) << Slurp(fDir + "/err.txt");
    EXPECT_NE(Slurp(fDir + "/err.txt").find("interrupted; db, key 1 keeps what it held"),
              std::string::npos)
        << Slurp(fDir + "/err.txt");
    TRun2 info = Run("db info " + Q(fPath) + " 1 --json");
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(nlohmann::json::parse(info.out)["bytes"], 13);
  }
}

FONORA_DB_ON_EVERY_ENGINE(DbStopTest);

// A stop signal ends a long listing at the next record.
TEST_F(DbSafetyTest, AStopSignalEndsALongListing) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < 300000) INSERT INTO db (Name) SELECT 'r' || i FROM n",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const pid_t pid = Spawn({"db", "list", "songs.db"});
  ASSERT_TRUE(WaitUntil(
      [&] { return fs::exists(fDir + "/out.txt") && fs::file_size(fDir + "/out.txt") > 0; }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 128 + SIGTERM) << Slurp(fDir + "/err.txt");
  EXPECT_NE(Slurp(fDir + "/err.txt").find("fonora db list: interrupted"), std::string::npos)
      << Slurp(fDir + "/err.txt");
}

TEST_F(DbSafetyTest, EveryUnsavedTakeGetsItsOwnPrivateFileAndTheWayBack) {
  // Files already there under the names of the next seconds are someone else's.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 30; ++s) {
    const std::time_t t = now + s;
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
    std::ofstream(fDir + "/fonora-unsaved-db-1-" + stamp + ".wav") << "not mine";
  }
  // Another user holds the write lock for longer than a command waits.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Once from the test directory; once from a directory nobody can write to (root neither),
  // so that the take goes to the data directory.
  std::vector<std::string> kept;
  for (const std::string& cwd : {fDir, std::string("/proc")}) {
    SCOPED_TRACE(cwd);
    TRun2 r = RunIn(cwd, "db record " + fPath + " 1 --seconds 1 -q");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const size_t at = r.err.find("it is kept in /");
    const size_t way = r.err.find(" (store it with: fonora db import " + fPath + " 1 /");
    ASSERT_NE(at, std::string::npos) << r.err;
    ASSERT_NE(way, std::string::npos) << r.err;
    kept.push_back(r.err.substr(at + 14, way - at - 14));
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(kept[0].substr(0, fDir.size() + 1), fDir + "/");
  EXPECT_NE(kept[0].find("-2.wav"), std::string::npos) << kept[0];
  EXPECT_EQ(kept[1].substr(0, fDir.size() + 21), fDir + "/data/fonora/unsaved/");
  for (const auto& k : kept) {
    SCOPED_TRACE(k);
    struct stat st {};
    ASSERT_EQ(::stat(k.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NEAR(ProbeSeconds(k), 1.0, 0.01);
  }
  struct stat dir {};
  ASSERT_EQ(::stat((fDir + "/data/fonora/unsaved").c_str(), &dir), 0);
  EXPECT_EQ(dir.st_mode & 0777, 0700u);
  for (const auto& e : fs::directory_iterator(fDir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("fonora-unsaved-", 0) == 0 && name.find("-2.wav") == std::string::npos) {
      EXPECT_EQ(Slurp(e.path()), "not mine") << name;
    }
  }
  // The file holds the take now; no second copy waits in the cache folder.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fDir + "/fonora", ec))
    ADD_FAILURE() << "left in the cache folder: " << e.path();
  // The command the message gives puts the take back.
  ASSERT_EQ(Run("db import " + fPath + " 1 " + kept[1] + " -q").status, 0);
  EXPECT_EQ(Info("1")["length"], 44100);
}

// A take that cannot be stored, on a full disk: when the current directory's file system is
// full, the take goes to the data directory and the message says why it is not in the current
// one; when that one is full too, the message says so with the system's reason for each place
// and names where the take stays for recovery. No part of a file is left behind. The tool runs in a
// mount namespace of its own, where both places can be small file systems.
TEST_F(DbSafetyTest, AFullDiskMovesTheTakeOnAndSaysWhy) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace to mount a small file system in";
  fs::create_directories(fDir + "/here");
  fs::create_directories(fDir + "/data");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string here = fDir + "/here/", unsaved = fDir + "/data/fonora/unsaved/";
  std::vector<std::string> kept;
  for (const bool dataFull : {false, true}) {
    SCOPED_TRACE(dataFull ? "both full" : "current directory full");
    // 16 kB each: less than the 44 kB of the take. What is left in both places is listed
    // before the file systems go with the namespace.
    std::string script = "mount -t tmpfs -o size=16k tmpfs here && ";
    if (dataFull) script += "mount -t tmpfs -o size=16k tmpfs data && ";
    script +=
        "cd here && \"$0\" \"$@\"; s=$?; ls -A >../left-here.txt; "
        "ls -A ../data/fonora/unsaved >../left-data.txt 2>/dev/null; exit $s";
    TRun2 r = Run("db record " + fPath + " 1 --seconds 1 -q", "unshare -rm sh -c '" + script + "'");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Slurp(fDir + "/left-here.txt"), "");
    EXPECT_NE(r.err.find("writing " + here + "fonora-unsaved-db-1-"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(".wav failed: No space left on device"), std::string::npos) << r.err;
    if (!dataFull) {
      const size_t at = r.err.find("it is kept in " + unsaved);
      const size_t way = r.err.find(" (store it with: fonora db import ");
      ASSERT_NE(at, std::string::npos) << r.err;
      ASSERT_NE(way, std::string::npos) << r.err;
      kept.push_back(r.err.substr(at + 14, way - at - 14));
      EXPECT_NEAR(ProbeSeconds(kept.back()), 1.0, 0.01) << kept.back();
    } else {
      // Neither place keeps a file: the take stays where the recording left it, for recovery.
      EXPECT_NE(r.err.find("no file could be written either"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("writing " + unsaved + "fonora-unsaved-db-1-"), std::string::npos)
          << r.err;
      EXPECT_EQ(Slurp(fDir + "/left-data.txt"), "");
      const std::string journal = "its take is kept in " + fDir + "/fonora/journal-";
      const size_t at = r.err.find(journal);
      const size_t end = r.err.find(" (see: fonora db recover)");
      ASSERT_NE(at, std::string::npos) << r.err;
      ASSERT_NE(end, std::string::npos) << r.err;
      EXPECT_GT(fs::file_size(r.err.substr(at + 20, end - at - 20)), 44000u);
    }
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_EQ(kept.size(), 1u);
  ASSERT_EQ(Run("db import " + fPath + " 1 " + kept[0] + " -q").status, 0);
  EXPECT_EQ(Info("1")["length"], 44100);
}

// A cache folder that fills during the take, or refuses it from the start: db record says once,
// in one line, that the take is not kept against a crash and why, records on and stores the
// whole take. The folder is a small file system in a mount namespace of the tool's own.
TEST_F(DbSafetyTest, ATakeNoLongerKeptAgainstACrashIsSaidInOneLine) {
  if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace to mount a small file system in";
  fs::create_directories(fDir + "/fonora");
  struct Case {
    const char* name;
    const char* mount;   // options of the cache folder's file system
    const char* reason;  // what the line says of why
  } cases[] = {
      {"fills during the take", "size=16k", "No space left on device"},
      {"read-only from the start", "ro", "Read-only file system"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string script =
        std::string("mount -t tmpfs -o ") + c.mount + " tmpfs fonora && \"$0\" \"$@\"";
    TRun2 r = Run("db record songs.db 1 --seconds 2", "unshare -rm sh -c '" + script + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> said;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
      if (line.find("kept against a crash") != std::string::npos) said.push_back(line);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_NE(said[0].find(c.reason), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("/fonora/journal-"), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("; the recording goes on"), std::string::npos) << said[0];
    EXPECT_EQ(Info("1")["length"], 88200) << "the whole take is stored";
  }
}

// A post that fails where no file can take the recording either leaves its take on disk, named
// in the message, and fonora db recover stores it once the database takes writes again.
TEST_F(DbSafetyTest, ATakeNoFileCouldHoldIsLeftForRecovery) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  for (const char* mode : {"", " --temp-file"}) {
    SCOPED_TRACE(mode);
    // Neither the current directory nor the data directory can be written to (root neither).
    TRun2 r = RunIn("/proc", "db record " + fPath + " 1 --seconds 1 -q" + mode,
                    "XDG_DATA_HOME=/proc/fonora-none");
    EXPECT_EQ(r.status, 1);
    const size_t at = r.err.find("its take is kept in " + fDir + "/fonora/");
    EXPECT_NE(at, std::string::npos) << r.err;
  }
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  TRun2 r = Run("db recover songs.db");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out << r.err;
  r = Run("db recover songs.db --all -q");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Info("1")["length"], 44100);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fDir + "/fonora", ec))
    ADD_FAILURE() << "left in the cache folder: " << e.path();
}

TEST_F(DbSafetyTest, KeysOutOfRangeAreRefusedNotClamped) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(fPath.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO db(rowid, Name) VALUES (9223372036854775807, 'top')",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  for (const char* key :
       {"9223372036854775808", "99999999999999999999", "-9223372036854775809", "1x", "0x10", ""}) {
    SCOPED_TRACE(key);
    TRun2 r = Run(std::string("db delete songs.db '") + key + "'");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("is not a record key"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Run("db list songs.db").out, "1  first  -  -\n9223372036854775807  top  -  -\n");
}

TEST_F(DbSafetyTest, AMissingTableNameIsSaidPlainly) {
  TRun2 r = Run("db create other.db --table ''");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "fonora db create: other.db: No table name given\n");
}

// A server that takes connections and never answers: the command waits, and meanwhile its
// command line is what other users see.
TEST_F(DbSafetyTest, APasswordOnTheCommandLineIsMaskedInTheProcessList) {
  const int server = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(server, 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string port = std::to_string(ntohs(addr.sin_port));
  struct Case {
    std::string database, shown;
  } cases[] = {
      {"postgresql://fonora:s3cret-word@127.0.0.1:" + port + "/songs",
       "postgresql://fonora:***@127.0.0.1:" + port + "/songs"},
      {"host=127.0.0.1 port=" + port + " user=fonora password=s3cret-word dbname=songs",
       "password=***"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    const pid_t pid = Spawn({"db", "list", c.database});
    std::string cmdline;
    const bool masked = WaitUntil([&] {
      cmdline = cli_test::Slurp("/proc/" + std::to_string(pid) + "/cmdline");
      return cmdline.find("s3cret") == std::string::npos &&
             cmdline.find(c.shown) != std::string::npos;
    });
    ::kill(pid, SIGKILL);  // a stop signal waits for the connection attempt to end
    WaitExit(pid);
    EXPECT_TRUE(masked) << cmdline;
  }
  ::close(server);
}

}  // namespace
}  // namespace fonora::dbtest
