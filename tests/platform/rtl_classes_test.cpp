// SPDX-License-Identifier: MIT
// The run-time classes: formatting, Assign, memory and file streams with their errors, components
// with ownership and free notification, and the private cache directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/rtl/Classes.h"

namespace fonora {
namespace {

// Exercises the run-time classes through what a caller can observe: returned values, exception
// messages, and the state of files and objects afterwards. Small subclasses provoke the cases: two
// unrelated classes for Assign, a stream that writes too little, and a component that records the
// removal of another. The file tests work in folders named by process number and let each stream
// go out of scope before the same file is opened again. Where the order of destruction is the
// subject, components are created with new and deleted by hand.
class TFoo : public TPersistent {};
class TBar : public TPersistent {};

TEST(Rtl, FormatHandlesTheSpecifiersMessagesUse) {
  // Strings go to %s as std::string or as plain text. %2.4g keeps four significant digits, so
  // 12.34567 becomes 12.35, and the 300-character argument shows that a long result is not cut.
  struct Case {
    std::string got, want;
  } cases[] = {
      {Format("Cannot create file %s", std::string("a.wav")), "Cannot create file a.wav"},
      {Format("%d bytes", -12), "-12 bytes"},
      {Format("%g", 1.5), "1.5"},
      {Format("%2.4g s", 12.34567), "12.35 s"},
      {Format("%s/%s", "x", std::string(300, 'y')), "x/" + std::string(300, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Rtl, AssignBetweenUnrelatedClassesNamesBoth) {
  TFoo foo;
  TBar bar;
  EXPECT_EQ(foo.ClassName(), "TFoo");
  try {
    // The message names the source first, then the target.
    foo.Assign(&bar);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TBar to a TFoo");
  }
  EXPECT_THROW(foo.Assign(nullptr), Exception);
}

TEST(Rtl, MemoryStreamReadWriteSeek) {
  TMemoryStream m;
  EXPECT_EQ(m.Position(), 0);
  m.WriteBuffer("0123456789", 10);
  EXPECT_EQ(m.Position(), 10);
  EXPECT_EQ(m.Size(), 10);
  // From 10 back by 4 gives 6; the next line reaches the same 6 from the end.
  EXPECT_EQ(m.Seek(-4, soFromCurrent), 6);
  EXPECT_EQ(m.Seek(-4, soFromEnd), 6);
  // Refused seeks, to a negative target or with an unknown origin, return -1 and leave the
  // position at 6, on which the read below relies.
  EXPECT_EQ(m.Seek(-1, soFromBeginning), -1);
  EXPECT_EQ(m.Seek(0, 7), -1);
  char buf[8] = {};
  EXPECT_EQ(m.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(m.Read(buf, 8), 0);
  m.SetPosition(8);
  try {
    // Two bytes are left from 8 on. Read would return 2, while ReadBuffer raises unless it gets
    // the full count.
    m.ReadBuffer(buf, 3);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  // Writing past the end after a seek fills the gap.
  EXPECT_EQ(m.Seek(12, soFromBeginning), 12);
  m.WriteBuffer("x", 1);
  EXPECT_EQ(m.Size(), 13);
}

class FailingStream : public TMemoryStream {
 public:
  // Reports half of what was asked: for the 4 bytes below WriteBuffer is told 2 and must raise.
  int32_t Write(const void*, int32_t Count) override { return Count / 2; }
};

TEST(Rtl, WriteBufferRaisesOnShortWrite) {
  FailingStream s;
  try {
    s.WriteBuffer("abcd", 4);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Stream write error");
  }
}

TEST(Rtl, FileStreamCreateTruncatesAndOpenReads) {
  auto dir = std::filesystem::temp_directory_path() / ("fonora_rtl_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string name = (dir / "f.bin").string();
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("hello", 5);
  }
  {
    TFileStream f(name, fmCreate);  // truncates
    EXPECT_EQ(f.Size(), 0);
    f.WriteBuffer("ab", 2);
  }
  {
    TFileStream f(name, fmOpenRead);
    EXPECT_EQ(f.Size(), 2);
    char b[2];
    f.ReadBuffer(b, 2);
    EXPECT_EQ(std::string(b, 2), "ab");
    // Write reports the failure by its result; it is WriteBuffer that raises.
    EXPECT_EQ(f.Write("z", 1), -1);  // read-only
  }
  std::filesystem::remove_all(dir);
}

// A file stream answers positions without asking the system once it knows where it stands;
// after every kind of move the position it answers is where the descriptor really is.
TEST(Rtl, FileStreamPositionFollowsEveryMove) {
  auto dir = std::filesystem::temp_directory_path() / ("fonora_pos_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  TFileStream f((dir / "p.bin").string(), fmCreate);
  // Asks the system for the descriptor's offset, past whatever the stream remembers. Moving by 0
  // from the current position changes nothing, so the check does not disturb the next step.
  auto real = [&] { return int32_t(::lseek(f.Handle(), 0, SEEK_CUR)); };
  char b[8] = {};
  // The steps build on each other, so their order matters: after the seek to 3, reading 4 gives 7
  // and writing 2 gives 9. Asking for the size must leave 9 in place, and shrinking to 4 pulls the
  // position back from 6 to the new end.
  struct Step {
    const char* what;
    std::function<void()> move;
    int32_t at;
  } steps[] = {
      {"write", [&] { f.WriteBuffer("0123456789", 10); }, 10},
      {"seek from the start", [&] { f.Seek(3, soFromBeginning); }, 3},
      {"seek to where it stands", [&] { f.Seek(3, soFromBeginning); }, 3},
      {"read", [&] { f.ReadBuffer(b, 4); }, 7},
      {"write inside", [&] { f.WriteBuffer("ab", 2); }, 9},
      {"size", [&] { EXPECT_EQ(f.Size(), 10); }, 9},
      {"seek from the end", [&] { f.Seek(-1, soFromEnd); }, 9},
      {"read past the end", [&] { EXPECT_EQ(f.Read(b, 8), 1); }, 10},
      {"seek from here", [&] { f.Seek(-4, soFromCurrent); }, 6},
      {"shrink below", [&] { f.SetSize(4); }, 4},
      {"refused seek", [&] { EXPECT_EQ(f.Seek(-100, soFromCurrent), -1); }, 4},
  };
  for (const Step& s : steps) {
    s.move();
    EXPECT_EQ(f.Position(), s.at) << s.what;
    EXPECT_EQ(real(), s.at) << s.what;
  }
  std::filesystem::remove_all(dir);
}

TEST(Rtl, FileStreamErrorsNameTheFileAndReason) {
  // The system lets a folder be opened for reading, so for "/" the refusal has to come from the
  // stream class.
  struct Case {
    std::string name;
    uint16_t mode;
    std::string prefix;
  } cases[] = {
      {"/nonexistent-dir/x.wav", fmCreate, "Cannot create file /nonexistent-dir/x.wav"},
      {"/nonexistent-dir/x.wav", fmOpenRead, "Cannot open file /nonexistent-dir/x.wav"},
      {"/", fmOpenRead, "Cannot open file /"},
  };
  for (const auto& c : cases) {
    try {
      TFileStream f(c.name, c.mode);
      ADD_FAILURE() << c.name;
    } catch (const Exception& e) {
      // A match at index 0 means the message starts with the prefix. The next check wants more
      // than two further characters, so that a bare separator does not pass for a reason.
      EXPECT_EQ(e.Message().rfind(c.prefix, 0), 0u) << e.Message();
      EXPECT_GT(e.Message().size(), c.prefix.size() + 2) << "no reason given: " << e.Message();
    }
  }
}

class Watcher : public TComponent {
 public:
  using TComponent::TComponent;
  TComponent* watched = nullptr;
  int removed = 0;

 protected:
  // Compares the component as well as the operation, so the removal of some other component leaves
  // the reference alone. Clearing it here, while the deletion is under way, keeps it from
  // dangling.
  void Notification(TComponent* c, TOperation op) override {
    if (op == opRemove && c == watched) {
      watched = nullptr;
      ++removed;
    }
  }
};

TEST(Rtl, FreeNotificationClearsReferenceEitherWayRound) {
  Watcher w;
  auto* other = new TComponent;
  w.watched = other;
  // w does not own other; this registration is what gets it told of the deletion.
  w.FreeNotification(other);
  delete other;
  EXPECT_EQ(w.watched, nullptr);
  EXPECT_EQ(w.removed, 1);

  // The watcher going first must not leave a dangling link in the other.
  auto* w2 = new Watcher;
  TComponent other2;
  w2->FreeNotification(&other2);
  // The real check comes after SUCCEED, when other2 is destroyed at the end of the scope: a link
  // left to w2 would then lead into freed memory.
  delete w2;
  SUCCEED();
}

TEST(Rtl, OwnerDestroysItsComponents) {
  auto* owner = new TComponent;
  auto* a = new Watcher(owner);
  a->SetName("A");
  EXPECT_EQ(owner->FindComponent("A"), a);
  EXPECT_EQ(owner->ComponentCount(), 1);
  delete owner;  // frees a; ASan reports a leak otherwise
}

TEST(Rtl, CacheDirIsPrivate) {
  auto dir = std::filesystem::temp_directory_path() / ("fonora_cache_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Puts the cache under the test's folder, so the user's real one is not touched.
  setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  std::string d = FonoraCacheDir();
  EXPECT_EQ(d, (dir / "fonora").string());
  struct stat st;
  ASSERT_EQ(stat(d.c_str(), &st), 0);
  // No rights for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  unsetenv("XDG_CACHE_HOME");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fonora
