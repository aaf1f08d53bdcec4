// SPDX-License-Identifier: MIT
// The list of recordings: a table model that reads windows of records through the list's own
// read-only data set, a sort-and-filter proxy over it, the loudness of the shown rows measured
// off the GUI thread, and the controls around the view (the filter edit, Play, Stop, the
// position slider and the status line).
#include "widgets/RecordingList.h"

#include <QAbstractTableModel>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSlider>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>
#include <vector>

#include "db/DBTables.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"
#include "session/PlaybackSession.h"
#include "session/RecordingInfo.h"
#include "widgets/Guarded.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformOverview.h"

namespace fonora {

namespace {

// Strings up to this many characters count as short fields; longer or unbounded ones (notes)
// and blobs are left out of the list.
constexpr int32_t kShortString = 255;

bool IsShortField(const TField* f) {
  switch (f->DataType()) {
    case ftInteger:
    case ftFloat:
      return true;
    case ftString:
      return f->Size() > 0 && f->Size() <= kShortString;
    default:
      return false;
  }
}

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A read-only data set of its own on table of database, open (raises as Open does).
std::unique_ptr<TTable> OpenReadOnly(const QString& database, const QString& table) {
  auto t = std::make_unique<TTable>();
  t->SetDatabaseName(database.toStdString());
  t->SetTableName(table.toStdString());
  t->SetReadOnly(true);
  t->Open();
  return t;
}

// What a loudness measurement found: the integrated loudness, or why there is none.
struct MeasuredLoudness {
  bool measured = false;
  double lufs = 0;
  QString text;  // shown in the column
  QString tip;   // the whole measurement, or the reason there is none
};

MeasuredLoudness MeasureRecording(TStream* bytes) {
  MeasuredLoudness m;
  try {
    const RecordingInfo info = RecordingInfo::Read(bytes, false, true);
    if (info.loudness) {
      m.measured = true;
      m.lufs = info.loudness->integratedLufs;
      m.text = std::isfinite(m.lufs) ? QString("%1 LUFS").arg(m.lufs, 0, 'f', 1) : "silence";
      m.tip = Q(LoudnessText(*info.loudness));
    } else {
      m.tip = Q(info.loudnessProblem.empty() ? "The loudness cannot be measured"
                                             : info.loudnessProblem);
    }
  } catch (const std::exception& e) {
    m.tip = QString("The loudness cannot be measured: %1").arg(e.what());
  }
  return m;
}

}  // namespace

// ---- the model ---------------------------------------------------------------------------------

class RecordingListModel : public QAbstractTableModel {
 public:
  struct Row {
    qint64 key = -1;
    QStringList texts;     // the short fields, as shown
    QVariantList sorts;    // the short fields, as sorted
    qint64 lengthMs = -1;  // -1: no playable length
    QString format;        // the format, or why there is none
    enum class Loudness { None, Unmeasured, Measuring, Known } loudnessState = Loudness::None;
    MeasuredLoudness loudness;  // once Known
  };

  using QAbstractTableModel::QAbstractTableModel;

  // Starts over on Table (nullptr: empty), showing the fields Columns (indexes into the data
  // set's fields, the name first) and reading recordings from field Sound.
  void reset(TTable* table, std::vector<int32_t> columns, int32_t sound, int fetchSize) {
    beginResetModel();
    fTable = table;
    fColumns = std::move(columns);
    fSound = sound;
    fFetchSize = std::max(1, fetchSize);
    fRows.clear();
    fAtEnd = false;
    fHeaders.clear();
    if (fTable)
      for (int32_t c : fColumns) fHeaders << Q(fTable->Fields(c)->FieldName());
    fHeaders << "Length"
             << "Format"
             << "Loudness";
    ++fGeneration;
    endResetModel();
  }

