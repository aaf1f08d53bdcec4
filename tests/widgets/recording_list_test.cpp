// SPDX-License-Identifier: MIT
// The list of recordings over a real table: its columns (the short fields, the length and the
// format of each recording, damaged and missing ones said in their rows), sorting, lazy
// windows and filtering as the user types, the loudness of the rows shown, a double-click that
// names the record without moving the application's data set, and playing and seeking from the
// list.
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTableView>
#include <QTest>
#include <set>

#include "db/DBTables.h"
#include "widgets/RecordingList.h"
#include "widgets/WidgetTestKit.h"

namespace fonora::widgettest {
namespace {

struct Take {
  const char* name;
  int take;
  const char* info;
  int ms;                // length of the stored recording; -1: none, -2: bytes that are no WAVE
  const char* length;    // as listed
  const char* format;    // a part of the listed format
  double amplitude = 0;  // the peak of a 1 kHz tone at 48 kHz; 0: silence at 8 kHz
};

const Take kTakes[] = {
    {"alpha", 3, "a long note about the first take", 1500, "0:01.5", "PCM"},
    {"beta", 1, "", 250, "0:00.2", "8,000 Hz, 16 Bit, Mono"},
    {"gamma", 2, "", -1, "", "No recording"},
    {"delta", 4, "", -2, "", "Not a WAVE file"},
};

// A table "songs" (Name, Take, Info unbounded, Voice) holding Rows records, and a list on it.
class RecordingListTest : public WidgetTest {
 protected:
  void Fill(const std::vector<Take>& Rows) {
    TTable t;
    t.SetDatabaseName(Path("songs.db"));
    t.SetTableName("songs");
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Take", ftInteger);
    t.FieldDefs().Add("Info", ftString);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
    t.Open();
    for (const Take& r : Rows) {
      t.Append();
      t.FieldByName("Name")->SetAsString(r.name);
      t.FieldByName("Take")->SetAsString(std::to_string(r.take));
      t.FieldByName("Info")->SetAsString(r.info);
      if (r.ms >= 0)
        t.FieldByName("Voice")->SetAsString(r.amplitude > 0 ? ToneWave(r.ms, r.amplitude, 48000)
                                                            : SilentWave(r.ms));
      if (r.ms == -2) t.FieldByName("Voice")->SetAsString("not a recording at all");
      t.Post();
    }
    fList = std::make_unique<RecordingList>();
    fList->setDatabaseName(QString::fromStdString(Path("songs.db")));
    fList->setTableName("songs");
    fList->resize(640, 320);
  }
  void TearDown() override {
    fList.reset();
    WidgetTest::TearDown();
  }
  QString Cell(int Row, int Column) const {
    return fList->model()->index(Row, Column).data().toString();
  }
  std::set<QString> Names() const {
    std::set<QString> names;
    for (int r = 0; r < fList->model()->rowCount(); ++r) names.insert(Cell(r, 0));
    return names;
  }

  std::unique_ptr<RecordingList> fList;
};

TEST_F(RecordingListTest, ListsShortFieldsLengthsAndFormatsAndSorts) {
  Fill({std::begin(kTakes), std::end(kTakes)});
  fList->open();
  fList->show();
  QAbstractItemModel* m = fList->model();
  QStringList headers;
  for (int c = 0; c < m->columnCount(); ++c) headers << m->headerData(c, Qt::Horizontal).toString();
  // Info is no short field.
  EXPECT_EQ(headers, QStringList({"Name", "Take", "Length", "Format", "Loudness"}));
  ASSERT_EQ(m->rowCount(), 4);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(kTakes[r].name);
    EXPECT_EQ(Cell(r, 0), kTakes[r].name);
    EXPECT_EQ(Cell(r, 1).toInt(), kTakes[r].take);
    EXPECT_EQ(Cell(r, 2), kTakes[r].length);
    EXPECT_TRUE(Cell(r, 3).contains(kTakes[r].format)) << Cell(r, 3).toStdString();
  }
  // Silence measures as such; rows without a recording have no loudness to measure.
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 4) == "silence" && Cell(1, 4) == "silence"; }))
      << Cell(0, 4).toStdString();
  EXPECT_EQ(Cell(2, 4), "");
  EXPECT_EQ(Cell(3, 4), "");
  // Numbers sort as numbers, lengths by their milliseconds.
  fList->view()->sortByColumn(1, Qt::AscendingOrder);
  EXPECT_EQ(Cell(0, 0), "beta");
  EXPECT_EQ(Cell(3, 0), "delta");
  fList->view()->sortByColumn(2, Qt::DescendingOrder);
  EXPECT_EQ(Cell(0, 0), "alpha");
  EXPECT_EQ(Cell(1, 0), "beta");
  EXPECT_EQ(fList->statusLabel()->text(), "4 recordings");
  Screenshot(fList.get(), "recording_list");
}

