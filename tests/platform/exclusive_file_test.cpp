// SPDX-License-Identifier: MIT
// Exclusive, owner-only file creation: a taken name (a file or a planted link) is never opened,
// the next free name is used instead, the file is 0600 whatever the umask, and a failure names
// the file and the system's reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/rtl/ExclusiveFile.h"

namespace fonora {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the running test, and removes it
// afterwards. The tests plant files or links there under full paths from Path, let
// CreateExclusiveFile pick a name, and read the outcome back by name through Slurp. Reading by
// name rather than through the returned stream shows what landed in which file, the planted ones
// included.
class ExclusiveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fDir = fs::path(::testing::TempDir()) /
           ("fonora_exclusive_" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Files left by an aborted run would occupy names and shift the numbers the tests expect.
    fs::remove_all(fDir);
    fs::create_directories(fDir);
  }
  void TearDown() override { fs::remove_all(fDir); }
  std::string Path(const std::string& Name) const { return (fDir / Name).string(); }
  static std::string Slurp(const std::string& P) {
    std::ifstream f(P, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  fs::path fDir;
};

// Attempt 0 keeps the name and attempt n appends n + 1, so attempt 1 gives "-2". Only the last dot
// of the file name starts the extension: a dot in a folder name or at the front of a hidden file
// does not.
TEST_F(ExclusiveFile, NumberedNamesGoBeforeTheExtension) {
  struct Case {
    std::string name;
    int attempt;
    std::string want;
  } cases[] = {
      {"take.wav", 0, "take.wav"},       {"take.wav", 1, "take-2.wav"},
      {"dir.x/take", 2, "dir.x/take-3"}, {"/a/.hidden", 1, "/a/.hidden-2"},
      {"a.b.wav", 1, "a.b-2.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(NumberedFileName(c.name, c.attempt), c.want) << c.name;
}

TEST_F(ExclusiveFile, ATakenNameOrAPlantedLinkGetsTheNextFreeNameOwnerOnly) {
  // With no umask, the 0600 checked below can only come from the mode set at creation.
  const mode_t old = ::umask(0);
  std::ofstream(Path("take.wav")) << "first take";
  std::ofstream(Path("victim")) << "not ours";
  fs::create_symlink(Path("victim"), Path("take-2.wav"));

  // The file holds take.wav and the link holds take-2.wav, so a gets take-3.wav and b, finding
  // that taken too, take-4.wav.
  auto a = CreateExclusiveFile(Path("take.wav"));
  auto b = CreateExclusiveFile(Path("take.wav"));
  ::umask(old);
  EXPECT_EQ(a->FileName(), Path("take-3.wav"));
  EXPECT_EQ(b->FileName(), Path("take-4.wav"));
  a->WriteBuffer("aaa", 3);
  b->WriteBuffer("bb", 2);
  EXPECT_TRUE(a->Sync());
  EXPECT_EQ(Slurp(Path("take.wav")), "first take");
  EXPECT_EQ(Slurp(Path("victim")), "not ours");
  EXPECT_EQ(Slurp(Path("take-3.wav")), "aaa");
  EXPECT_EQ(Slurp(Path("take-4.wav")), "bb");
  for (const char* n : {"take-3.wav", "take-4.wav"}) {
    struct stat st {};
    ASSERT_EQ(::stat(Path(n).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << n;
  }
}

TEST_F(ExclusiveFile, FailuresNameTheFileAndTheReason) {
  try {
    CreateExclusiveFile(Path("missing/take.wav"));
    FAIL() << "created in a missing folder";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Cannot create file " + Path("missing/take.wav") + ". No such file or directory");
  }
  std::ofstream(Path("x")) << "";
  std::ofstream(Path("x-2")) << "";
  try {
    // Two attempts cover just x and x-2, both taken.
    CreateExclusiveFile(Path("x"), 2);
    FAIL() << "every name was taken";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("2 names of this pattern are taken"), std::string::npos)
        << e.Message();
  }
}

TEST_F(ExclusiveFile, DiscardRemovesOnlyTheFileItMade) {
  auto a = CreateExclusiveFile(Path("a.wav"));
  a->Discard();
  EXPECT_FALSE(fs::exists(Path("a.wav")));

  // Someone replaced the name meanwhile: their file stays.
  auto b = CreateExclusiveFile(Path("b.wav"));
  // b still has its own file open, but the name now leads to a different one.
  fs::remove(Path("b.wav"));
  std::ofstream(Path("b.wav")) << "theirs";
  b->Discard();
  EXPECT_EQ(Slurp(Path("b.wav")), "theirs");
}

}  // namespace
}  // namespace fonora