  void setFetchSize(int value) { fFetchSize = std::max(1, value); }
  int total() const { return fTable ? fTable->RecordCount() : 0; }
  int loaded() const { return static_cast<int>(fRows.size()); }
  int lengthColumn() const { return static_cast<int>(fColumns.size()); }
  int loudnessColumn() const { return lengthColumn() + 2; }
  const Row& row(int r) const { return fRows.at(static_cast<size_t>(r)); }
  // Advances with every reset: a row number is only good for the generation it was read in.
  uint64_t generation() const { return fGeneration; }
  void setLoudnessState(int r, Row::Loudness state) {
    fRows.at(static_cast<size_t>(r)).loudnessState = state;
    loudnessChanged(r);
  }
  void setLoudness(int r, MeasuredLoudness loudness) {
    Row& row = fRows.at(static_cast<size_t>(r));
    row.loudnessState = Row::Loudness::Known;
    row.loudness = std::move(loudness);
    loudnessChanged(r);
  }

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : loaded();
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(fHeaders.size());
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < fHeaders.size())
      return fHeaders[section];
    return QAbstractTableModel::headerData(section, o, role);
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= loaded()) return {};
    const Row& r = row(index.row());
    const int c = index.column();
    if (role == RecordingList::KeyRole) return r.key;
    const int len = lengthColumn();
    const bool known = r.loudnessState == Row::Loudness::Known;
    if (role == Qt::DisplayRole) {
      if (c < len) return r.texts.value(c);
      if (c == len) return r.lengthMs >= 0 ? SoundMonitor::timeText(r.lengthMs) : QString();
      if (c == len + 1) return r.format;
      if (known) return r.loudness.text;
      return r.loudnessState == Row::Loudness::None ? QString() : QString("\u2026");
    }
    if (role == RecordingList::SortRole) {
      if (c < len) return r.sorts.value(c);
      if (c == len) return r.lengthMs;
      if (c == len + 1) return r.format;
      // Silence is the quietest measured value; what is not measured sorts below it.
      if (known && r.loudness.measured)
        return std::isfinite(r.loudness.lufs) ? r.loudness.lufs : -1e300;
      return std::numeric_limits<double>::lowest();
    }
    if (role == Qt::ToolTipRole && c == len + 2 && known) return r.loudness.tip;
    if (role == Qt::TextAlignmentRole && (c == len || c == len + 2))
      return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }

  bool canFetchMore(const QModelIndex& parent) const override {
    return !parent.isValid() && fTable && !fAtEnd;
  }
  // Whether every record has been read.
  bool atEnd() const { return fAtEnd; }

  // Reads the next window: the data set's cursor goes on from the last record read (the
  // first one, after opening) through the window, and each record's recording is read once
  // for its facts. The table is never counted: its end is where the cursor stops.
  void fetchMore(const QModelIndex& parent) override {
    if (!canFetchMore(parent)) return;
    const int first = loaded();
    std::vector<Row> rows;
    rows.reserve(static_cast<size_t>(fFetchSize));
    if (first == 0 && fTable->IsEmpty()) fAtEnd = true;
    while (!fAtEnd && static_cast<int>(rows.size()) < fFetchSize) {
      if ((first > 0 || !rows.empty()) && fTable->MoveBy(1) == 0) {
        fAtEnd = true;
        break;
      }
      rows.push_back(readRow());
    }
    if (!rows.empty()) {
      beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
      for (Row& r : rows) fRows.push_back(std::move(r));
      endInsertRows();
    }
    if (fetched) fetched();
  }

  // Called after every window read (also the one that finds the end and adds no row).
  std::function<void()> fetched;

 private:
  Row readRow() const {
    Row r;
    r.key = fTable->RecordKey().value_or(-1);
    for (int32_t c : fColumns) {
      TField* f = fTable->Fields(c);
      const QString text = f->IsNull() ? QString() : Q(f->AsString());
      r.texts << text;
      if (f->DataType() == ftString || f->IsNull())
        r.sorts << text;
      else
        r.sorts << text.toDouble();
    }
    TField* sound = fTable->Fields(fSound);
    if (sound->IsNull()) {
      r.format = "No recording";
      return r;
    }
    try {
      std::unique_ptr<TStream> bytes = fTable->CreateBlobStream(sound, bmRead);
      const RecordingInfo info = RecordingInfo::Read(bytes.get());
      if (info.byteLength <= 0)
        r.format = "No recording";
      else if (!info.Readable())
        r.format = "Not a WAVE file";
      else {
        r.lengthMs = info.playingMs;
        r.format = Q(info.formatText);
        r.loudnessState = Row::Loudness::Unmeasured;
      }
    } catch (const std::exception& e) {
      // One damaged recording says so in its row; the others still list.
      r.format = QString("Unreadable: %1").arg(e.what());
    }
    return r;
  }

  void loudnessChanged(int r) {
    const QModelIndex cell = index(r, loudnessColumn());
    emit dataChanged(cell, cell);
  }

  TTable* fTable = nullptr;
  uint64_t fGeneration = 0;
  std::vector<int32_t> fColumns;
  int32_t fSound = -1;
  int fFetchSize = 200;
  bool fAtEnd = false;
  QStringList fHeaders{"Length", "Format", "Loudness"};
  std::vector<Row> fRows;
};

