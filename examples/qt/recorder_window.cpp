// SPDX-License-Identifier: MIT
// One window over a table of its own: a navigator to move between the takes and add or delete
// them, an edit for the take's name, and the widgets library's ready recorder bound to the
// take's Voice field (record, play, pause, stop, level meter, elapsed time, format choice), and
// a Recordings button that opens the widgets library's list of the table's recordings (sorted,
// filtered as you type, played from the list); a double-click there makes that take current.
//
//   recorder_window DATABASE.db [--self-test]
//
// Closing the window with a take that was never posted leaves the take for the recovery
// offer, as a crash would. The table "takes" is created when it is missing. --self-test adds a
// take, records half a second into it, stores it, plays it to the end, checks that the list of
// recordings shows it with its length and quits (status 0 when all of that worked).
#include <fonora/db/DBTables.h>
#include <fonora/platform/sys/MainThread.h>
#include <fonora/threads/EventDelivery.h>
#include <fonora/widgets/DataControls.h>
#include <fonora/widgets/FormatChooser.h>
#include <fonora/widgets/MainThreadWake.h>
#include <fonora/widgets/RecorderWidget.h>
#include <fonora/widgets/RecordingList.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

using namespace fonora;

// Failures of device threads and data-set actions are shown, not lost.
static void ShowFailures() {
  SetExceptionHook([](std::exception_ptr E) {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "recorder_window: %s\n", e.what());
      if (!QApplication::platformName().startsWith("offscreen"))
        QMessageBox::critical(nullptr, "Recorder", e.what());
    }
  });
}

// Whether List shows a take of some length (the list is read afresh).
static bool ListsATake(RecordingList& List) {
  List.open();
  QAbstractItemModel* rows = List.model();
  for (int c = 0; c < rows->columnCount(); ++c)
    if (rows->headerData(c, Qt::Horizontal).toString() == "Length")
      return rows->rowCount() > 0 && !rows->index(0, c).data().toString().isEmpty();
  return false;
}

// Records half a second into a new take, stores it, plays it back, then quits.
static void SelfTest(TTable& Table, RecorderWidget& Recorder, RecordingList& List) {
  Table.Append();
  Table.FieldByName("Name")->SetAsString("self test");
  Recorder.record();
  QTimer::singleShot(500, [&] {
    Recorder.stop();
    Table.Post();
    Recorder.play();
    auto* poll = new QTimer(&Recorder);
    QObject::connect(poll, &QTimer::timeout, [&Recorder, &List] {
      if (Recorder.component()->GetState() != asIdle) return;
      const bool stored = Recorder.component()->GetLength() > 0;
      if (stored && !ListsATake(List)) {
        std::fprintf(stderr, "recorder_window: the list of recordings does not show the take\n");
        QApplication::exit(1);
        return;
      }
      std::printf("self test: %s\n", stored ? "recorded, stored and played" : "nothing stored");
      QApplication::exit(stored ? 0 : 1);
    });
    poll->start(50);
  });
  QTimer::singleShot(30000, [] {
    std::fprintf(stderr, "recorder_window: self test did not finish\n");
    QApplication::exit(1);
  });
}

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: recorder_window DATABASE.db [--self-test]\n");
    return 2;
  }
  const bool selfTest = argc > 2 && std::strcmp(argv[2], "--self-test") == 0;
  try {
    TVxSyncThreadScope delivery;
    // Device events reach the main thread through its call queue; Qt's event loop runs the
    // queue whenever any thread adds a call to it.
    MainThreadWake wake;
    // The format choice is the Qt dialog (without it the choice cancels at once).
    QtFormatChooserScope chooser;
    ShowFailures();

    TTable table;
    table.SetDatabaseName(argv[1]);
    table.SetTableName("takes");
    table.FieldDefs().Add("Name", ftString, 100);
    table.FieldDefs().Add("Voice", ftBlob);
    if (!table.Exists()) table.CreateTable();
    table.Open();
    TDataSource source;
    source.SetDataSet(&table);

    QWidget window;
    window.setWindowTitle("Recorder");
    auto* layout = new QVBoxLayout(&window);
    auto* navigator = new DbNavigator(&window);
    navigator->setDataSource(&source);
    navigator->installShortcuts(&window);
    auto* name = new DbEdit(&window);
    name->setDataSource(&source);
    name->setDataField("Name");
    auto* recorder = new RecorderWidget(&window);
    recorder->setDataSource(&source);
    recorder->setDataField("Voice");
    recorder->installCloseGuard(&window);
    layout->addWidget(navigator);
    layout->addWidget(name);
    layout->addWidget(recorder);
    auto* open = new QPushButton("Recordings", &window);
    layout->addWidget(open);
    window.show();

    // The list reads through data sets of its own, so browsing it never moves `table`; a
    // double-click asks the window to make that take current.
    RecordingList list;
    list.setWindowTitle("Recordings");
    list.setDatabaseName(argv[1]);
    list.setTableName("takes");
    list.resize(560, 360);
    QObject::connect(open, &QPushButton::clicked, [&list] {
      list.open();
      list.show();
      list.raise();
    });
    QObject::connect(&list, &RecordingList::recordActivated, [&table](qint64 Key) {
      try {
        table.Locate(Key);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "recorder_window: %s\n", e.what());
      }
    });

    if (selfTest) SelfTest(table, *recorder, list);
    const int status = QApplication::exec();
    // The widgets let go of the data source before the table closes.
    recorder->setDataSource(nullptr);
    name->setDataSource(nullptr);
    navigator->setDataSource(nullptr);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "recorder_window: %s\n", e.what());
    return 1;
  }
}