TEST_F(RecordingListTest, ReadsWindowsAsNeededAndFiltersAsYouType) {
  std::vector<Take> rows;
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 60; ++i) names.push_back("row " + std::to_string(i));
  for (int i = 0; i < 60; ++i) rows.push_back({names[size_t(i)].c_str(), i, "", 100 + i, "", ""});
  Fill(rows);
  fList->setFetchSize(10);
  fList->open();
  EXPECT_EQ(fList->totalRows(), 60);
  EXPECT_EQ(fList->loadedRows(), 10);  // one window, whatever the table holds
  EXPECT_EQ(fList->statusLabel()->text(), "First 10 recordings (more as you scroll)");
  fList->fetchMore();
  EXPECT_EQ(fList->loadedRows(), 20);
  EXPECT_EQ(Cell(19, 2), "0:00.1");

  // Rows 4 and 40..49 match "ROW 4"; most of them lie beyond the windows read so far.
  QTest::keyClicks(fList->filterEdit(), "ROW 4");
  // Fewer rows match than fill the view: windows are read on to the end of the table.
  ASSERT_TRUE(
      WaitUntil([&] { return fList->statusLabel()->text() == "11 of 60 recordings match"; }));
  EXPECT_EQ(fList->loadedRows(), 60);
  EXPECT_EQ(fList->model()->rowCount(), 11);
  EXPECT_EQ(Names().count("row 4"), 1u);
  EXPECT_EQ(Names().count("row 49"), 1u);
  QTest::keyClick(fList->filterEdit(), Qt::Key_9);
  EXPECT_EQ(Names(), std::set<QString>{"row 49"});
  fList->setFilterText("");
  EXPECT_EQ(fList->model()->rowCount(), 60);
}

// Tones of known loudness (a 1 kHz sine peaking at A of full scale measures 20 log10(A) - 3.01
// LUFS): only the rows the view shows are measured, the others when scrolled to; sorting by the
// column orders by loudness, and a refresh shows what was measured without waiting for a worker.
TEST_F(RecordingListTest, LoudnessIsMeasuredForTheRowsShown) {
  const double amplitudes[] = {0.5, 0.05, 0.158};  // -6.0, -26.0 and -16.0 dBFS peaks
  std::vector<Take> rows;
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < 40; ++i) names.push_back("tone " + std::to_string(i));
  for (int i = 0; i < 40; ++i)
    rows.push_back({names[size_t(i)].c_str(), i, "", 1000, "", "", amplitudes[i % 3]});
  Fill(rows);
  fList->resize(640, 240);
  fList->show();
  fList->open();
  auto lufs = [&](int row) { return fList->model()->index(row, 4).data(RecordingList::SortRole); };
  auto expected = [&](int row) { return 20 * std::log10(amplitudes[row % 3]) - 3.01; };
  const QTableView* view = fList->view();
  const int shown = view->rowAt(view->viewport()->height() - 1);
  ASSERT_GT(shown, 2);
  ASSERT_LT(shown, 30) << "the view must show a part of the rows";
  for (int r = 0; r <= shown; ++r) {
    SCOPED_TRACE(r);
    ASSERT_TRUE(WaitUntil([&] { return Cell(r, 4).endsWith("LUFS"); })) << Cell(r, 4).toStdString();
    EXPECT_NEAR(lufs(r).toDouble(), expected(r), 0.1);
    EXPECT_TRUE(fList->model()->index(r, 4).data(Qt::ToolTipRole).toString().contains("true peak"));
  }
  QTest::qWait(300);
  EXPECT_EQ(Cell(39, 4), "\u2026") << "a row out of sight is not measured";

  fList->view()->scrollToBottom();
  ASSERT_TRUE(WaitUntil([&] { return Cell(39, 4).endsWith("LUFS"); }));
  EXPECT_NEAR(lufs(39).toDouble(), expected(39), 0.1);

  // The loudest measured rows first; those not measured (in the middle, never shown) last.
  fList->view()->sortByColumn(4, Qt::DescendingOrder);
  EXPECT_NEAR(lufs(0).toDouble(), 20 * std::log10(0.5) - 3.01, 0.1);
  EXPECT_EQ(Cell(39, 4), "\u2026");

  // Read afresh, the rows measured before show their loudness from what the list keeps.
  fList->view()->sortByColumn(1, Qt::AscendingOrder);
  QSignalSpy measured(fList.get(), &RecordingList::loudnessMeasured);
  fList->refresh();
  ASSERT_TRUE(WaitUntil([&] { return Cell(0, 4).endsWith("LUFS"); }));
  EXPECT_NEAR(lufs(0).toDouble(), expected(0), 0.1);
  EXPECT_GE(measured.count(), 1);
}