class RecordingListProxy : public QSortFilterProxyModel {
 public:
  explicit RecordingListProxy(QObject* parent) : QSortFilterProxyModel(parent) {
    setSortRole(RecordingList::SortRole);
    setFilterKeyColumn(-1);
    setFilterCaseSensitivity(Qt::CaseInsensitive);
    setSortCaseSensitivity(Qt::CaseInsensitive);
    setDynamicSortFilter(true);
  }
};

// ---- the loudness of the shown rows ------------------------------------------------------------

// Measures the loudness of the rows the view shows, one recording at a time (the header's
// contract): finds the first shown row not measured yet, reads its recording in pieces through a
// table of its own, measures it on a worker thread and keeps the result under the recording's
// fingerprint. Main thread only, but for the measuring itself.
class RecordingLoudness : public QObject {
 public:
  // What is read per turn of the event loop.
  static constexpr int32_t kPieceBytes = 4 << 20;
  // Results kept (a few dozen bytes each); past that the cache starts over.
  static constexpr size_t kCacheSize = 100000;

  RecordingLoudness(RecordingList* list, RecordingListModel* model, RecordingListProxy* proxy,
                    QTableView* view)
      : QObject(list), fList(list), fModel(model), fProxy(proxy), fView(view) {}

  // Measures the recordings in field sound of table in database, as the rows are shown.
  void open(const QString& database, const QString& table, const QString& sound) {
    close();
    fDatabase = database;
    fTableName = table;
    fSound = sound;
    schedule();
  }
  // Stops reading; a measurement still running ends unseen (its result is kept in the cache).
  void close() {
    fReading.reset();
    fTable.reset();
    fDatabase.clear();
    ++fRun;
    fMeasuring = false;
  }
  // Looks for the next shown row to measure at the next turn of the event loop.
  void schedule() {
    if (fQueued) return;
    fQueued = true;
    QTimer::singleShot(0, this, [this] {
      fQueued = false;
      step();
    });
  }

 private:
  struct Reading {
    int row = -1;
    qint64 key = -1;
    uint64_t generation = 0;  // the model's, when the row was chosen
    uint64_t fingerprint = 0;
    std::unique_ptr<TStream> blob;
    std::shared_ptr<TMemoryStream> bytes;
    int32_t done = 0;
  };

  // The source row of the first shown row whose loudness is still to be measured; -1: none.
  int nextShownRow() const {
    if (!fView->isVisible() || fModel->loaded() == 0) return -1;
    const int top = fView->rowAt(0);
    if (top < 0) return -1;
    int bottom = fView->rowAt(fView->viewport()->height() - 1);
    if (bottom < 0) bottom = fProxy->rowCount() - 1;
    for (int p = top; p <= bottom; ++p) {
      const int r = fProxy->mapToSource(fProxy->index(p, 0)).row();
      if (r >= 0 && fModel->row(r).loudnessState == RecordingListModel::Row::Loudness::Unmeasured)
        return r;
    }
    return -1;
  }

