// SPDX-License-Identifier: MIT
// The demo's window of recordings: opened by its key and its button, it lists the form's table
// without moving the form's record, and a double-click shows the chosen record in the form
// through the form's guard (a take that waits is posted, and what it replaced comes back with
// Undo).
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "AppTestKit.h"
#include "DBForm.h"
#include "FormShortcuts.h"
#include "RecordingListWindow.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "widgets/DataControls.h"
#include "widgets/RecordingList.h"

namespace fonora::apptest {
namespace {

class RecordingListWindowTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    TTable* t = fForm->Table1();
    for (auto [name, ms] : {std::pair{"first", 2000}, {"second", 700}, {"third", 1300}}) {
      t->Append();
      t->FieldByName("Name")->SetAsString(name);
      t->FieldByName("Voice")->SetAsString(widgettest::SilentWave(ms));
      t->Post();
    }
    t->First();
    t->Next();  // "second"
    fForm->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    fForm.reset();
    AppTest::TearDown();
  }
  TRecordingListWindow* Window() const { return fForm->findChild<TRecordingListWindow*>(); }
  // Opens the window and double-clicks the row of Name.
  void DoubleClick(const QString& name) {
    QTest::keyClick(fForm.get(), Qt::Key_L, Qt::ControlModifier);
    ASSERT_TRUE(WaitUntil([&] { return Window() && Window()->isVisible(); }));
    RecordingList* list = Window()->List();
    list->setFilterText(name);
    ASSERT_EQ(list->model()->rowCount(), 1);
    QTableView* view = list->view();
    const QPoint at = view->visualRect(list->model()->index(0, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  }

  std::unique_ptr<TMainFrm> fForm;
};

TEST_F(RecordingListWindowTest, KeyOpensTheListAndADoubleClickShowsTheRecordInTheForm) {
  EXPECT_TRUE(FormKeyboardHelp().contains("Ctrl+L: the list of recordings"));
  QTest::keyClick(fForm.get(), Qt::Key_L, Qt::ControlModifier);
  ASSERT_NE(Window(), nullptr);
  ASSERT_TRUE(WaitUntil([&] { return Window()->isVisible(); }));
  RecordingList* list = Window()->List();
  ASSERT_EQ(list->model()->rowCount(), 3);
  int length = 0;
  while (length < list->model()->columnCount() &&
         list->model()->headerData(length, Qt::Horizontal).toString() != "Length")
    ++length;
  EXPECT_EQ(list->model()->index(0, length).data().toString(), "0:02.0");
  EXPECT_EQ(fForm->DBEdit1()->text(), "second");  // listing moved nothing

  QTest::keyClicks(list->filterEdit(), "thi");
  ASSERT_EQ(list->model()->rowCount(), 1);
  QTableView* view = list->view();
  const QPoint at = view->visualRect(list->model()->index(0, 0)).center();
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
  Screenshot(Window(), "demo_recording_list");
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(fForm->DBEdit1()->text(), "third");
  EXPECT_EQ(fForm->Table1()->RecNo(), 3);

  // The button opens the same window again, read afresh: a record added since is listed.
  Window()->close();
  fForm->Table1()->Append();
  fForm->Table1()->FieldByName("Name")->SetAsString("fourth");
  fForm->Table1()->Post();
  QPushButton* opener = fForm->findChild<QPushButton*>("RecordingsBtn");
  ASSERT_NE(opener, nullptr);
  opener->click();
  EXPECT_EQ(fForm->findChildren<TRecordingListWindow*>().size(), 1);
  list->setFilterText("");
  EXPECT_EQ(list->totalRows(), 4);
}

// A take waits on "second", which holds a recording, when "third" is double-clicked in the
// list: the move posts the take as the navigator's moves do, the recording it replaced is kept,
// and Undo puts it back. Nothing is lost by the double-click.
TEST_F(RecordingListWindowTest, ADoubleClickWhileATakeWaitsKeepsWhatThePostReplacesForUndo) {
  TVxFonora* fonora = fForm->Fonora();
  const int32_t stored = fonora->GetLength();
  ASSERT_GT(stored, 0);
  fForm->RecordBtn()->click();
  ASSERT_EQ(fonora->GetState(), asRecording);
  QTest::qWait(400);
  fForm->StopBtn()->click();
  ASSERT_TRUE(fonora->Pending());

  DoubleClick("third");
  EXPECT_EQ(fForm->DBEdit1()->text(), "third");
  EXPECT_EQ(fForm->Table1()->State(), dsBrowse);
  ASSERT_TRUE(fForm->UndoBtn()->isVisible()) << "the replaced recording is kept for Undo";
  EXPECT_TRUE(fForm->findChild<QLabel*>("UndoNote")->text().contains("'second'"));
  fForm->Table1()->Prior();
  ASSERT_EQ(fForm->DBEdit1()->text(), "second");
  const int32_t take = fonora->GetLength();
  EXPECT_NE(take, stored) << "the take was posted into its record";

  fForm->UndoBtn()->click();
  EXPECT_EQ(fForm->DBEdit1()->text(), "second");
  EXPECT_EQ(fonora->GetLength(), stored);
}

}  // namespace
}  // namespace fonora::apptest
