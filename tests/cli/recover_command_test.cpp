// SPDX-License-Identifier: MIT
// fonora db recover on takes left as a killed recording leaves them: a take file whose WAVE
// sizes are still 0, with its sidecar beside it. Listing shows them; --all, --store, --save and
// --discard put them back or remove them; a take another process holds locked, or one of
// another database, is left exactly as it is.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli/CliTestKit.h"
#include "recovery/RecoveryTestKit.h"

namespace fonora::cli_test {
namespace {

// Each test gets a fresh database with one empty record and a private cache folder. MakeTake
// plants takes there, Db runs the tool on them, and Info, ProbeSeconds and DecodesCompletely check
// what was stored or exported.
class RecoverTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    // The tool is pointed at this cache by Env, and MakeTake writes its takes into it.
    fs::create_directories(Path("cache/fonora"));
    fDb = Path("songs.db").string();
    ASSERT_EQ(Db({"create", fDb}).status, 0);
    // The tests name this record as key 1, so setup stops if the tool hands out another key.
    ASSERT_EQ(Db({"add", fDb, "--name", "first"}).out, "1\n");
  }
  // Both folders are redirected, so the tool neither lists nor removes takes of the user running
  // the tests.
  std::string Env() const {
    return "XDG_CACHE_HOME=" + Quote(Path("cache").string()) +
           " XDG_DATA_HOME=" + Quote(Path("data").string());
  }
  Result Db(std::vector<std::string> Args) {
    Args.insert(Args.begin(), "db");
    return Run(Args, Env());
  }
  // A take as a recording killed after Seconds of 8 kHz 16-bit mono leaves it, plus half a
  // frame that never became whole; its sidecar names Database, record Key.
  std::string MakeTake(const std::string& Name, double Seconds, const std::string& Database,
                       std::optional<int64_t> Key) {
    const fs::path wav = Path(Name + ".src.wav");
    // Bit-exact output without metadata keeps ffmpeg from adding a chunk of its own before the
    // samples, which leaves a plain 44-byte header.
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            std::to_string(Seconds) + " -ac 1 -ar 8000 -c:a pcm_s16le " +
                            "-fflags +bitexact -map_metadata -1 " + Quote(wav.string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string bytes = Slurp(wav);
    fs::remove(wav);
    // 12 bytes of RIFF header and 24 of format chunk put the data chunk at offset 36; the byte
    // counts expected in the tests rest on this layout.
    EXPECT_EQ(bytes.substr(36, 4), "data");
    bytes += '\x55';
    // Returns the path of the take; the tests reach its sidecar by appending ".take".
    return recovery_test::LeaveKilledTake(Path("cache/fonora/" + Name), bytes, Database, Key);
  }
  double ProbeSeconds(const std::string& File) {
    const std::string out =
        Shell("ffprobe -v error -show_entries stream=duration -of csv=p=0 " + Quote(File));
    // -1 keeps a file ffprobe cannot read from passing as one of zero length.
    return out.empty() ? -1 : std::atof(out.c_str());
  }
  // Decodes the whole file; true when ffmpeg reports no error at all.
  bool DecodesCompletely(const std::string& File) {
    const std::string cmd = "ffmpeg -v error -xerror -i " + Quote(File) + " -f null - 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string errors;
    char buf[512];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) errors.append(buf, n);
    // Both checks are needed, as ffmpeg can print an error and still exit with 0.
    return ::pclose(p) == 0 && errors.empty();
  }
  nlohmann::json Info(const std::string& Key) {
    Result r = Db({"info", fDb, Key, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With exceptions off, bad output gives a discarded value instead of a throw.
    return nlohmann::json::parse(r.out, nullptr, false);
  }
  std::string fDb;
};

TEST_F(RecoverTest, ListsTakesAndStoresEveryTakeOfADatabase) {
  const std::string take = MakeTake("__REC__.tmp", 1.5, fDb, 1);
  const std::string gone = MakeTake("__rec__.123", 0.5, fDb, 77);  // its record was deleted
  const std::string other = MakeTake("journal-1-0.wav", 0.25, Path("other.db").string(), 1);

  Result r = Db({"recover"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(CountLines(r.out), 3) << r.out;
  EXPECT_NE(r.out.find("\"__REC__.tmp\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1.500 s, PCM"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("db.Voice, key 77"), std::string::npos) << r.out;
  // Listing changed nothing.
  for (const auto& t : {take, gone, other}) EXPECT_TRUE(fs::exists(t + ".take")) << t;
  EXPECT_EQ(CountLines(Db({"recover", fDb}).out), 2);

  r = Db({"recover", fDb, "--all"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("key 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(a new record: record 77 no longer exists)"), std::string::npos) << r.err;
  nlohmann::json j = Info("1");
  EXPECT_EQ(j["length"], 24000);  // 1.5 s of whole frames; the half frame is cut
  ASSERT_EQ(Db({"export", fDb, "1", Path("one.wav").string()}).status, 0);
  EXPECT_TRUE(DecodesCompletely(Path("one.wav").string()));
  EXPECT_NEAR(ProbeSeconds(Path("one.wav").string()), 1.5, 0.001);
  Result list = Db({"list", fDb, "--json"});
  auto rows = nlohmann::json::parse(list.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["Voice"]["bytes"], 44 + 8000);
  // Stored takes are gone; the other database's take is untouched.
  EXPECT_FALSE(fs::exists(take));
  EXPECT_FALSE(fs::exists(take + ".take"));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(other + ".take"));
  r = Db({"recover", fDb, "--store", "journal-1-0.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("belongs to"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(other));
}

// Another user stored a recording into the take's record after the take began: the take goes
// into a new record and says so; a take --all cannot store is named and the command fails.
TEST_F(RecoverTest, NeverStoresOverANewerRecordingAndNamesWhatItSkipped) {
  const std::string take = MakeTake("__REC__.tmp", 1, fDb, 1);
  const std::string empty = MakeTake("__rec__.400", 1, fDb, 1);
  fs::resize_file(empty, 30);  // its header never reached the disk
  const fs::path newer = Path("newer.wav");
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=880:duration=0.5 "
                         "-ac 1 -ar 8000 -c:a pcm_s16le " +
                         Quote(newer.string()))
                            .c_str()),
            0);
  ASSERT_EQ(Db({"import", fDb, "1", newer.string()}).status, 0);

  Result r = Db({"recover", fDb, "--all"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("take \"__REC__.tmp\" stored into \"db\", key 2 (a new record: record 1 "
                       "was changed by another user since the take began)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("take \"__rec__.400\" holds no sound"), std::string::npos) << r.err;
  EXPECT_EQ(Info("1")["length"], 8000);  // the newer recording, kept
  EXPECT_EQ(Info("2")["length"], 16000);
  const auto rows = nlohmann::json::parse(Db({"list", fDb, "--json"}).out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1]["Name"], "first");  // the values of the record the take began with
  EXPECT_FALSE(fs::exists(take));
  EXPECT_TRUE(fs::exists(empty + ".take"));
}

TEST_F(RecoverTest, SavesAsAFinishedFileAndDiscardsOnlyWhenAsked) {
  const std::string take = MakeTake("__REC__.tmp", 1, fDb, 1);
  const std::string second = MakeTake("__rec__.200", 1, fDb, 1);
  std::ofstream(Path("exists.wav")) << "keep me";

  Result r = Db({"recover", "--save", "__REC__.tmp", Path("exists.wav").string()});
  EXPECT_EQ(r.status, 1);
  // Without -y an existing target is refused, and both the target and the take stay as they were,
  // so the save can be repeated under another name.
  EXPECT_EQ(Slurp(Path("exists.wav")), "keep me");
  EXPECT_TRUE(fs::exists(take));
  r = Db({"recover", "--discard", "no-such-take"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(fs::exists(take));
  EXPECT_TRUE(fs::exists(second));

  r = Db({"recover", "--save", "__REC__.tmp", Path("saved.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::stat(Path("saved.wav").c_str(), &st), 0);
  // Only the owner may read or write the saved recording.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(DecodesCompletely(Path("saved.wav").string()));
  EXPECT_NEAR(ProbeSeconds(Path("saved.wav").string()), 1.0, 0.001);
  EXPECT_FALSE(fs::exists(take));

  r = Db({"recover", "-y", "--save", "__rec__.200", Path("exists.wav").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both takes come from the same generated tone, so the finished files must match byte for byte,
  // which also proves "keep me" was replaced.
  EXPECT_EQ(Slurp(Path("exists.wav")), Slurp(Path("saved.wav")));
  const std::string third = MakeTake("__rec__.300", 1, fDb, 1);
  ASSERT_EQ(Db({"recover", "--discard", "__rec__.300"}).status, 0);
  EXPECT_FALSE(fs::exists(third));
  EXPECT_FALSE(fs::exists(third + ".take"));
  // Two takes were saved and one discarded, so nothing remains to list.
  EXPECT_EQ(Db({"recover"}).out, "");
}

TEST_F(RecoverTest, ATakeHeldByARunningRecordingIsLeftAlone) {
  const std::string take = MakeTake("__REC__.tmp", 1, fDb, 1);
  const std::string before = Slurp(take);
  // The lock sits on the sidecar, not on the take. Close-on-exec keeps the tool from inheriting
  // the descriptor, so it meets the lock as a stranger would.
  const int fd = ::open((take + ".take").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Result r = Db({"recover", fDb, "--all"});
  // A locked take is no failure for --all, which reports it and goes on; discarding it by name
  // below does fail.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("in use by a running recording"), std::string::npos) << r.err;
  r = Db({"recover", "--discard", "__REC__.tmp"});
  EXPECT_EQ(r.status, 1);
  ::close(fd);
  EXPECT_EQ(Slurp(take), before);
  EXPECT_TRUE(fs::exists(take + ".take"));
  // Nothing was stored in record 1, so its length is still -1.
  EXPECT_EQ(Info("1")["length"], -1);
}

TEST_F(RecoverTest, ListsUnsavedFiles) {
  fs::create_directories(Path("data/fonora/unsaved"));
  // Four bytes are no complete WAVE file, yet the listing still shows it.
  std::ofstream(Path("data/fonora/unsaved/fonora-unsaved-db-1-20261215-120000.wav")) << "RIFF";
  Result r = Db({"recover"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("unsaved file"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("fonora-unsaved-db-1-20261215-120000.wav"), std::string::npos);
}

}  // namespace
}  // namespace fonora::cli_test