  void step() {
    if (fMeasuring || fReading || fDatabase.isEmpty()) return;
    const int row = nextShownRow();
    if (row < 0) return;
    const qint64 key = fModel->row(row).key;
    try {
      if (!fTable) fTable = OpenReadOnly(fDatabase, fTableName);
      if (!fTable->Locate(key)) {
        found(row, key, {false, 0, {}, "That record is no longer in the table"});
        return;
      }
      auto reading = std::make_unique<Reading>();
      reading->blob = fTable->CreateBlobStream(fTable->FieldByName(fSound.toStdString()), bmRead);
      reading->fingerprint = waveFingerprint(reading->blob.get());
      if (auto it = fCache.find(reading->fingerprint); it != fCache.end()) {
        found(row, key, it->second);
        return;
      }
      reading->row = row;
      reading->key = key;
      reading->generation = fModel->generation();
      reading->bytes = std::make_shared<TMemoryStream>();
      reading->bytes->SetSize(reading->blob->Size());
      reading->blob->Seek(0, soFromBeginning);
      fReading = std::move(reading);
      fModel->setLoudnessState(row, RecordingListModel::Row::Loudness::Measuring);
      readPiece();
    } catch (const std::exception& e) {
      // A recording that cannot be read says so in its row; the others are still measured.
      fReading.reset();
      found(row, key, {false, 0, {}, QString("The recording cannot be read: %1").arg(e.what())});
    }
  }

  // Reads the next piece of the chosen recording; once it is whole, has it measured.
  void readPiece() {
    Reading& r = *fReading;
    const int32_t size = r.bytes->Size();
    const int32_t n = std::min(kPieceBytes, size - r.done);
    if (n > 0) r.blob->ReadBuffer(r.bytes->Memory() + r.done, n);
    r.done += n;
    if (r.done < size) {
      QTimer::singleShot(0, this, [this, run = fRun] {
        if (run != fRun || !fReading) return;
        try {
          readPiece();
        } catch (const std::exception& e) {
          const int row = fReading->row;
          const qint64 key = fReading->key;
          const bool current = fReading->generation == fModel->generation();
          fReading.reset();
          if (current)
            found(row, key,
                  {false, 0, {}, QString("The recording cannot be read: %1").arg(e.what())});
        }
      });
      return;
    }
    measure();
  }

  void measure() {
    std::unique_ptr<Reading> r = std::move(fReading);
    fMeasuring = true;
    QPointer<RecordingLoudness> self(this);
    QThreadPool::globalInstance()->start([self, run = fRun, row = r->row, key = r->key,
                                          generation = r->generation, fingerprint = r->fingerprint,
                                          bytes = r->bytes] {
      bytes->Seek(0, soFromBeginning);
      MeasuredLoudness m = MeasureRecording(bytes.get());
      if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app,
            [self, run, row, key, generation, fingerprint, m] {
              if (self) self->measured(run, row, key, generation, fingerprint, m);
            },
            Qt::QueuedConnection);
    });
  }

  void measured(uint64_t run, int row, qint64 key, uint64_t generation, uint64_t fingerprint,
                const MeasuredLoudness& m) {
    if (fCache.size() >= kCacheSize) fCache.clear();
    fCache[fingerprint] = m;
    if (run != fRun) return;
    fMeasuring = false;
    if (generation == fModel->generation() && row < fModel->loaded() && fModel->row(row).key == key)
      found(row, key, m);
    else
      schedule();
  }

  // Shows what row's recording measured, and goes on with the next shown row.
  void found(int row, qint64 key, const MeasuredLoudness& m) {
    fModel->setLoudness(row, m);
    emit fList->loudnessMeasured(key);
    schedule();
  }

  RecordingList* fList;
  RecordingListModel* fModel;
  RecordingListProxy* fProxy;
  QTableView* fView;
  QString fDatabase, fTableName, fSound;
  std::unique_ptr<TTable> fTable;     // positioned on the record being read (read-only)
  std::unique_ptr<Reading> fReading;  // the recording being read, piece by piece
  bool fMeasuring = false;            // a worker measures a recording
  bool fQueued = false;               // a step waits for the next turn of the loop
  uint64_t fRun = 0;                  // advances with every open and close
  std::unordered_map<uint64_t, MeasuredLoudness> fCache;  // by the recording's fingerprint
};

// ---- the widget --------------------------------------------------------------------------------

