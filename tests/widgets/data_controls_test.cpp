// SPDX-License-Identifier: MIT
// The data-aware navigator and edit over a real table (buttons following the data set's
// state, hints with their keys, the delete question, typing, posting, the field's size, the
// keyboard shortcuts), and the format-choice dialog.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "db/DBTables.h"
#include "widgets/DataControls.h"
#include "widgets/FormatChooser.h"
#include "widgets/WidgetTestKit.h"

namespace fonora::widgettest {
namespace {

// A table of three songs and the controls over it.
class DataControlsTest : public WidgetTest {
 protected:
  // The base SetUp comes first because Path() builds on the directory it creates. The fixture's
  // table is bound to the source and both controls but left closed, so a test starts with no
  // current record until it opens the table itself or through AddSongs.
  void SetUp() override {
    WidgetTest::SetUp();
    // This local table only creates the storage; fTable is a second object that finds the same
    // table by database and table name.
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
    fNav = std::make_unique<DbNavigator>();
    fNav->setDataSource(fSource.get());
    fEdit = std::make_unique<DbEdit>();
    fEdit->setDataSource(fSource.get());
    fEdit->setDataField("Name");
  }
  // Takes things down against the direction of use: the controls point at the source and the
  // source at the table, so each goes before what it refers to. The base TearDown runs last, since
  // it removes the directory that holds songs.db.
  void TearDown() override {
    fEdit.reset();
    fNav.reset();
    fSource.reset();
    fTable.reset();
    WidgetTest::TearDown();
  }
  // Leaves the table open on the first of Names. Each record is posted before the next Append, so
  // no edit is pending when the test begins.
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
    // Characters follow the enum's order. "0011111001", for example, means first and prior off,
    // next to edit on, post and cancel off, refresh on.
    std::string s;
    for (int b = 0; b < DbNavigator::kButtonCount; ++b)
      s += fNav->button(static_cast<DbNavigator::NavigateButton>(b))->isEnabled() ? '1' : '0';
    return s;
  }
  // QAbstractButton::click() does nothing on a disabled button, so a button that is wrongly
  // disabled shows up in the expectation after the click.
  void Click(DbNavigator::NavigateButton B) { fNav->button(B)->click(); }

  // Declared from the table up to the controls, so that implicit destruction, which runs in
  // reverse, also ends with the table.
  std::unique_ptr<TTable> fTable;
  std::unique_ptr<TDataSource> fSource;
  std::unique_ptr<DbNavigator> fNav;
  std::unique_ptr<DbEdit> fEdit;
};

TEST_F(DataControlsTest, NavigatorButtonsFollowTheDataSetsState) {
  //                 first prior next last insert delete edit post cancel refresh
  EXPECT_EQ(Enabled(), "0000000000") << "closed";
  AddSongs({"one", "two", "three"});
  EXPECT_EQ(Enabled(), "0011111001") << "on the first record";
  Click(DbNavigator::NextButton);
  EXPECT_EQ(fEdit->text(), "two");
  EXPECT_EQ(Enabled(), "1111111001") << "in the middle";
  Click(DbNavigator::LastButton);
  EXPECT_EQ(fEdit->text(), "three");
  EXPECT_EQ(Enabled(), "1100111001") << "on the last record";
  Click(DbNavigator::EditButton);
  EXPECT_EQ(fTable->State(), dsEdit);
  // Compared with browsing on the last record, edit goes off while post and cancel come on; insert
  // and delete stay available.
  EXPECT_EQ(Enabled(), "1100110111") << "editing";
  Click(DbNavigator::CancelButton);
  EXPECT_EQ(fTable->State(), dsBrowse);
  Click(DbNavigator::InsertButton);
  EXPECT_EQ(fTable->State(), dsInsert);
  EXPECT_EQ(fEdit->text(), "");
  Click(DbNavigator::CancelButton);
  Click(DbNavigator::FirstButton);
  EXPECT_EQ(fEdit->text(), "one");
  EXPECT_EQ(Enabled(), "0011111001");
}

TEST_F(DataControlsTest, NavigatorButtonsHaveHintsWithTheirKeys) {
  // Indexed by button number, so it needs one entry per button in the enum's order.
  const std::vector<std::string> hints = {"First record (Ctrl+Home)", "Prior record (PgUp)",
                                          "Next record (PgDown)",     "Last record (Ctrl+End)",
                                          "Insert record (Ins)",      "Delete record (Ctrl+Del)",
                                          "Edit record (F2)",         "Post edit (Ctrl+S)",
                                          "Cancel edit (Esc)",        "Refresh data (F5)"};
  for (int b = 0; b < DbNavigator::kButtonCount; ++b)
    EXPECT_EQ(fNav->button(static_cast<DbNavigator::NavigateButton>(b))->toolTip().toStdString(),
              hints[size_t(b)]);
}

TEST_F(DataControlsTest, DeleteAsksAndKeepsTheRecordOnCancel) {
  AddSongs({"one", "two"});
  // Refusing has to come first: it leaves both records for the second pass, which then deletes
  // "one" and leaves one record.
  for (bool confirm : {false, true}) {
    std::string question;
    // Armed before the click, because the click does not return until the question is closed; the
    // timer fires inside the dialog's own event loop.
    auto answered = AnswerModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      question = box->text().toStdString();
      box->button(confirm ? QMessageBox::Ok : QMessageBox::Cancel)->click();
    });
    Click(DbNavigator::DeleteButton);
    EXPECT_TRUE(*answered);
    EXPECT_EQ(question, "Delete record?");
    EXPECT_EQ(fTable->RecordCount(), confirm ? 1 : 2);
  }
  // With "one" gone, the record that followed it has become the current one.
  EXPECT_EQ(fEdit->text(), "two");
}

