// The demo's building blocks without the component: the run time's number format, the
// exception text, the display check, the main-thread wake from Qt's event loop, the
// data-aware navigator and edit over a real table, and the format-choice dialog.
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
#include "DBCtrls.h"
#include "FloatFormat.h"
#include "QtFormatChooser.h"
#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"

namespace fonora::apptest {
namespace {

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

TEST(DemoApplicationTest, ExceptionTextGetsAFullStopAfterALetter) {
  const std::map<std::string, std::string> cases = {
      {"Could not start recording!", "Could not start recording!"},
      {"Stream write error", "Stream write error."},
      {"Done.", "Done."},
      {"Cannot open /tmp/x", "Cannot open /tmp/x."},
      {"", ""},
  };
  for (const auto& [message, shown] : cases)
    EXPECT_EQ(ExceptionMessage(std::make_exception_ptr(Exception(message))), shown) << message;
}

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
  } cases[] = {
      {{}, "", "", false},
      {{"--database", "/tmp/a.db"}, "/tmp/a.db", "", false},
      {{"--database=/tmp/b.db"}, "/tmp/b.db", "", false},
      {{"-style", "fusion"}, "", "", false},  // Qt's own
      {{"--database"}, "", "--database needs a file name", false},
      {{"--database="}, "", "--database needs a file name", false},
      {{"--db", "x"}, "", "unknown option --db", false},
      {{"--help"}, "", "", true},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"fonora-demo"};
    argv.insert(argv.end(), c.Args.begin(), c.Args.end());
    const TDemoOptions o = ParseDemoArguments(int(argv.size()), argv.data());
    EXPECT_EQ(o.Database, c.Database);
    EXPECT_EQ(o.Error, c.Error);
    EXPECT_EQ(o.Help, c.Help);
  }
}

TEST(DemoProgramTest, WithoutADisplayItSaysSoInOneLineAndExits1) {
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
  EXPECT_EQ(out.substr(nl + 1), "status=1\n") << out;
}

class ControlsTest : public AppTest {};

TEST_F(ControlsTest, DatabaseGoesUnderTheDataHome) {
  EXPECT_EQ(DefaultDatabasePath(), fDir + "/data/fonora/fonora.db");
  EXPECT_TRUE(std::filesystem::is_directory(fDir + "/data/fonora"));
  ::unsetenv("XDG_DATA_HOME");
  const std::string home = getenv("HOME");
  ::setenv("HOME", fDir.c_str(), 1);
  EXPECT_EQ(DefaultDatabasePath(), fDir + "/.local/share/fonora/fonora.db");
  ::setenv("HOME", home.c_str(), 1);
}

TEST_F(ControlsTest, CallsFromOtherThreadsRunWhileQtsLoopIsIdle) {
  // No CheckSynchronize here: only Qt's event loop runs, woken by the queued call.
  std::atomic<bool> ran{false}, returned{false};
  std::thread t([&] {
    TThread::Synchronize(nullptr, [&] { ran = GetCurrentThreadId() == MainThreadID(); });
    returned = true;
  });
  EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 5000));
  t.join();
  EXPECT_TRUE(ran);
}