RecordingList::RecordingList(QWidget* parent)
    : QWidget(parent),
      fModel(new RecordingListModel(this)),
      fProxy(new RecordingListProxy(this)),
      fFilter(new QLineEdit(this)),
      fView(new QTableView(this)),
      fPlay(new QPushButton("&Play", this)),
      fStop(new QPushButton("S&top", this)),
      fSlider(new QSlider(Qt::Horizontal, this)),
      fPosition(new QLabel(this)),
      fStatus(new QLabel(this)),
      fTicker(new QTimer(this)),
      fLoudness(new RecordingLoudness(this, fModel, fProxy, fView)) {
  fProxy->setSourceModel(fModel);
  fFilter->setPlaceholderText("Filter recordings");
  fFilter->setClearButtonEnabled(true);
  fFilter->setAccessibleName("Filter recordings");
  fView->setModel(fProxy);
  fView->setSortingEnabled(true);
  fView->sortByColumn(-1, Qt::AscendingOrder);  // the table's order until a column is clicked
  fView->setSelectionBehavior(QAbstractItemView::SelectRows);
  fView->setSelectionMode(QAbstractItemView::SingleSelection);
  fView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fView->setAlternatingRowColors(true);
  fView->verticalHeader()->hide();
  fView->horizontalHeader()->setStretchLastSection(true);
  fView->setAccessibleName("Recordings");
  fPlay->setToolTip("Play the selected recording (Space)");
  fStop->setToolTip("Stop playing");
  fSlider->setAccessibleName("Position");
  fSlider->setPageStep(5000);
  fPosition->setMinimumWidth(fPosition->fontMetrics().horizontalAdvance("00:00.0 / 00:00.0"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fFilter);
  layout->addWidget(fView, 1);
  auto* transport = new QHBoxLayout;
  transport->addWidget(fPlay);
  transport->addWidget(fStop);
  transport->addWidget(fSlider, 1);
  transport->addWidget(fPosition);
  layout->addLayout(transport);
  layout->addWidget(fStatus);

  connect(fFilter, &QLineEdit::textChanged, this,
          [this](const QString& text) { guarded([&] { applyFilter(text); }); });
  connect(fView, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& i) { activateRow(i.row()); });
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), fView);
  enter->setContext(Qt::WidgetShortcut);
  connect(enter, &QShortcut::activated, this, [this] { activateRow(fView->currentIndex().row()); });
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), fView);
  space->setContext(Qt::WidgetShortcut);
  connect(space, &QShortcut::activated, this,
          [this] { guarded([this] { isPlaying() ? stop() : void(play()); }); });
  connect(fView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { selectionChanged(); });
  connect(fPlay, &QPushButton::clicked, this, [this] { guarded([this] { play(); }); });
  connect(fStop, &QPushButton::clicked, this, [this] { guarded([this] { stop(); }); });
  connect(fSlider, &QSlider::sliderReleased, this,
          [this] { guarded([this] { seek(fSlider->value()); }); });
  connect(fSlider, &QSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove) guarded([this] { seek(fSlider->sliderPosition()); });
  });
  connect(fSlider, &QSlider::sliderMoved, this, [this] { tick(); });
  fModel->fetched = [this] { updateStatus(); };
  connect(fTicker, &QTimer::timeout, this, [this] { guarded([this] { tick(); }); });
  // The loudness follows what the view shows: scrolling, rows read, sorting and filtering.
  auto measureShown = [this] { fLoudness->schedule(); };
  connect(fView->verticalScrollBar(), &QScrollBar::valueChanged, this, measureShown);
  connect(fProxy, &QAbstractItemModel::rowsInserted, this, measureShown);
  connect(fProxy, &QAbstractItemModel::layoutChanged, this, measureShown);
  connect(fProxy, &QAbstractItemModel::modelReset, this, measureShown);
  fTicker->setInterval(100);
  updateControls();
  updateStatus();
}

RecordingList::~RecordingList() {
  fSession.reset();
  fLoudness->close();
  fModel->reset(nullptr, {}, -1, fFetchSize);
}

void RecordingList::setFetchSize(int value) {
  fFetchSize = std::max(1, value);
  fModel->setFetchSize(fFetchSize);
}

