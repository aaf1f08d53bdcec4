// SPDX-License-Identifier: MIT
// The demo's building blocks without the component: the run time's number format, the
// exception text, the display check and the main-thread wake from Qt's event loop.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <map>
#include <thread>

#include "AppTestKit.h"
#include "FloatFormat.h"
#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"

namespace fonora::apptest {
namespace {

// Width 0 means no padding and precision 0 means 15 significant digits, so 1/3 gives fifteen
// threes. Width pads on the left: 0 at width 2 becomes " 0", while "2.5" is already longer and
// stays as it is. Exponents have at least three digits and carry a sign only when negative. Small
// values stay in plain notation down to 0.00001, where C's %g would already have switched to an
// exponent.
TEST(FloatFormatTest, GeneralFormatAsTheRunTimeWritesIt) {
  struct Case {
    double Value;
    int Width, Precision;
    const char* Text;
  } cases[] = {
      {110250 / 1024.0, 0, 0, "107.666015625"},  // 15 digits, not C's 6
      {2.5, 2, 4, "2.5"},
      {0.5, 2, 4, "0.5"},
      {0, 2, 4, " 0"},
      {2, 0, 0, "2"},
      {-2.5, 0, 0, "-2.5"},
      {1.0 / 3, 0, 0, "0.333333333333333"},
      {1234.5678, 2, 4, "1235"},
      {12345.6, 2, 4, "1.235E004"},  // more integer digits than the precision
      {9999.6, 0, 4, "1E004"},       // rounding carries into a fifth digit
      {123456789.123456789, 0, 2, "1.2E008"},
      {0.00001, 0, 0, "0.00001"},
      {0.000009, 0, 0, "9E-006"},
      {1e300, 0, 0, "1E300"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatGeneral(c.Value, c.Width, c.Precision), c.Text)
        << c.Value << " %" << c.Width << "." << c.Precision << "g";
}

// Only the last character decides: "/tmp/x" ends in a letter, so even a path gets the full stop,
// while "!" and "." are left alone. An empty message is replaced by a fallback text.
TEST(DemoApplicationTest, ExceptionTextGetsAFullStopAfterALetter) {
  const std::map<std::string, std::string> cases = {
      {"Could not start recording!", "Could not start recording!"},
      {"Stream write error", "Stream write error."},
      {"Done.", "Done."},
      {"Cannot open /tmp/x", "Cannot open /tmp/x."},
      {"", "unexplained failure."},
  };
  for (const auto& [message, shown] : cases)
    EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(Exception(message))), shown) << message;
}

// The check reads the environment through a lookup function passed to it, so the cases never touch
// the variables of the test process. An empty DISPLAY counts as none.
TEST(DemoApplicationTest, NoPlatformOnlyWithoutDisplayAndChoice) {
  struct Case {
    std::map<std::string, std::string> Env;
    bool Refused;
  } cases[] = {
      {{}, true},
      {{{"DISPLAY", ""}}, true},
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}}, false},
      {{{"QT_QPA_PLATFORM", "offscreen"}}, false},
  };
  for (const Case& c : cases) {
    auto why = NoPlatformReason([&](const char* n) -> const char* {
      auto it = c.Env.find(n);
      // Null for an unset name, as getenv answers; the pointer for a set one stays valid because
      // the case outlives the call.
      return it == c.Env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(why.has_value(), c.Refused);
    if (why) {
      EXPECT_EQ(why->find('\n'), std::string::npos) << "one line";
    }
  }
}

TEST(DemoProgramTest, CommandLine) {
  struct Case {
    std::vector<const char*> Args;
    std::string Database, Error;
    bool Help;
    // The defaults let rows that expect neither flag end after Help.
    bool Version = false;
    bool Local = false;
  } cases[] = {
      {{}, "", "", false},
      {{"--database", "/tmp/a.db"}, "/tmp/a.db", "", false},
      {{"--database=/tmp/b.db"}, "/tmp/b.db", "", false},
      {{"-style", "fusion"}, "", "", false},  // Qt's own
      {{"--database"}, "", "--database needs a file name", false},
      {{"--database="}, "", "--database needs a file name", false},
      {{"--db", "x"}, "", "unknown option --db", false},
      {{"--help"}, "", "", true},
      {{"--version"}, "", "", false, true},
      {{"--local", "--database", "x"}, "x", "", false, false, true},
  };
  for (const Case& c : cases) {
    // The program name takes the first place as in main. No null pointer closes the array, so the
    // parser has to go by the count.
    std::vector<const char*> argv = {"fonora-demo"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const TDemoOptions o = ParseDemoArguments(int(argv.size()), argv.data());
    EXPECT_EQ(o.Database, c.Database);
    EXPECT_EQ(o.Error, c.Error);
    EXPECT_EQ(o.Help, c.Help);
    EXPECT_EQ(o.Version, c.Version);
    EXPECT_EQ(o.Local, c.Local);
  }
}

TEST(DemoProgramTest, WithoutADisplayItSaysSoInOneLineAndExits1) {
  // The shell prints the program's exit status as the last line, because pclose would only report
  // that of echo.
  const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM " +
                          std::string(FONORA_BUILD_DIR) + "/app/fonora-demo 2>&1; echo status=$?";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  const size_t nl = out.find('\n');
  ASSERT_NE(nl, std::string::npos) << out;
  EXPECT_NE(out.find("no display"), std::string::npos) << out;
  // Everything after the first line break must be the status line, so a message of two lines fails
  // here.
  EXPECT_EQ(out.substr(nl + 1), "status=1\n") << out;
}

class ControlsTest : public AppTest {};

TEST_F(ControlsTest, DatabaseGoesUnderTheDataHome) {
  EXPECT_EQ(DefaultDatabasePath(), fDir + "/data/fonora/fonora.db");
  // Asking for the path has also created its folder.
  EXPECT_TRUE(std::filesystem::is_directory(fDir + "/data/fonora"));
  ::unsetenv("XDG_DATA_HOME");
  // Copied into a string because the setenv below may invalidate getenv's pointer; HOME is put
  // back for the tests that follow in this process.
  const std::string home = getenv("HOME");
  ::setenv("HOME", fDir.c_str(), 1);
  EXPECT_EQ(DefaultDatabasePath(), fDir + "/.local/share/fonora/fonora.db");
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ControlsTest, CallsFromOtherThreadsRunWhileQtsLoopIsIdle) {
  // No CheckSynchronize here: only Qt's event loop runs, woken by the queued call.
  std::atomic<bool> ran{false}, returned{false};
  // Synchronize returns only after the main thread has run the call, so the main thread must keep
  // its event loop going until the flag is set; joining first would deadlock.
  std::thread t([&] {
    TThread::Synchronize(nullptr, [&] { ran = GetCurrentThreadId() == MainThreadID(); });
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
  t.join();
  EXPECT_TRUE(ran);
}

TEST_F(ControlsTest, ExceptionOfADeliveredHandlerIsShownInAMessageBox) {
  std::string shown;
  // Registered before the event is posted, since the message box blocks in its own modal loop
  // until something answers it.
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->windowTitle().toStdString() + ": " + box->text().toStdString();
    box->accept();
  });
  PostNotifyEvent(nullptr, [](TObject*) { throw Exception("Device failure"); });
  EXPECT_TRUE(WaitUntil([&] { return *answered; }));
  EXPECT_EQ(shown, "Fonora Demo: Device failure.");
}

}  // namespace
}  // namespace fonora::apptest