TEST_F(DataControlsTest, TypingEditsAndPostingStoresTheText) {
  AddSongs({"one", "two"});
  fEdit->show();
  fEdit->setFocus();
  // Also puts the cursor behind "one", so that the text typed next is appended.
  QTest::keyClick(fEdit.get(), Qt::Key_End);
  EXPECT_EQ(fTable->State(), dsBrowse) << "moving the cursor does not edit";
  QTest::keyClicks(fEdit.get(), " more");
  EXPECT_EQ(fTable->State(), dsEdit);
  EXPECT_EQ(fEdit->text(), "one more");
  Click(DbNavigator::PostButton);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "one more");
  // Moving on posts what was typed, too.
  QTest::keyClick(fEdit.get(), Qt::Key_Backspace);
  // Leaving the record and coming back makes the edit show what the table holds rather than what
  // was left in the control.
  Click(DbNavigator::NextButton);
  Click(DbNavigator::PriorButton);
  EXPECT_EQ(fEdit->text(), "one mor");
  // Cancel brings back what is stored.
  QTest::keyClicks(fEdit.get(), "xyz");
  Click(DbNavigator::CancelButton);
  EXPECT_EQ(fEdit->text(), "one mor");
}

TEST_F(DataControlsTest, TypingIntoAnEmptyTableInsertsARecord) {
  // Opened without AddSongs, so there is no record to edit and the first key typed has to start a
  // new one.
  fTable->Open();
  fEdit->show();
  fEdit->setFocus();
  QTest::keyClicks(fEdit.get(), "first song");
  EXPECT_EQ(fTable->State(), dsInsert);
  Click(DbNavigator::PostButton);
  EXPECT_EQ(fTable->RecordCount(), 1);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "first song");
}

TEST_F(DataControlsTest, TheFieldsSizeLimitsTheText) {
  AddSongs({"one"});
  EXPECT_EQ(fEdit->maxLength(), 100);
  fEdit->show();
  fEdit->setFocus();
  // Twenty characters more than the field's 100; the edit drops the surplus while typing, so what
  // is posted already fits.
  QTest::keyClicks(fEdit.get(), QString(120, 'x'));
  EXPECT_EQ(fEdit->text().size(), 100);
  Click(DbNavigator::PostButton);
  EXPECT_EQ(fTable->FieldByName("Name")->AsString().size(), 100u);
}

TEST_F(DataControlsTest, KeysMoveInsertPostCancelAndDelete) {
  AddSongs({"one", "two", "three"});
  // Deletes its child widgets when it goes out of scope, yet the fixture's unique_ptrs own the two
  // controls; hence they are detached again at the end of the test.
  QWidget window;
  fNav->setParent(&window);
  fEdit->setParent(&window);
  fNav->installShortcuts(&window);
  // Without this, Ctrl+Del would open a modal question that nothing here answers.
  fNav->setConfirmDelete(false);
  window.show();
  fNav->setFocus();
  // Qt matches window shortcuts against the active window, so keys sent before the window has
  // settled could be lost.
  ASSERT_TRUE(WaitUntil([&] { return window.isActiveWindow() || QApplication::focusWidget(); }));
  auto key = [&](QKeyCombination Key) {
    QTest::keyClick(&window, Key.key(), Key.keyboardModifiers());
  };
  // The steps build on each other: each starts from the record and state the one before left. An
  // insert not yet posted does not count, so Count stays 3 until the last step deletes "one" and
  // leaves "two" current.
  struct Step {
    QKeyCombination Key;
    std::string Name;  // the current record's name afterwards
    TDataSetState State;
    int Count;
  } steps[] = {
      {Qt::Key_PageDown, "two", dsBrowse, 3},
      {Qt::CTRL | Qt::Key_End, "three", dsBrowse, 3},
      {Qt::Key_PageUp, "two", dsBrowse, 3},
      {Qt::CTRL | Qt::Key_Home, "one", dsBrowse, 3},
      {Qt::Key_Insert, "", dsInsert, 3},
      {Qt::Key_Escape, "one", dsBrowse, 3},
      {Qt::CTRL | Qt::Key_N, "", dsInsert, 3},
      {Qt::Key_Escape, "one", dsBrowse, 3},
      {Qt::CTRL | Qt::Key_Delete, "two", dsBrowse, 2},
  };
  for (const Step& s : steps) {
    key(s.Key);
    EXPECT_EQ(fEdit->text().toStdString(), s.Name) << QKeySequence(s.Key).toString().toStdString();
    EXPECT_EQ(fTable->State(), s.State) << QKeySequence(s.Key).toString().toStdString();
    EXPECT_EQ(fTable->RecordCount(), s.Count);
  }
  // Each of the post keys stores what was typed.
  for (QKeyCombination post :
       {Qt::CTRL | Qt::Key_S, Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}) {
    fTable->Edit();
    fTable->FieldByName("Name")->SetAsString("posted");
    key(post);
    EXPECT_EQ(fTable->State(), dsBrowse) << QKeySequence(post).toString().toStdString();
    // Reads the record afresh, so the check sees the stored value and not just the data set's
    // buffer.
    fTable->Refresh();
    EXPECT_EQ(fTable->FieldByName("Name")->AsString(), "posted");
    // Puts the old name back; otherwise the next key would find "posted" already stored and the
    // value check would prove nothing.
    fTable->Edit();
    fTable->FieldByName("Name")->SetAsString("two");
    fTable->Post();
  }
  fNav->setParent(nullptr);
  fEdit->setParent(nullptr);
}

