// SPDX-License-Identifier: MIT
// The demo's main form: one window over the table "db" (Name, Info, Voice), with a navigator,
// two data-aware edits, the transport buttons bound to the recording component "Fonora",
// statistics of the stored recording, the compressor choice and a status bar.
//
// The table, its data source and the component come from the form file through the filer,
// with their stored properties; the form connects their events to its handlers. The database
// is the file given to the constructor, made with the table on first use.
//
// Every handler runs on the main thread. Exceptions raised by handlers go to the application's
// exception handling (a message box). The controls sit in Qt layouts: at the default font the
// client area is 521 x 404; with a larger font, or when a control that shows later (a long
// note, "Play new take") needs more, the window grows so that nothing is cut and no scroll bar
// shows. It is never resizable by the user.
//
// Beyond the handlers of the form: a state indicator (Recording, Playing, Paused, Stopped)
// beside the elapsed time, "Record N of M" in the status bar, a state area for notes that
// must not block (an import that holds no recording, a playback that cannot start, a
// read-only database; a new take not stored yet, with "Play new take" beside it), a waveform strip,
// an input-device choice, keyboard shortcuts for the navigator and the transport (F1 lists them), a
// close prompt that keeps unsaved work, and dropping a .wav file on the window imports it.
// Once the About form has closed at start, recordings of this database that an earlier run
// left behind are offered: Store, Save as..., Discard or Later (asked again at the next start).
// The offer (RecoveryOffer.h), the keys (FormShortcuts.h) and the monitor rows with their
// sound monitor (MonitorRows.h) are units of their own; the form holds the handlers.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MonitorRows.h"
#include "platform/rtl/Classes.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QFrame;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QToolButton;
class QComboBox;
class QTimer;

namespace fonora {

class TAboutFrm;
class TDataSource;
class TDataSet;
class DbEdit;
class DbNavigator;
class LevelMeter;
class SoundMonitor;
class WaveformView;
class TTable;
class TTakeUndo;
class TVxFonora;

class TMainFrm : public QWidget {
  Q_OBJECT

 public:
  // Loads the form's components and runs FormCreate on the database DatabaseName (made with
  // the table "db" when it does not hold it yet).
  explicit TMainFrm(const std::string& DatabaseName, QWidget* Parent = nullptr);
  ~TMainFrm() override;

  // The About form that FormShow and the About button show (not owned; may be nullptr).
  void SetAboutFrm(TAboutFrm* Value) { fAboutFrm = Value; }

  // ---- handlers ----
  void FormCreate();
  void FormShow();
  void Button1Click();
  void Table1AfterOpen();
  void DataSource1DataChange();
  void RecordBtnClick();
  void PlayBtnClick();
  void PauseBtnClick();
  void StopBtnClick();
  void FonoraPlayed();
  void ExportBtnClick();
  void ImportBtnClick();
  // Import and convert: a sound file of any kind, stored in the compressor's format.
  void ImportConvertClick();
  void Table1BeforePost();
  void Table1AfterPost();
  void Table1AfterCancel();
  void CompBtnClick();
  void RealCompClick();
  // Plays the new take that waits to be posted (Play plays the stored recording).
  void PlayTakeBtnClick();
  // A click on the waveform strip while nothing plays: plays what it shows from there.
  void PlayFromStrip(qint64 Ms);