void RecordingList::open() {
  close();
  std::unique_ptr<TTable> table = OpenReadOnly(fDatabaseName, fTableName);
  TField* sound = table->FindField(fSoundField.toStdString());
  if (!sound || sound->DataType() != ftBlob)
    throw Exception(Format("Table %s holds no recording field %s", fTableName.toStdString(),
                           fSoundField.toStdString()));
  std::vector<int32_t> columns;
  TField* name = table->FindField(fNameField.toStdString());
  if (name && IsShortField(name)) columns.push_back(name->Index());
  for (int32_t i = 0; i < table->FieldCount(); ++i)
    if (IsShortField(table->Fields(i)) && (!name || i != name->Index())) columns.push_back(i);
  fTable = std::move(table);
  fModel->reset(fTable.get(), std::move(columns), sound->Index(), fFetchSize);
  fLoudness->open(fDatabaseName, fTableName, fSoundField);
  if (fModel->canFetchMore({})) fModel->fetchMore({});
  fView->resizeColumnsToContents();
  fetchForFilter();
  updateControls();
  updateStatus();
}

void RecordingList::close() {
  stop();
  fLoudness->close();
  fModel->reset(nullptr, {}, -1, fFetchSize);
  fTable.reset();
  fPlayTable.reset();
  fSeekKey = -1;
  updateControls();
  updateStatus();
}

bool RecordingList::isOpen() const { return fTable != nullptr; }

void RecordingList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  fLoudness->schedule();
}

void RecordingList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fLoudness->schedule();
}

void RecordingList::refresh() {
  if (!isOpen()) return;
  const qint64 selected = currentKey();
  open();
  if (selected >= 0) selectKey(selected);
}

QString RecordingList::filterText() const { return fFilter->text(); }

void RecordingList::setFilterText(const QString& value) {
  if (fFilter->text() != value) fFilter->setText(value);  // applied through textChanged
}

void RecordingList::applyFilter(const QString& value) {
  fProxy->setFilterFixedString(value);
  fetchForFilter();
  updateStatus();
}

// While a filter is set and fewer rows match than fill the view, the next window is read on
// the next turn of the event loop, so that typing stays responsive on a large table.
void RecordingList::fetchForFilter() {
  if (fFetchQueued || fProxy->filterRegularExpression().pattern().isEmpty()) return;
  const int rowHeight = std::max(1, fView->verticalHeader()->defaultSectionSize());
  const int screenful = std::max(20, fView->viewport()->height() / rowHeight + 1);
  if (fProxy->rowCount() >= screenful || !fModel->canFetchMore({})) return;
  fFetchQueued = true;
  QTimer::singleShot(0, this, [this] {
    fFetchQueued = false;
    guarded([this] {
      if (!isOpen()) return;
      fModel->fetchMore({});
      fetchForFilter();
    });
  });
}

int RecordingList::totalRows() const { return fModel->total(); }
int RecordingList::loadedRows() const { return fModel->loaded(); }

void RecordingList::fetchMore() {
  if (fModel->canFetchMore({})) fModel->fetchMore({});
}

QAbstractItemModel* RecordingList::model() const { return fProxy; }

qint64 RecordingList::keyAt(int row) const {
  if (row < 0 || row >= fProxy->rowCount()) return -1;
  return fProxy->index(row, 0).data(KeyRole).toLongLong();
}

qint64 RecordingList::currentKey() const {
  const QModelIndexList rows = fView->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : keyAt(rows.first().row());
}

bool RecordingList::selectKey(qint64 key) {
  for (int r = 0; r < fProxy->rowCount(); ++r)
    if (keyAt(r) == key) {
      fView->selectRow(r);
      fView->scrollTo(fProxy->index(r, 0));
      return true;
    }
  return false;
}

void RecordingList::activateRow(int row) {
  const qint64 key = keyAt(row);
  if (key >= 0) emit recordActivated(key);
}

void RecordingList::selectionChanged() {
  const qint64 key = currentKey();
  if (fSession && key == fPlayingKey) return;
  fSeekKey = key;
  qint64 length = 0;
  for (int r = 0; r < fModel->loaded(); ++r)
    if (fModel->row(r).key == key) length = std::max<qint64>(0, fModel->row(r).lengthMs);
  if (!fSession) {
    fSlider->setRange(0, static_cast<int>(length));
    fSlider->setValue(0);
  }
  updateControls();
  tick();
}

TTable* RecordingList::playTable(qint64 key) {
  if (!fPlayTable) fPlayTable = OpenReadOnly(fDatabaseName, fTableName);
  return fPlayTable->Locate(key) ? fPlayTable.get() : nullptr;
}