TEST_F(ControlsTest, ExceptionOfADeliveredHandlerIsShownInAMessageBox) {
  std::string shown;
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

// A table of three songs and the controls over it.
class DataControlsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    TTable t;
    t.SetDatabaseName(Path("songs.db"));
    t.SetTableName("db");
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Info", ftString, 50);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
    fTable = std::make_unique<TTable>();
    fTable->SetDatabaseName(Path("songs.db"));
    fTable->SetTableName("db");
    fSource = std::make_unique<TDataSource>();
    fSource->SetDataSet(fTable.get());
    fNav = std::make_unique<TDBNavigator>();
    fNav->SetDataSource(fSource.get());
    fEdit = std::make_unique<TDBEdit>();
    fEdit->SetDataSource(fSource.get());
    fEdit->SetDataField("Name");
  }
  void TearDown() override {
    fEdit.reset();
    fNav.reset();
    fSource.reset();
    fTable.reset();
    AppTest::TearDown();
  }
  void AddSongs(std::initializer_list<const char*> Names) {
    fTable->Open();
    for (const char* n : Names) {
      fTable->Append();
      fTable->FieldByName("Name")->SetAsString(n);
      fTable->Post();
    }
    fTable->First();
  }
  // The enabled buttons as a string of ten 0/1.
  std::string Enabled() const {
    std::string s;
    for (int b = 0; b < TDBNavigator::kButtonCount; ++b)
      s += fNav->Button(static_cast<TDBNavigator::TNavigateBtn>(b))->isEnabled() ? '1' : '0';
    return s;
  }
  void Click(TDBNavigator::TNavigateBtn B) { fNav->Button(B)->click(); }

  std::unique_ptr<TTable> fTable;
  std::unique_ptr<TDataSource> fSource;
  std::unique_ptr<TDBNavigator> fNav;
  std::unique_ptr<TDBEdit> fEdit;
};

TEST_F(DataControlsTest, NavigatorButtonsFollowTheDataSetsState) {
  //                 first prior next last insert delete edit post cancel refresh
  EXPECT_EQ(Enabled(), "0000000000") << "closed";
  AddSongs({"one", "two", "three"});
  EXPECT_EQ(Enabled(), "0011111001") << "on the first record";
  Click(TDBNavigator::nbNext);
  EXPECT_EQ(fEdit->text(), "two");
  EXPECT_EQ(Enabled(), "1111111001") << "in the middle";
  Click(TDBNavigator::nbLast);
  EXPECT_EQ(fEdit->text(), "three");
  EXPECT_EQ(Enabled(), "1100111001") << "on the last record";
  Click(TDBNavigator::nbEdit);
  EXPECT_EQ(fTable->State(), dsEdit);
  EXPECT_EQ(Enabled(), "1100110111") << "editing";
  Click(TDBNavigator::nbCancel);
  EXPECT_EQ(fTable->State(), dsBrowse);
  Click(TDBNavigator::nbInsert);
  EXPECT_EQ(fTable->State(), dsInsert);
  EXPECT_EQ(fEdit->text(), "");
  Click(TDBNavigator::nbCancel);
  Click(TDBNavigator::nbFirst);
  EXPECT_EQ(fEdit->text(), "one");
  EXPECT_EQ(Enabled(), "0011111001");
}

TEST_F(DataControlsTest, NavigatorButtonsHaveHints) {
  const std::vector<std::string> hints = {
      "First record",  "Prior record", "Next record", "Last record", "Insert record",
      "Delete record", "Edit record",  "Post edit",   "Cancel edit", "Refresh data"};
  for (int b = 0; b < TDBNavigator::kButtonCount; ++b)
    EXPECT_EQ(fNav->Button(static_cast<TDBNavigator::TNavigateBtn>(b))->toolTip().toStdString(),
              hints[size_t(b)]);
}

TEST_F(DataControlsTest, DeleteAsksAndKeepsTheRecordOnCancel) {
  AddSongs({"one", "two"});
  for (bool confirm : {false, true}) {
    std::string question;
    auto answered = AnswerModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      question = box->text().toStdString();
      box->button(confirm ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    });
    Click(TDBNavigator::nbDelete);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(question, "Delete record?");
    EXPECT_EQ(fTable->RecordCount(), confirm ? 1 : 2);
  }
  EXPECT_EQ(fEdit->text(), "two");
}