  // ---- parts, for the application and its tests ----
  TVxFonora* Fonora() const { return fFonora; }
  TTable* Table1() const { return fTable1; }
  TDataSource* DataSource1() const { return fDataSource1; }
  DbNavigator* DBNavigator() const { return fDBNavigator; }
  DbEdit* DBEdit1() const { return fDBEdit1; }
  DbEdit* DBEdit2() const { return fDBEdit2; }
  QPushButton* RecordBtn() const { return fRecordBtn; }
  QPushButton* PlayBtn() const { return fPlayBtn; }
  QPushButton* PauseBtn() const { return fPauseBtn; }
  QPushButton* StopBtn() const { return fStopBtn; }
  QPushButton* ExportBtn() const { return fExportBtn; }
  QPushButton* ImportBtn() const { return fImportBtn; }
  // The arrow beside Import and its menu's "Import and convert..." action.
  QToolButton* ImportMenuBtn() const { return fImportMenuBtn; }
  QAction* ImportConvertAction() const { return fImportConvert; }
  QPushButton* CompBtn() const { return fCompBtn; }
  QPushButton* Button1() const { return fButton1; }
  QPushButton* PlayTakeBtn() const { return fRows->PlayTakeBtn(); }
  QPushButton* PauseRecordingBtn() const { return fRows->PauseRecordingBtn(); }
  QLabel* TakeNotice() const { return fRows->TakeNotice(); }
  QCheckBox* RealComp() const { return fRealComp; }
  QLineEdit* CompInfo() const { return fCompInfo; }
  QPlainTextEdit* Memo1() const { return fRows->Memo(); }
  QStatusBar* StatusBar() const { return fStatusBar; }
  QFrame* DBPanel() const { return fDBPanel; }
  LevelMeter* Meter() const { return fRows->Meter(); }
  WaveformView* Waveform() const { return fRows->Waveform(); }
  QLabel* ElapsedLabel() const { return fRows->Elapsed(); }
  QLabel* StateLabel() const { return fRows->StateLabel(); }
  // The status bar's Undo (hidden until a step dropped or replaced a recording).
  QPushButton* UndoBtn() const;
  // The state area: notes that do not block.
  QLabel* NoteLabel() const { return fRows->Note(); }
  QLabel* RecordPositionLabel() const { return fRecordPosition; }
  QComboBox* DeviceBox() const { return fDeviceBox; }
  // A file name made of a song name: no folder separators, wildcards or control characters,
  // no leading dot; "recording" when nothing is left.
  static QString SafeFileName(const QString& SongName);
  // Imports FileName as the Import button does, with the same notes; Convert: decoded and
  // stored in the compressor's format, as "Import and convert..." does.
  void ImportFile(const std::string& FileName, bool Convert = false);
  // What closing the window would lose, as the close prompt asks about it ("" when nothing).
  QString UnsavedQuestion();
  // The lines of the statistics memo.
  std::vector<std::string> StatisticsLines() const;
  // The status bar's text.
  std::string StatusText() const;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;
  void dragEnterEvent(QDragEnterEvent* Event) override;
  void dropEvent(QDropEvent* Event) override;

 private:
  // Play's and the strip's start of the stored recording: the buttons and the status follow
  // what Start answers (true: it plays).
  void PlayStored(const std::function<bool()>& Start);
  void BuildControls();
  // The pieces of BuildControls, top to bottom; the Add... ones fill rows of the record's grid
  // from row on and leave row after the last.
  QFrame* BuildTopPanel();
  QWidget* BuildRecordPanel();
  void AddFieldRows(QGridLayout* Grid, int& Row, QWidget* Box);
  void AddTransportRow(QGridLayout* Grid, int& Row, QWidget* Box);
  QGroupBox* BuildOptions(QWidget* Box);
  QStatusBar* BuildStatusBar();
  void ConnectMonitor();
  void ConnectHandlers();
  void LoadComponents();
  // Unhooks the form from its components and destroys them (the component first).
  void ReleaseComponents();
  void OpenOrCreateDatabase(const std::string& DatabaseName);
  void UpdateStatistics();
  // Grows the fixed window to what its controls need now (never below 521 x 404).
  void FitWindow();
  void SetStatus(const QString& Text);
  // Brings the meter, waveform, elapsed time and state indicator up to the component.
  void UpdateMeter();
  // The buttons as the running recording or playback needs them (after a data change).
  void KeepRunningPattern();
  // Read-only database: nothing that writes is offered.
  void ApplyReadOnly();
  void UpdateRecordPosition();
  // The note about a stopped take that is not stored yet (cleared once it is gone).
  void ShowPendingNote();
  // A post failed: the status and the note say whether and where the new take is kept.
  void PostFailed();
  // The line a failure box ends with while a post that carries the new take is under way ("The
  // new recording is kept: post again, or export it."); "" otherwise.
  std::string TakeKeptLine();
  void ShowTakeKeptNote();
  // The running take is no longer kept against a crash (Reason): the status bar and the take's
  // note say so.
  void TakeKeepingStopped(const std::string& Reason, int64_t KeptMs);
  // Measures the waiting take's loudness off the main thread; its note shows it once known.
  void MeasureTakeLoudness();
  // "Play new take" is enabled while a take is pending and nothing runs.
  void UpdatePlayTake();
  // The pause-recording toggle follows the component: enabled while a recording runs.
  void UpdatePauseRecording();
  void SetNote(const QString& Text);
  void FillDevices();
  // Which record is current: its key, "new" for one being inserted, "" when none.
  QString RecordIdentity() const;
  // The song's name for prompts (the typed text of the name edit, else the stored name).
  QString SongName() const;
  // Asks once, after the About form, what to do with recordings of this database that an
  // earlier run left behind (RecoveryOffer.h).
  void OfferRecoveredTakes();
  // Around the navigator's actions: keeps what Cancel or a posting move would drop or replace
  // (TakeUndo.h), and offers Undo once the action is done. Where it cannot be kept, asks first
  // (No, the default, leaves the action undone).
  bool BeforeNavigate(int Btn);
  bool AskBeforeLoss(const QString& Question);
  void AfterNavigate(int Btn);
  void UndoClick();
  // Asks whether to add the table to a database that holds other tables.
  bool AskAddTable(const std::string& DatabaseName, const std::vector<std::string>& Tables);
  // Runs a dialog prepared for the import or export; answers the chosen file or "".
  // Filter: the dialog's name filter (the Import and Export dialogs' "*.wav" one by default).
  std::string RunFileDialog(QFileDialog& Dialog,
                            const QString& Filter = "*.wav (Wave-file) (*.wav)");