// The application's own data set, on the second record with an edit under way, while the list
// reads, sorts, filters, plays and is double-clicked.
TEST_F(RecordingListTest, DoubleClickNamesTheRecordAndNeverMovesTheBoundDataSet) {
  ::setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  Fill({std::begin(kTakes), std::end(kTakes)});
  TTable bound;
  bound.SetDatabaseName(Path("songs.db"));
  bound.SetTableName("songs");
  bound.Open();
  bound.Next();
  bound.Edit();
  bound.FieldByName("Name")->SetAsString("beta, edited");
  const auto key = bound.RecordKey();

  fList->open();
  fList->show();
  QSignalSpy activated(fList.get(), &RecordingList::recordActivated);
  fList->view()->sortByColumn(0, Qt::AscendingOrder);  // alpha beta delta gamma
  ASSERT_EQ(Cell(3, 0), "gamma");
  QTableView* view = fList->view();
  const QRect cell = view->visualRect(fList->model()->index(3, 0));
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, cell.center());
  ASSERT_EQ(activated.count(), 1);
  const qint64 gamma = activated.first().first().toLongLong();
  EXPECT_EQ(gamma, fList->keyAt(3));

  ASSERT_TRUE(fList->selectKey(fList->keyAt(0)));  // alpha
  ASSERT_TRUE(fList->play());
  fList->setFilterText("a");

  EXPECT_EQ(bound.RecordKey(), key);
  EXPECT_EQ(bound.RecNo(), 2);
  EXPECT_EQ(bound.State(), dsEdit);
  EXPECT_EQ(bound.FieldByName("Name")->AsString(), "beta, edited");
  fList->stop();
  // The application moves its data set itself, through its own rules.
  bound.Cancel();
  ASSERT_TRUE(bound.Locate(gamma));
  EXPECT_EQ(bound.FieldByName("Name")->AsString(), "gamma");
}

TEST_F(RecordingListTest, PlaysAndSeeksTheSelectedRecording) {
  ::setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  Fill({std::begin(kTakes), std::end(kTakes)});
  fList->open();
  fList->show();
  EXPECT_FALSE(fList->play());  // nothing selected
  EXPECT_EQ(fList->statusLabel()->text(), "Select a recording to play.");
  QSignalSpy changed(fList.get(), &RecordingList::playingChanged);

  // Where the slider stands before Play is where the playback starts.
  fList->view()->selectRow(0);  // alpha, 1.5 s
  EXPECT_EQ(fList->positionSlider()->maximum(), 1500);
  fList->seek(1000);
  ASSERT_TRUE(fList->play());
  EXPECT_FALSE(fList->playButton()->isEnabled());
  EXPECT_TRUE(fList->stopButton()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return fList->positionMs() >= 1000 || !fList->isPlaying(); }));
  ASSERT_TRUE(WaitUntil([&] { return !fList->isPlaying(); }));
  EXPECT_EQ(changed.count(), 2);  // started, ended

  // Seeking while playing moves the playback; a row without sound says why it cannot play.
  ASSERT_TRUE(fList->play());
  fList->seek(1400);
  ASSERT_TRUE(WaitUntil([&] { return !fList->isPlaying(); }));
  fList->view()->selectRow(2);  // gamma: no recording
  EXPECT_FALSE(fList->play());
  EXPECT_TRUE(fList->statusLabel()->text().startsWith("Cannot play this recording") ||
              fList->statusLabel()->text().startsWith("This recording cannot be played"))
      << fList->statusLabel()->text().toStdString();
}

}  // namespace
}  // namespace fonora::widgettest