TEST_F(DataControlsTest, TypingEditsAndPostingStoresTheText) {
  AddSongs({"one", "two"});
  fEdit->show();
  fEdit->setFocus();
  QTest::keyClick(fEdit.get(), Qt::Key_End);
  EXPECT_EQ(fTable->State(), dsBrowse) << "moving the cursor does not edit";
  QTest::keyClicks(fEdit.get(), " more");
  EXPECT_EQ(fTable->State(), dsEdit);
  EXPECT_EQ(fEdit->text(), "one more");
  Click(TDBNavigator::nbPost);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "one more");
  // Moving on posts what was typed, too.
  QTest::keyClick(fEdit.get(), Qt::Key_Backspace);
  Click(TDBNavigator::nbNext);
  Click(TDBNavigator::nbPrior);
  EXPECT_EQ(fEdit->text(), "one mor");
  // Cancel brings back what is stored.
  QTest::keyClicks(fEdit.get(), "xyz");
  Click(TDBNavigator::nbCancel);
  EXPECT_EQ(fEdit->text(), "one mor");
}

TEST_F(DataControlsTest, TypingIntoAnEmptyTableInsertsARecord) {
  fTable->Open();
  fEdit->show();
  fEdit->setFocus();
  QTest::keyClicks(fEdit.get(), "first song");
  EXPECT_EQ(fTable->State(), dsInsert);
  Click(TDBNavigator::nbPost);
  EXPECT_EQ(fTable->RecordCount(), 1);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "first song");
}

TEST_F(DataControlsTest, TheFieldsSizeLimitsTheText) {
  AddSongs({"one"});
  EXPECT_EQ(fEdit->maxLength(), 100);
  fEdit->show();
  fEdit->setFocus();
  QTest::keyClicks(fEdit.get(), QString(120, 'x'));
  EXPECT_EQ(fEdit->text().size(), 100);
  Click(TDBNavigator::nbPost);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString().size(), 100u);
}

// ---- the format-choice dialog ----

AcmChoiceRequest TwoTags() {
  AcmChoiceRequest r;
  r.tags.push_back({1, "PCM", {{{}, "8,000 Hz, 8 Bit, Mono"}, {{}, "22,050 Hz, 16 Bit, Mono"}}});
  r.tags.push_back({0x31, "GSM 6.10", {{{}, "8,000 Hz, Mono"}, {{}, "22,050 Hz, Mono"}}});
  r.initialTag = 0;
  r.initialFormat = 1;
  return r;
}

class FormatChooserTest : public AppTest {};

TEST_F(FormatChooserTest, OpensOnTheInitialFormatAndAnswersTheChoice) {
  TQtFormatChooserScope scope;
  const AcmChoiceRequest request = TwoTags();
  std::string opened;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* dlg = qobject_cast<TFormatChooseDlg*>(w);
    ASSERT_NE(dlg, nullptr);
    opened = dlg->TagBox()->currentText().toStdString() + " / " +
             dlg->FormatList()->currentItem()->text().toStdString();
    dlg->TagBox()->setCurrentIndex(1);  // the formats follow the tag
    EXPECT_EQ(dlg->FormatList()->count(), 2);
    EXPECT_EQ(dlg->FormatList()->item(0)->text(), "8,000 Hz, Mono");
    dlg->FormatList()->setCurrentRow(1);
    dlg->Buttons()->button(QDialogButtonBox::Ok)->click();
  });
  AcmChoiceAnswer answer;
  TQtFormatChooser chooser;
  EXPECT_TRUE(chooser.Choose(request, answer));
  EXPECT_TRUE(*answered);
  EXPECT_EQ(opened, "PCM / 22,050 Hz, 16 Bit, Mono");
  EXPECT_EQ(answer.tag, 1);
  EXPECT_EQ(answer.format, 1);
}

TEST_F(FormatChooserTest, CancelAnswersNothing) {
  auto answered = AnswerModal([](QWidget* w) {
    qobject_cast<TFormatChooseDlg*>(w)->Buttons()->button(QDialogButtonBox::Cancel)->click();
  });
  AcmChoiceAnswer answer;
  TQtFormatChooser chooser;
  EXPECT_FALSE(chooser.Choose(TwoTags(), answer));
  EXPECT_TRUE(*answered);
  EXPECT_EQ(answer.tag, -1);
}

}  // namespace
}  // namespace fonora::apptest