  // The form's components (table, data source, Fonora), owned by fRoot.
  std::unique_ptr<TComponent> fRoot;
  TTable* fTable1 = nullptr;
  TDataSource* fDataSource1 = nullptr;
  TVxFonora* fFonora = nullptr;
  TAboutFrm* fAboutFrm = nullptr;
  bool fShown = false;

  QFrame* fPanel1 = nullptr;
  DbNavigator* fDBNavigator = nullptr;
  QFrame* fDBPanel = nullptr;
  QScrollArea* fScrollBox = nullptr;
  DbEdit* fDBEdit1 = nullptr;
  DbEdit* fDBEdit2 = nullptr;
  QPushButton *fRecordBtn = nullptr, *fPlayBtn = nullptr, *fPauseBtn = nullptr, *fStopBtn = nullptr,
              *fExportBtn = nullptr, *fImportBtn = nullptr;
  QToolButton* fImportMenuBtn = nullptr;
  QAction* fImportConvert = nullptr;
  QGroupBox* fGroupBox1 = nullptr;
  QPushButton* fCompBtn = nullptr;
  QCheckBox* fRealComp = nullptr;
  QLineEdit* fCompInfo = nullptr;
  QPushButton* fButton1 = nullptr;
  QStatusBar* fStatusBar = nullptr;
  QLabel* fRecordPosition = nullptr;
  QComboBox* fDeviceBox = nullptr;
  // The meter, waveform, note and statistics rows with their sound monitor.
  std::unique_ptr<TMonitorRows> fRows;
  // The way back from a step that dropped a take or replaced a recording.
  std::unique_ptr<TTakeUndo> fUndo;
  QString fUndoText;        // what the step under way kept, offered once it is done
  QString fKeepingStopped;  // the take is not kept against a crash: why, until it is gone
  QString fTakeLoudness;    // "-23.0 LUFS, true peak -1.2 dBTP" of the waiting take, once known
  uint64_t fLoudnessGeneration = 0;  // the measurement whose result is still wanted
  bool fReadOnly = false;
  bool fClosing = false;
  bool fPendingNoteShown = false;
  bool fRecordOverNoteShown = false;
  QString fImportNoteRecord;
  bool fPostingTake = false;    // the post under way carries a new take
  bool fPostKeepsTake = false;  // a post (or posting step) carrying the new take is under way
  bool fPostEnded = false;      // the last post that began has stored its record
  bool fTakeKeptNote = false;   // a failed post left the new take in the record: noted  // the
                                // record an import note is about ("" when none is shown)  //
                                // "Recording over the stored recording", until it ends
  QString fLastFolder;  // of the last import or export  // the close prompt was answered: close
                        // without asking again
};

}  // namespace fonora