TEST_F(DataControlsTest, DeleteQuestionCanNameTheRecord) {
  AddSongs({"one", "two"});
  // Called when the question is put, so it names the record current at that moment.
  fNav->deleteQuestion = [this] {
    return QString("Delete the record '%1'?")
        .arg(QString::fromStdString(fTable->FieldByName("Name")->AsString()));
  };
  QString asked;
  // Stands in for the message box, so no modal window needs answering; returning false refuses the
  // deletion.
  fNav->askDelete = [&](QWidget*, const QString& Question) {
    asked = Question;
    return false;
  };
  Click(DbNavigator::DeleteButton);
  EXPECT_EQ(asked, "Delete the record 'one'?");
  EXPECT_EQ(fTable->RecordCount(), 2);
}

// ---- the format-choice dialog ----

AcmChoiceRequest TwoTags() {
  // initialTag and initialFormat are positions in these lists, counted from 0, not tag numbers: 0
  // and 1 select PCM at 22,050 Hz.
  AcmChoiceRequest r;
  r.tags.push_back({1, "PCM", {{{}, "8,000 Hz, 8 Bit, Mono"}, {{}, "22,050 Hz, 16 Bit, Mono"}}});
  r.tags.push_back({0x31, "GSM 6.10", {{{}, "8,000 Hz, Mono"}, {{}, "22,050 Hz, Mono"}}});
  r.initialTag = 0;
  r.initialFormat = 1;
  return r;
}

class FormatChooserTest : public WidgetTest {};

TEST_F(FormatChooserTest, OpensOnTheInitialFormatAndAnswersTheChoice) {
  QtFormatChooserScope scope;
  const AcmChoiceRequest request = TwoTags();
  std::string opened;
  // Has to be set up before Choose(), which blocks until the dialog is closed.
  auto answered = AnswerModal([&](QWidget* w) {
    auto* dlg = qobject_cast<FormatChooserDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    // Taken before the selection is changed, to keep what the dialog opened with.
    opened = dlg->tagBox()->currentText().toStdString() + " / " +
             dlg->formatList()->currentItem()->text().toStdString();
    dlg->tagBox()->setCurrentIndex(1);  // the formats follow the tag
    EXPECT_EQ(dlg->formatList()->count(), 2);
    EXPECT_EQ(dlg->formatList()->item(0)->text(), "8,000 Hz, Mono");
    dlg->formatList()->setCurrentRow(1);
    dlg->buttonBox()->button(QDialogButtonBox::Ok)->click();
  });
  AcmChoiceAnswer answer;
  QtFormatChooser chooser;
  EXPECT_TRUE(chooser.Choose(request, answer));
  EXPECT_TRUE(*answered);
  EXPECT_EQ(opened, "PCM / 22,050 Hz, 16 Bit, Mono");
  // The position of the chosen tag in the request, not its number: GSM 6.10 is entry 1, though its
  // tag is 0x31.
  EXPECT_EQ(answer.tag, 1);
  EXPECT_EQ(answer.format, 1);
}

TEST_F(FormatChooserTest, CancelAnswersNothing) {
  auto answered = AnswerModal([](QWidget* w) {
    qobject_cast<FormatChooserDialog*>(w)->buttonBox()->button(QDialogButtonBox::Cancel)->click();
  });
  AcmChoiceAnswer answer;
  QtFormatChooser chooser;
  EXPECT_FALSE(chooser.Choose(TwoTags(), answer));
  EXPECT_TRUE(*answered);
  // Positions start at 0, so -1 cannot be mistaken for a choice.
  EXPECT_EQ(answer.tag, -1);
}

}  // namespace
}  // namespace fonora::widgettest
