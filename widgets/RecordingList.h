// SPDX-License-Identifier: MIT
// A list of the recordings of a table: one row per record with the record's name, the table's
// other short fields (strings of a bounded size, numbers), and the recording's length, format
// and integrated loudness; sorted by a click on a column, filtered as the user types, played and
// sought from the list, and a double-click that names the record to the application.
//
// Contract:
// - The list reads through a data set of its own (a read-only TTable on the same DatabaseName
//   and TableName, opened by open()), so it never moves, edits or locks the record an
//   application has bound; playing uses one more read-only table, positioned on the played
//   record only. A double-click (or Enter) on a row emits recordActivated with the record's
//   key and moves nothing: the application moves its own data set (TDataSet::Locate) through
//   whatever guards its form keeps.
// - Rows load lazily, a window of fetchSize records at a time through the data set's
//   navigation (the cursor goes on from the last record read), as the view scrolls; each
//   recording's facts are read in one pass over its bytes (RecordingInfo) when its row loads,
//   and the table is not counted, so opening the list costs one window whatever its size. Sorting
//   orders the rows loaded so far (rows loaded later take their place in that order); filtering
//   keeps loading windows until a screenful matches or the table is read to its end.
// - Loudness (EBU R128 integrated, in LUFS) decodes a whole recording, so it is measured only
//   for the rows the view shows, one recording at a time: its bytes are read through one more
//   read-only table on the main thread a few megabytes per turn of the event loop, and measured
//   on a worker thread (RecordingInfo with loudness); results are kept under a fingerprint of
//   the stored bytes, so scrolling back, sorting and refresh() show them without measuring
//   again, and a recording changed since is measured anew. A row shows "…" until its loudness
//   is known, "silence" for silence, and nothing (the reason as its tool tip) where the sound
//   cannot be measured.
// - The rows are those of the table when the list was opened; refresh() reads it again.
// - Main thread only. Failures of opening, reading and playing go to the application's
//   exception handling (guarded) when they arise in a slot; open() raises them to its caller.
#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

class QAbstractItemModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QTableView;
class QTimer;