bool RecordingList::play() {
  const qint64 key = currentKey();
  if (key < 0 || !isOpen()) {
    fStatus->setText("Select a recording to play.");
    return false;
  }
  const qint64 from = fSeekKey == key ? fSlider->value() : 0;
  stop();
  try {
    TTable* table = playTable(key);
    if (!table) {
      fStatus->setText("That record is no longer in the table (Refresh reads it again).");
      return false;
    }
    PlaybackSettings settings;
    settings.device = fOutputDevice;
    settings.source =
        table->CreateBlobStream(table->FieldByName(fSoundField.toStdString()), bmRead);
    settings.startMS = from;
    settings.events.ended = [this] { playEnded(); };
    settings.events.failed = [this](const Exception& failure) {
      stop();
      fStatus->setText(Q(MessageWithDetail(failure)));
    };
    auto session = std::make_unique<PlaybackSession>(std::move(settings));
    if (!session->Ready()) {
      fStatus->setText("This recording cannot be played: it holds no sound Fonora can decode.");
      return false;
    }
    session->Start();
    fSlider->setRange(0, static_cast<int>(std::max<int64_t>(0, session->Stored().PlayingMs)));
    fSlider->setValue(static_cast<int>(from));
    fSession = std::move(session);
  } catch (const std::exception& e) {
    fStatus->setText(QString("Cannot play this recording: %1").arg(e.what()));
    return false;
  }
  fPlayingKey = key;
  fSeekKey = key;
  fTicker->start();
  updateControls();
  updateStatus();
  emit playingChanged(true);
  return true;
}

void RecordingList::stop() {
  if (!fSession) return;
  fTicker->stop();
  fSession.reset();
  fPlayingKey = -1;
  updateControls();
  updateStatus();
  emit playingChanged(false);
}

void RecordingList::playEnded() {
  stop();
  fSlider->setValue(0);
  tick();
}

bool RecordingList::isPlaying() const { return fSession != nullptr; }

void RecordingList::seek(qint64 positionMs) {
  positionMs = std::clamp<qint64>(positionMs, 0, fSlider->maximum());
  fSlider->setValue(static_cast<int>(positionMs));
  if (fSession && !fSession->SeekMS(positionMs)) stop();
  tick();
}

qint64 RecordingList::positionMs() const {
  return fSession ? std::max<int64_t>(0, fSession->PositionMS()) : -1;
}

void RecordingList::tick() {
  if (fSession && !fSlider->isSliderDown())
    fSlider->setValue(static_cast<int>(std::min<qint64>(positionMs(), fSlider->maximum())));
  const int at = fSlider->isSliderDown() ? fSlider->sliderPosition() : fSlider->value();
  fPosition->setText(QString("%1 / %2").arg(SoundMonitor::timeText(at),
                                            SoundMonitor::timeText(fSlider->maximum())));
}

void RecordingList::updateControls() {
  const bool selected = currentKey() >= 0;
  fPlay->setEnabled(isOpen() && selected && !fSession);
  fStop->setEnabled(fSession != nullptr);
  fSlider->setEnabled(selected || fSession != nullptr);
  fFilter->setEnabled(isOpen());
  tick();
}

void RecordingList::updateStatus() {
  if (!isOpen()) {
    fStatus->setText("No table open.");
    return;
  }
  // The number of records is said once the list has read to the end: counting a large table
  // would cost what the windows save.
  const int loaded = loadedRows(), shown = fProxy->rowCount();
  const bool all = fModel->atEnd();
  const bool filtered = !fProxy->filterRegularExpression().pattern().isEmpty();
  QString text;
  if (all && filtered)
    text = QString("%1 of %2 recordings match").arg(shown).arg(loaded);
  else if (all)
    text = loaded == 1 ? QString("1 recording") : QString("%1 recordings").arg(loaded);
  else if (filtered)
    text = QString("%1 match among the first %2 recordings").arg(shown).arg(loaded);
  else
    text = QString("First %1 recordings (more as you scroll)").arg(loaded);
  if (fSession) text += " · Playing";
  fStatus->setText(text);
}

}  // namespace fonora
