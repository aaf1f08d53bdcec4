// SPDX-License-Identifier: MIT
// The sidecar: what is written reads back whole, damaged or hostile text is refused with a
// reason, and the file is made exclusively and owner-only.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/rtl/SysUtils.h"
#include "recovery/TakeRecord.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;

TakeRecord Sample() {
  TakeRecord r;
  r.take = "__REC__.tmp";
  r.database = "postgresql://user:***@host/db";
  r.table = "db";
  r.field = "Voice";
  r.key = 42;
  r.format = {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x44, 0xac, 0, 0, 2, 0, 16, 0};
  r.started = 1800000000;
  r.pid = 1234;
  r.host = "studio";
  return r;
}

TEST(TakeRecord, ReadsBackWhatWasWritten) {
  std::string reason;
  for (std::optional<int64_t> key : {std::optional<int64_t>(42), std::optional<int64_t>()}) {
    TakeRecord r = Sample();
    r.key = key;
    r.journal = !key.has_value();
    // A sidecar written before databases kept an id has none.
    if (key) r.databaseId = "0f8e3c1a-9d2b-4e57-a1c6-7b3d5e9f0a24";
    auto back = ParseSidecarText(SidecarText(r), reason);
    ASSERT_TRUE(back) << reason;
    EXPECT_EQ(back->take, r.take);
    EXPECT_EQ(back->journal, r.journal);
    EXPECT_EQ(back->database, r.database);
    EXPECT_EQ(back->databaseId, r.databaseId);
    EXPECT_EQ(back->table, r.table);
    EXPECT_EQ(back->field, r.field);
    EXPECT_EQ(back->key, r.key);
    EXPECT_EQ(back->format, r.format);
    EXPECT_EQ(back->started, r.started);
    EXPECT_EQ(back->pid, r.pid);
    EXPECT_EQ(back->host, r.host);
  }
}

// A take belongs to a database by the id it keeps when both know one, else by name.
TEST(TakeRecord, ATakeBelongsToItsDatabaseByIdElseByName) {
  const std::string a = "1b4e28ba-2fa1-11d2-883f-0016d3cca427",
                    b = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  struct Case {
    std::string takeName, takeId, name, id;
    bool belongs;
  } cases[] = {
      {"host=db1 dbname=sound", a, "postgresql://db1/sound", a, true},  // spelt otherwise
      {"host=db1 dbname=sound", a, "host=db1 dbname=sound", b, false},  // same text, another one
      {"host=db1 dbname=sound", "", "host=db1 dbname=sound", a, true},  // an older take
      {"host=db1 dbname=sound", "", "postgresql://db1/sound", a, false},
      {"host=db1 dbname=sound", a, "host=db1 dbname=sound", "", true},  // id not readable now
  };
  for (const Case& c : cases) {
    TakeRecord r = Sample();
    r.database = c.takeName;
    r.databaseId = c.takeId;
    EXPECT_EQ(TakeBelongsTo(r, TakeDatabase{c.name, c.id}), c.belongs) << c.name << " " << c.id;
  }
}

TEST(TakeRecord, RefusesDamagedAndHostileText) {
  const std::string good = SidecarText(Sample());
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string s = good;
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return s.replace(at, from.size(), to);
  };
  const std::pair<const char*, std::string> cases[] = {
      {"empty", ""},
      {"not json", "take=x"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"take in another folder", replaced("\"__REC__.tmp\"", "\"../../home/u/thesis.odt\"")},
      {"absolute take", replaced("\"__REC__.tmp\"", "\"/etc/passwd\"")},
      {"dot-dot take", replaced("\"__REC__.tmp\"", "\"..\"")},
      {"odd hex", replaced("\"format\": \"", "\"format\": \"0")},
      {"short format", replaced("\"format\": \"", "\"format\": \"0100\", \"x\": \"")},
      {"bad time", replaced("Z\"", "\"")},
      {"key as text", replaced("\"key\": 42", "\"key\": \"42\"")},
      {"unknown kind", replaced("\"file\"", "\"pipe\"")},
      {"other version", replaced("\"version\": 1", "\"version\": 2")},
  };
  for (const auto& [name, text] : cases) {
    std::string reason;
    EXPECT_FALSE(ParseSidecarText(text, reason)) << name;
    EXPECT_FALSE(reason.empty()) << name;
  }
}

TEST(TakeRecord, SidecarIsExclusiveAndPrivate) {
  const fs::path dir = fs::path(::testing::TempDir()) / "take_record_sidecar";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = (dir / "x.take").string();
  const int fd = CreateSidecar(path, Sample());
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string reason;
  auto back = ReadSidecar(fd, reason);
  ::close(fd);
  ASSERT_TRUE(back) << reason;
  EXPECT_EQ(back->table, "db");
  // An existing file, or a link to one, is never replaced.
  EXPECT_THROW(CreateSidecar(path, Sample()), Exception);
  fs::create_symlink(dir / "victim", dir / "link.take");
  EXPECT_THROW(CreateSidecar((dir / "link.take").string(), Sample()), Exception);
  EXPECT_FALSE(fs::exists(dir / "victim"));
  fs::remove_all(dir);
}

TEST(TakeRecord, DatabaseIdentityIsStable) {
  const fs::path dir = fs::path(::testing::TempDir()) / "take_record_identity";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "a.db";
  { std::ofstream(db) << ""; }
  fs::create_symlink(db, dir / "b.db");
  EXPECT_EQ(DatabaseIdentity(db.string()), DatabaseIdentity((dir / "b.db").string()));
  EXPECT_EQ(DatabaseIdentity(db.string())[0], '/');
  const std::string masked = DatabaseIdentity("postgresql://u:secret@localhost/x");
  EXPECT_EQ(masked.find("secret"), std::string::npos);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace fonora