namespace fonora {

class PlaybackSession;
class RecordingListModel;
class RecordingListProxy;
class RecordingLoudness;
class TTable;

class RecordingList : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString databaseName READ databaseName WRITE setDatabaseName)
  Q_PROPERTY(QString tableName READ tableName WRITE setTableName)
  Q_PROPERTY(QString soundField READ soundField WRITE setSoundField)
  Q_PROPERTY(QString nameField READ nameField WRITE setNameField)
  Q_PROPERTY(int fetchSize READ fetchSize WRITE setFetchSize)
  Q_PROPERTY(int outputDevice READ outputDevice WRITE setOutputDevice)
  Q_PROPERTY(QString filterText READ filterText WRITE setFilterText)
  Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)

 public:
  // The columns before the table's other short fields; those follow in the table's order,
  // then Length, Format and Loudness.
  enum { NameColumn = 0 };
  // The model's role holding the value a column sorts by (numbers for lengths and loudness;
  // a loudness not measured yet sorts below every measured one).
  static constexpr int SortRole = Qt::UserRole;
  // The model's role holding a row's record key (qint64).
  static constexpr int KeyRole = Qt::UserRole + 1;

  explicit RecordingList(QWidget* parent = nullptr);
  ~RecordingList() override;

  // Where the list reads. Changes take effect at the next open().
  QString databaseName() const { return fDatabaseName; }
  void setDatabaseName(const QString& value) { fDatabaseName = value; }
  QString tableName() const { return fTableName; }
  void setTableName(const QString& value) { fTableName = value; }
  // The blob field holding the recordings ("Voice" by default).
  QString soundField() const { return fSoundField; }
  void setSoundField(const QString& value) { fSoundField = value; }
  // The field shown first as the recording's name ("Name" by default; the first short field
  // when the table has none of that name).
  QString nameField() const { return fNameField; }
  void setNameField(const QString& value) { fNameField = value; }
  // Records read per window (at least 1; 200 by default).
  int fetchSize() const { return fFetchSize; }
  void setFetchSize(int value);
  // The output device playback uses (0 by default).
  int outputDevice() const { return fOutputDevice; }
  void setOutputDevice(int value) { fOutputDevice = value; }

  // Opens the list's data set and shows the first window of rows. Raises when the database,
  // the table or the sound field cannot be read (the list is then empty and closed).
  void open();
  // Stops playing, empties the list and closes its data sets.
  void close();
  bool isOpen() const;
  // Reads the table again (after other users' changes), keeping the filter and the sort.
  void refresh();

  // The text rows must contain (in any shown column, ignoring case); "" shows every row.
  QString filterText() const;
  void setFilterText(const QString& value);

  // Rows of the table (counted when first asked: the list itself never counts them), and
  // rows read so far.
  int totalRows() const;
  int loadedRows() const;
  // Reads the next window of rows now (what scrolling to the end does).
  void fetchMore();

  // The rows as shown (filtered and sorted), with KeyRole and SortRole.
  QAbstractItemModel* model() const;
  // The key of the record shown at row (of the shown rows); -1 when there is none.
  qint64 keyAt(int row) const;
  // The key of the selected row; -1 when none is selected.
  qint64 currentKey() const;
  // Selects the row of key when it is loaded; false when it is not.
  bool selectKey(qint64 key);

  // Plays the selected row's recording from the slider's position (the start when another
  // row was played last); a running playback of another row stops first. False, with the
  // reason in the status line, when nothing is selected or the recording cannot be played.
  bool play();
  void stop();
  bool isPlaying() const;
  // Moves the playback (or the start of the next one) to positionMs into the recording.
  void seek(qint64 positionMs);
  // Where the playback is, in milliseconds into the recording (-1 when not playing).
  qint64 positionMs() const;

  QLineEdit* filterEdit() const { return fFilter; }
  QTableView* view() const { return fView; }
  QPushButton* playButton() const { return fPlay; }
  QPushButton* stopButton() const { return fStop; }
  QSlider* positionSlider() const { return fSlider; }
  QLabel* positionLabel() const { return fPosition; }
  QLabel* statusLabel() const { return fStatus; }

 signals:
  // A row was double-clicked or Enter was pressed on it: the application may make key's
  // record current in its own data set.
  void recordActivated(qint64 key);
  // A playback started or ended.
  void playingChanged(bool playing);
  // The loudness of the record of key was measured (or found not measurable).
  void loudnessMeasured(qint64 key);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void activateRow(int row);
  void selectionChanged();
  void playEnded();
  void tick();
  void updateControls();
  void updateStatus();
  void applyFilter(const QString& value);
  void fetchForFilter();
  // Makes sure the playing table is open and on key; answers the table.
  TTable* playTable(qint64 key);

  QString fDatabaseName, fTableName, fSoundField = "Voice", fNameField = "Name";
  int fFetchSize = 200;
  int fOutputDevice = 0;
  std::unique_ptr<TTable> fTable;      // the list's own data set (read-only)
  std::unique_ptr<TTable> fPlayTable;  // the played record's data set (read-only)
  std::unique_ptr<PlaybackSession> fSession;
  qint64 fPlayingKey = -1;
  qint64 fSeekKey = -1;  // the row the slider's position belongs to
  RecordingListModel* fModel;
  RecordingListProxy* fProxy;
  QLineEdit* fFilter;
  QTableView* fView;
  QPushButton *fPlay, *fStop;
  QSlider* fSlider;
  QLabel *fPosition, *fStatus;
  QTimer* fTicker;
  bool fFetchQueued = false;
  RecordingLoudness* fLoudness;  // measures the shown rows' loudness (a child object)
};

}  // namespace fonora
