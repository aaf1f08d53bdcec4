// SPDX-License-Identifier: MIT
// The demo's main form (see DBForm.h).
#include "DBForm.h"

#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "AboutFrmUnit.h"
#include "DemoApplication.h"
#include "FormShortcuts.h"
#include "MonitorRows.h"
#include "RecordingListWindow.h"
#include "RecoveryOffer.h"
#include "TakeUndo.h"
#include "audio/WaveDevices.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "filer/Filer.h"
#include "platform/mmio/WaveHeader.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"
#include "session/Loudness.h"
#include "session/RecordingInfo.h"
#include "session/RecordingSession.h"
#include "session/SoundLoss.h"
#include "session/TakeLimits.h"
#include "widgets/DataControls.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformView.h"

namespace fonora {

namespace {

// The designed sizes that fix the window at the default font: the panel with the navigator,
// the panel with the controls, and the status bar.
constexpr int kPanel1Height = 41;
// FormCreate uses these sizes as lower bounds for the fixed window: 521 wide and 41 + 344 + 19 =
// 404 high.
constexpr int kDBPanelWidth = 521;
constexpr int kDBPanelHeight = 344;
constexpr int kStatusBarHeight = 19;

// Draws the glyph in code, once in red and once in grey. It is a function and not a constant
// because a QPixmap needs the running application.
QIcon RecordIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(120, 0, 0));
  p.setBrush(QColor(220, 20, 20));
  // The rectangle runs from 2.5 to 13.5; with the pen one pixel wide the disc covers 2 to 14 and
  // leaves two pixels free on each side of the 16.
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  // Painting has to end before the pixmap is handed to the icon.
  p.end();
  QIcon icon(pm);
  // A grey disc when disabled, as the other transport glyphs are drawn.
  QPixmap off(16, 16);
  off.fill(Qt::transparent);
  QPainter q(&off);
  q.setRenderHint(QPainter::Antialiasing);
  q.setPen(QColor(140, 140, 140));
  q.setBrush(QColor(190, 190, 190));
  q.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  q.end();
  icon.addPixmap(off, QIcon::Disabled);
  return icon;
}

QLabel* RightLabel(const char* Text, const char* Name, QWidget* Parent) {
  auto* l = new QLabel(Text, Parent);
  l->setObjectName(Name);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

// Whether the local file holds a WAVE file by its first bytes (else a dropped file is
// converted).
bool HoldsWaveFile(const QString& Path) {
  QFile f(Path);
  if (!f.open(QIODevice::ReadOnly)) return true;  // the import then says why
  const QByteArray start = f.read(4);
  return WaveFileStart(reinterpret_cast<const uint8_t*>(start.constData()), size_t(start.size()));
}

// The form file, built into the program.
std::string FormText() {
  QFile f(":/fonora/DBForm.json");
  if (!f.open(QIODevice::ReadOnly)) throw Exception("The form file DBForm.json is missing");
  return f.readAll().toStdString();
}

template <class T>
T* FindOwned(TComponent* Root, const char* Name) {
  // The cast gives null both for a missing name and for a component of another class, so one test
  // covers the two. Failing here keeps LoadComponents from going on with a null pointer.
  auto* c = dynamic_cast<T*>(Root->FindComponent(Name));
  if (c == nullptr) throw Exception(Format("The form file has no component %s of its class", Name));
  return c;
}

}  // namespace

TMainFrm::TMainFrm(const std::string& DatabaseName, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      fRoot(std::make_unique<TComponent>()) {
  setObjectName("MainFrm");
  fRoot->SetName("MainFrm");
  setWindowTitle("Fonora Demo");
  BuildControls();
  try {
    LoadComponents();
    fRows->Monitor()->setComponent(fFonora);
    OpenOrCreateDatabase(DatabaseName);
    fUndo = std::make_unique<TTakeUndo>(fStatusBar, fTable1, fFonora);
    connect(fUndo->Button(), &QPushButton::clicked, this,
            [this] { guarded([this] { UndoClick(); }); });
    FormCreate();
  } catch (...) {
    ReleaseComponents();
    throw;
  }
  SetFailureNote([this] { return TakeKeptLine(); });
}

std::string TMainFrm::TakeKeptLine() {
  if (!fPostKeepsTake) return {};
  fPostKeepsTake = false;
  // The status bar and the note say it too once the box is answered, also when the take could
  // not even be copied into the record (the post failed before it began).
  QTimer::singleShot(0, this, [this] {
    if (!fTable1 || !fTable1->Active() || fTable1->State() == dsBrowse) return;
    fPostingTake = true;
    PostFailed();
    fPostingTake = false;
  });
  return "The new recording is kept: post again, or export it.";
}

TMainFrm::~TMainFrm() {
  SetFailureNote(nullptr);
  ReleaseComponents();
}

void TMainFrm::ReleaseComponents() {
  if (fRows) fRows->Monitor()->setComponent(nullptr);
  // What the undo keeps goes first: it is the session's, and it reads the component.
  fUndo.reset();
  // The controls unlink and the handlers go first, so that nothing calls back into the form
  // while the components go. The component goes before the data source and table it is bound
  // to (it ends playback and recording and drops what is pending).
  fDBNavigator->setDataSource(nullptr);
  fDBEdit1->setDataSource(nullptr);
  fDBEdit2->setDataSource(nullptr);
  if (fTable1)
    fTable1->AfterOpen = fTable1->BeforePost = fTable1->AfterPost = fTable1->AfterCancel = nullptr;
  if (fDataSource1) fDataSource1->OnDataChange = nullptr;
  if (fFonora) {
    fFonora->SetOnPlayed(nullptr);
    fFonora->SetOnRecorded(nullptr);
    fFonora->SetOnSoundLost(nullptr);
    fFonora->SetOnLimitNear(nullptr);
    fFonora->SetOnTakeKeepingStopped(nullptr);
  }
  delete fFonora;
  fFonora = nullptr;
  fRoot.reset();
  fTable1 = nullptr;
  fDataSource1 = nullptr;
}

// ---- building --------------------------------------------------------------------------

void TMainFrm::BuildControls() {
  setAcceptDrops(true);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(BuildTopPanel());
  QWidget* box = BuildRecordPanel();
  outer->addWidget(fDBPanel, 1);
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(0, 2, 4, 2);
  grid->setHorizontalSpacing(6);
  grid->setVerticalSpacing(3);
  grid->setColumnStretch(1, 1);
  int row = 0;
  AddFieldRows(grid, row, box);
  AddTransportRow(grid, row, box);
  fRows = std::make_unique<TMonitorRows>(this, grid, row, box);
  grid->addWidget(BuildOptions(box), row++, 1);
  grid->setRowStretch(row, 1);
  outer->addWidget(BuildStatusBar());
  fRows->PlaceTakeNotice(fStatusBar);
  ConnectMonitor();
  ConnectHandlers();
  InstallFormShortcuts(*this, [this] { return SongName(); });
}

// The navigator and the About button above the record.
QFrame* TMainFrm::BuildTopPanel() {
  fPanel1 = new QFrame(this);
  fPanel1->setObjectName("Panel1");
  fPanel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  fPanel1->setMinimumHeight(kPanel1Height);
  auto* top = new QHBoxLayout(fPanel1);
  top->setContentsMargins(8, 4, 8, 4);
  fDBNavigator = new DbNavigator(fPanel1);
  fDBNavigator->setAccessibleName("Record navigator");
  top->addWidget(fDBNavigator);
  top->addStretch(1);
  top->addWidget(AddRecordingListOpener(*this, fPanel1));
  fButton1 = new QPushButton("&About", fPanel1);
  fButton1->setObjectName("Button1");
  QFont bold = fButton1->font();
  bold.setBold(true);
  fButton1->setFont(bold);
  fButton1->setStyleSheet("color: navy;");
  fButton1->setAccessibleName("About");
  top->addWidget(fButton1);
  return fPanel1;
}

// The sunken panel with the scrolling box that holds the record's rows; answers the box.
QWidget* TMainFrm::BuildRecordPanel() {
  fDBPanel = new QFrame(this);
  fDBPanel->setObjectName("DBPanel");
  fDBPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  fDBPanel->setLineWidth(1);
  auto* panelLayout = new QVBoxLayout(fDBPanel);
  panelLayout->setContentsMargins(4, 4, 4, 4);
  fScrollBox = new QScrollArea(fDBPanel);
  fScrollBox->setObjectName("ScrollBox");
  fScrollBox->setFrameShape(QFrame::NoFrame);
  fScrollBox->setWidgetResizable(true);
  // The box only holds the rows: no Tab stop of its own, which would show no focus frame.
  fScrollBox->setFocusPolicy(Qt::NoFocus);
  panelLayout->addWidget(fScrollBox);
  auto* box = new QWidget;
  box->setObjectName("ScrollBoxContents");
  fScrollBox->setWidget(box);
  return box;
}

// The two text fields of the record.
void TMainFrm::AddFieldRows(QGridLayout* Grid, int& Row, QWidget* Box) {
  auto* label1 = RightLabel("Song name", "Label1", Box);
  fDBEdit1 = new DbEdit(Box);
  fDBEdit1->setObjectName("DBEdit1");
  fDBEdit1->setAccessibleName("Song name");
  label1->setBuddy(fDBEdit1);
  Grid->addWidget(label1, Row, 0);
  Grid->addWidget(fDBEdit1, Row++, 1);

  auto* label2 = RightLabel("Info", "Label2", Box);
  fDBEdit2 = new DbEdit(Box);
  fDBEdit2->setObjectName("DBEdit2");
  fDBEdit2->setAccessibleName("Info");
  label2->setBuddy(fDBEdit2);
  Grid->addWidget(label2, Row, 0);
  Grid->addWidget(fDBEdit2, Row++, 1);
}

// The recorder's buttons in one row, all disabled but Import until a record is shown.
void TMainFrm::AddTransportRow(QGridLayout* Grid, int& Row, QWidget* Box) {
  Grid->addWidget(RightLabel("Audio", "Label3", Box), Row, 0);
  struct {
    QPushButton** Btn;
    const char* Caption;
    const char* Name;
    QIcon Icon;
    QString Tip;
  } transport[] = {
      {&fRecordBtn, "&Record", "RecordBtn", RecordIcon(),
       WithKey("Record into this record (Post stores it)", kRecordKey)},
      {&fPlayBtn, "&Play", "PlayBtn", style()->standardIcon(QStyle::SP_MediaPlay),
       WithKey("Play the stored recording", kPlayKey)},
      {&fPauseBtn, "P&ause", "PauseBtn", style()->standardIcon(QStyle::SP_MediaPause),
       WithKey("Pause the playback", kPauseKey)},
      {&fStopBtn, "&Stop", "StopBtn", style()->standardIcon(QStyle::SP_MediaStop),
       WithKey("Stop recording or playback", kStopKey)},
      {&fExportBtn, "Export...", "ExportBtn", QIcon(), "Save the stored recording as a .wav file"},
      {&fImportBtn, "Import...", "ImportBtn", QIcon(),
       "Load a .wav file into this record (Post stores it); you can also drop one on the window"},
  };
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(2);
  for (auto& t : transport) {
    auto* b = new QPushButton(t.Icon, t.Caption, Box);
    b->setObjectName(t.Name);
    b->setEnabled(false);
    b->setIconSize(QSize(12, 12));
    // As wide as the caption and glyph need, not the style's usual 80 pixels, so that the six
    // buttons fit the designed width in one row.
    b->setMinimumWidth(b->fontMetrics().horizontalAdvance(QString(t.Caption).remove('&')) +
                       (t.Icon.isNull() ? 0 : 16) + 16);
    b->setToolTip(t.Tip);
    b->setAccessibleName(QString(t.Caption).remove('&').remove("..."));
    b->setAccessibleDescription(t.Tip);
    buttons->addWidget(b);
    *t.Btn = b;
  }
  // Import and convert, on the arrow beside Import: a sound file of any kind FFmpeg reads,
  // stored in the compressor's format.
  fImportMenuBtn = new QToolButton(Box);
  fImportMenuBtn->setObjectName("ImportMenuBtn");
  fImportMenuBtn->setArrowType(Qt::DownArrow);
  fImportMenuBtn->setPopupMode(QToolButton::InstantPopup);
  fImportMenuBtn->setStyleSheet("QToolButton::menu-indicator { image: none; }");
  fImportMenuBtn->setAccessibleName("More ways to import");
  fImportMenuBtn->setToolTip("Import and convert: a FLAC, Ogg, MP3, M4A or WAVE file");
  auto* menu = new QMenu(fImportMenuBtn);
  fImportConvert = menu->addAction("Import and &convert...");
  fImportConvert->setObjectName("ImportConvertAction");
  fImportConvert->setToolTip(
      "Load a sound file of any kind (FLAC, Ogg Opus or Vorbis, MP3, M4A, WAVE) into this "
      "record, converted to the compressor's format (Post stores it); dropping a file that is "
      "no WAVE file does the same");
  fImportMenuBtn->setMenu(menu);
  buttons->addWidget(fImportMenuBtn);
  buttons->addStretch(1);
  fImportBtn->setEnabled(true);
  Grid->addLayout(buttons, Row++, 1);
}

// The options of new recordings: compressor, realtime compression, input device.
QGroupBox* TMainFrm::BuildOptions(QWidget* Box) {
  fGroupBox1 = new QGroupBox("Options... ", Box);
  fGroupBox1->setObjectName("GroupBox1");
  auto* options = new QGridLayout(fGroupBox1);
  options->setContentsMargins(8, 4, 8, 4);
  options->setVerticalSpacing(2);
  fCompBtn = new QPushButton("Compressor...", fGroupBox1);
  fCompBtn->setObjectName("CompBtn");
  fCompBtn->setToolTip(
      "Choose the format new recordings are stored in; stored recordings keep theirs");
  fCompBtn->setAccessibleName("Compressor");
  fCompBtn->setAccessibleDescription(fCompBtn->toolTip());
  fCompInfo = new QLineEdit("CompInfo", fGroupBox1);
  fCompInfo->setObjectName("CompInfo");
  fCompInfo->setReadOnly(true);
  fCompInfo->setAccessibleName("Format of new recordings");
  options->addWidget(fCompBtn, 0, 0);
  options->addWidget(fCompInfo, 0, 1, 1, 2);
  fRealComp = new QCheckBox("&Realtime compression", fGroupBox1);
  fRealComp->setObjectName("RealComp");
  fRealComp->setAccessibleName("Realtime compression");
  options->addWidget(fRealComp, 1, 0, 1, 2);
  auto* deviceRow = new QHBoxLayout;
  auto* deviceLabel = new QLabel("Input:", fGroupBox1);
  deviceLabel->setObjectName("DeviceLabel");
  fDeviceBox = new QComboBox(fGroupBox1);
  fDeviceBox->setObjectName("DeviceBox");
  fDeviceBox->setAccessibleName("Input device");
  fDeviceBox->setToolTip("The sound input new recordings come from");
  fDeviceBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  fDeviceBox->setMinimumContentsLength(12);
  deviceLabel->setBuddy(fDeviceBox);
  deviceRow->addWidget(deviceLabel);
  deviceRow->addWidget(fDeviceBox, 1);
  options->addLayout(deviceRow, 1, 2);
  auto* hint = new QLabel("Hint: Some compressors doesn't work in realtime !", fGroupBox1);
  hint->setObjectName("Label5");
  options->addWidget(hint, 2, 0, 1, 3);
  options->setColumnStretch(2, 1);
  return fGroupBox1;
}

QStatusBar* TMainFrm::BuildStatusBar() {
  fStatusBar = new QStatusBar(this);
  fStatusBar->setObjectName("StatusBar");
  // The window has a fixed size, so there is nothing to grip.
  fStatusBar->setSizeGripEnabled(false);
  fStatusBar->setMinimumHeight(kStatusBarHeight);
  fStatusBar->setAccessibleName("Status");
  fRecordPosition = new QLabel(fStatusBar);
  fRecordPosition->setObjectName("RecordPosition");
  fRecordPosition->setAccessibleName("Record position");
  // A permanent widget is not covered by showMessage, so the position stays readable beside
  // messages such as "Playing data...".
  fStatusBar->addPermanentWidget(fRecordPosition);
  return fStatusBar;
}

// A run that ended with no handler saying so (a device failure, its message shown by the
// exception handling): the buttons go back as after Stop.
void TMainFrm::ConnectMonitor() {
  connect(fRows->Monitor(), &SoundMonitor::endedByItself, this, [this] {
    if (!fStopBtn->isEnabled()) return;
    fRecordBtn->setEnabled(true);
    fPlayBtn->setEnabled(fFonora->HasData());
    fStopBtn->setEnabled(false);
    fPauseBtn->setEnabled(false);
    ApplyReadOnly();
  });
}

// Handlers of the controls.
void TMainFrm::ConnectHandlers() {
  auto on = [this](QAbstractButton* B, void (TMainFrm::*H)()) {
    connect(B, &QAbstractButton::clicked, this,
            [this, H] { guarded([this, H] { (this->*H)(); }); });
  };
  on(fRecordBtn, &TMainFrm::RecordBtnClick);
  on(fPlayBtn, &TMainFrm::PlayBtnClick);
  on(fPauseBtn, &TMainFrm::PauseBtnClick);
  on(fStopBtn, &TMainFrm::StopBtnClick);
  on(fExportBtn, &TMainFrm::ExportBtnClick);
  on(fImportBtn, &TMainFrm::ImportBtnClick);
  connect(fImportConvert, &QAction::triggered, this,
          [this] { guarded([this] { ImportConvertClick(); }); });
  on(fCompBtn, &TMainFrm::CompBtnClick);
  on(fRealComp, &TMainFrm::RealCompClick);
  on(fButton1, &TMainFrm::Button1Click);
  on(fRows->PlayTakeBtn(), &TMainFrm::PlayTakeBtnClick);
  connect(fRows->Monitor(), &SoundMonitor::stateChanged, this, [this] {
    UpdatePlayTake();
    UpdatePauseRecording();
  });
  connect(fRows->PauseRecordingBtn(), &QPushButton::toggled, this, [this](bool Paused) {
    guarded([&] {
      if (!fFonora) return;
      if (Paused)
        fFonora->PauseRecording();
      else
        fFonora->ResumeRecording();
      UpdatePauseRecording();
    });
  });
  connect(fRows->Waveform(), &WaveformView::overviewReady, this, [this] {
    if (fPendingNoteShown) ShowPendingNote();  // the decoded take's exact length
  });
  fDBNavigator->beforeAction = [this](DbNavigator::NavigateButton Btn) {
    return BeforeNavigate(Btn);
  };
  fDBNavigator->afterAction = [this](DbNavigator::NavigateButton Btn) { AfterNavigate(Btn); };
  connect(fDeviceBox, &QComboBox::activated, this, [this](int Index) {
    if (fFonora) fFonora->SetDeviceID(fDeviceBox->itemData(Index).toInt());
  });
  connect(fRows->Waveform(), &WaveformView::playRequested, this,
          [this](qint64 Ms) { guarded([&] { PlayFromStrip(Ms); }); });
  // Seeking from the waveform strip (click, drag, Left/Right while playing or paused).
  connect(fRows->Waveform(), &WaveformView::seekRequested, this, [this](qint64 Ms) {
    guarded([&] {
      fFonora->SeekMS(Ms);
      fRows->Monitor()->refresh();
    });
  });
}

void TMainFrm::LoadComponents() {
  TEventHandlers handlers;
  auto add = [&](const char* Name, void (TMainFrm::*H)()) {
    handlers.Add(Name, [this, H](TObject*) { (this->*H)(); });
  };
  add("FonoraPlayed", &TMainFrm::FonoraPlayed);
  add("StopBtnClick", &TMainFrm::StopBtnClick);
  add("RecordBtnClick", &TMainFrm::RecordBtnClick);
  add("PlayBtnClick", &TMainFrm::PlayBtnClick);
  add("PauseBtnClick", &TMainFrm::PauseBtnClick);
  ReadForm(fRoot.get(), FormText(), &handlers, "DBForm.json");
  fTable1 = FindOwned<TTable>(fRoot.get(), "Table1");
  fDataSource1 = FindOwned<TDataSource>(fRoot.get(), "DataSource1");
  fFonora = FindOwned<TVxFonora>(fRoot.get(), "Fonora");

  fTable1->AfterOpen = [this](TDataSet*) { Table1AfterOpen(); };
  fTable1->BeforePost = [this](TDataSet*) { Table1BeforePost(); };
  fTable1->AfterPost = [this](TDataSet*) { Table1AfterPost(); };
  fTable1->AfterCancel = [this](TDataSet*) { Table1AfterCancel(); };
  fDataSource1->OnDataChange = [this](TObject*, TField*) {
    DataSource1DataChange();
    // What the take told stays until it is posted or dropped.
    if (fFonora && !fFonora->Pending() && fFonora->GetState() != asRecording) {
      fRows->SetTakeNotice("");
      fKeepingStopped.clear();
      fTakeLoudness.clear();
      ++fLoudnessGeneration;
    }
  };
  fFonora->SetOnSoundLost([this](TObject*, const SoundLoss& Loss) {
    fRows->SetTakeNotice(QString::fromStdString(SoundLossText(Loss)));
  });
  fFonora->SetOnLimitNear([this](TObject*, const TakeLimit& Limit, int64_t LeftMs) {
    fRows->SetTakeNotice(
        QString::fromStdString(TakeLengthText(LeftMs) + " left before " + Limit.what));
  });
  fFonora->SetOnTakeKeepingStopped([this](TObject*, const std::string& Reason, int64_t KeptMs) {
    TakeKeepingStopped(Reason, KeptMs);
  });

  fDBNavigator->setDataSource(fDataSource1);
  fDBEdit1->setDataSource(fDataSource1);
  fDBEdit1->setDataField("Name");
  fDBEdit2->setDataSource(fDataSource1);
  fDBEdit2->setDataField("Info");
}

void TMainFrm::OpenOrCreateDatabase(const std::string& DatabaseName) {
  fTable1->SetDatabaseName(DatabaseName);
  // A database file the user may not write is browsed read-only: play and export work.
  if (!IsPostgreSQLConnectionString(DatabaseName) && DatabaseExists(DatabaseName) &&
      ::access(DatabaseName.c_str(), W_OK) != 0)
    fTable1->SetReadOnly(true);
  // The usual case ends here, also for a read-only file. What follows is for a database without
  // the demo's table.
  if (fTable1->Exists()) return;
  if (DatabaseExists(DatabaseName)) {
    // Another application's database: the table goes in only when the user agrees.
    TEngineOptions options;
    // Listing the tables opens the database read-only, so nothing is written to it before the user
    // has answered.
    options.ReadOnly = true;
    std::vector<std::string> tables = OpenDatabase(DatabaseName, options)->Tables();
    // An existing database without tables gets the table without a question. A refusal throws,
    // which ends the form's constructor by way of its catch block, and the program's caller gets
    // the exception.
    if (!tables.empty() && !AskAddTable(DatabaseName, tables))
      throw Exception(Format("The table %s was not added to %s", kDemoTableName,
                             DisplayDatabaseName(DatabaseName)));
  }
  CreateDemoTable(*fTable1);
}

bool TMainFrm::AskAddTable(const std::string& DatabaseName,
                           const std::vector<std::string>& Tables) {
  QStringList names;
  for (const std::string& t : Tables) names << QString::fromStdString(t);
  // The box has no parent because it appears while the main form is still being constructed. The
  // two names are filled in by one arg call, so a "%2" inside a database name is left as it is.
  QMessageBox box(QMessageBox::Question, kApplicationTitle,
                  QString("The database %1 holds other tables. Add the table \"%2\" for the "
                          "recordings to it?")
                      .arg(QString::fromStdString(DisplayDatabaseName(DatabaseName)),
                           QString::fromStdString(kDemoTableName)),
                  QMessageBox::Yes | QMessageBox::No);
  box.setObjectName("AddTableBox");
  // Enter alone must not change another application's database.
  box.setDefaultButton(QMessageBox::No);
  box.setInformativeText("Tables in it: " + names.join(", "));
  return box.exec() == QMessageBox::Yes;
}

// ---- handlers --------------------------------------------------------------------------

void TMainFrm::FormCreate() {
  fFonora->NameTemporaryFile();
  FitWindow();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  // Controls that show later (a note, "Play new take", the pause toggle) may need more room.
  fScrollBox->widget()->installEventFilter(this);
  std::string text;
  fFonora->GetCompressorText(text);
  fCompInfo->setText(QString::fromStdString(text));
  fCompInfo->setCursorPosition(0);
  fTable1->Open();
  // Around the form's own steps: a read-only database, the input devices, the record's place.
  fReadOnly = !fTable1->CanModify();
  if (fReadOnly) SetNote("Read-only database: browse, play and export only");
  ApplyReadOnly();
  FillDevices();
  UpdateRecordPosition();
}

// The client area: 521 x 404 at the default font; larger when the controls need more, so that
// the scroll box never has to hide what does not fit. The window only grows: it does not jump
// back when a note goes.
void TMainFrm::FitWindow() {
  layout()->activate();
  auto least = [](QWidget* W) { return W->minimumSize().expandedTo(W->minimumSizeHint()); };
  QWidget* box = fScrollBox->widget();
  const QSize content = least(box);
  const int frame = 2 * fDBPanel->frameWidth() + 8;
  // Never below what was fitted before (the minimum of the fixed size) or the designed size.
  const int needWidth =
      std::max({content.width() + frame, least(fPanel1).width(), minimumWidth(), kDBPanelWidth});
  // A wrapped note is as high as the width it gets needs.
  int contentHeight = content.height();
  if (box->layout()->hasHeightForWidth())
    contentHeight = std::max(contentHeight, box->layout()->totalHeightForWidth(needWidth - frame));
  const int needHeight =
      std::max({least(fPanel1).height() + contentHeight + frame + least(fStatusBar).height(),
                minimumHeight(), kPanel1Height + kDBPanelHeight + kStatusBarHeight});
  if (QSize(needWidth, needHeight) != size() || minimumSize() != maximumSize())
    setFixedSize(needWidth, needHeight);
}

bool TMainFrm::eventFilter(QObject* Watched, QEvent* Event) {
  if (fScrollBox && Watched == fScrollBox->widget() && Event->type() == QEvent::LayoutRequest)
    QTimer::singleShot(0, this, [this] { FitWindow(); });
  return QWidget::eventFilter(Watched, Event);
}

void TMainFrm::FillDevices() {
  fDeviceBox->clear();
  const UINT count = waveInGetNumDevs();
  for (UINT i = 0; i < count; ++i) {
    WAVEINCAPS caps;
    QString name = waveInGetDevCaps(i, &caps) == MMSYSERR_NOERROR
                       ? QString::fromStdString(caps.szPname)
                       : QString("Input %1").arg(i);
    if (caps.fDefault) name += " (default)";
    // The number is kept as the entry's data, and the handler of the box gives it to SetDeviceID.
    // The shown name may carry " (default)" and is not used to find the device.
    fDeviceBox->addItem(name, int(i));
  }
  if (count == 0) fDeviceBox->addItem("No sound input", 0);
  // A device number that is not in the list gives -1, and the first entry is shown instead. This
  // sets the display alone; the component's device changes when the user picks one.
  const int at = fDeviceBox->findData(fFonora->DeviceID());
  fDeviceBox->setCurrentIndex(at < 0 ? 0 : at);
  // With one input or none there is nothing to choose.
  fDeviceBox->setEnabled(count > 1);
}

void TMainFrm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (fShown) return;
  fShown = true;
  // The About form goes over the main form once the main form is on the screen.
  QTimer::singleShot(0, this, [this] { guarded([this] { FormShow(); }); });
}

void TMainFrm::FormShow() {
  // exec returns when the About form closes, so the two dialogs do not lie on top of each other.
  if (fAboutFrm) fAboutFrm->exec();
  // Recordings an earlier run left behind, offered once the About form has closed.
  OfferRecoveredTakes();
}

// ---- recordings of an earlier run ----------------------------------------------------------

void TMainFrm::OfferRecoveredTakes() {
  TRecoveryOffer offer(
      this, fTable1, [this](QFileDialog& Dialog) { return RunFileDialog(Dialog); },
      [this](const QString& Text) { SetNote(Text); });
  offer.Offer(fFonora->TemporaryFile(), fReadOnly, fLastFolder);
}

void TMainFrm::Button1Click() {
  if (fAboutFrm) fAboutFrm->exec();
}

// Enables Record without looking at fReadOnly, which is not yet set at the first opening;
// FormCreate applies the read-only rule afterwards.
void TMainFrm::Table1AfterOpen() {
  fRecordBtn->setEnabled(true);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
}

void TMainFrm::DataSource1DataChange() {
  fRecordBtn->setEnabled(true);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(false);
  fPauseBtn->setEnabled(false);
  fExportBtn->setEnabled(false);
  if (fFonora->HasData()) {
    fPlayBtn->setEnabled(true);
    fExportBtn->setEnabled(true);
  }
  UpdateStatistics();
  // A field change (typing a name) while something runs keeps that run's pattern.
  KeepRunningPattern();
  ApplyReadOnly();
  UpdateMeter();
  UpdateRecordPosition();
  // A note about an import belongs to the record it was made on.
  if (!fImportNoteRecord.isEmpty() && fImportNoteRecord != RecordIdentity()) {
    fImportNoteRecord.clear();
    SetNote({});
  }
  if (fRecordOverNoteShown && fFonora->GetState() != asRecording) {
    fRecordOverNoteShown = false;
    SetNote({});
  }
  if (fPendingNoteShown) ShowPendingNote();
  if (fTakeKeptNote) ShowTakeKeptNote();
  fRows->Monitor()->updateForField();
}

// Recording leaves only Stop enabled, playing leaves Stop and Pause, and a pause leaves Play,
// which resumes, and Stop. An idle component keeps what the caller has set, so the caller must set
// the idle pattern first.
void TMainFrm::KeepRunningPattern() {
  switch (fFonora->GetState()) {
    case asRecording:
      fRecordBtn->setEnabled(false);
      fPlayBtn->setEnabled(false);
      fStopBtn->setEnabled(true);
      fPauseBtn->setEnabled(false);
      break;
    case asPlaying:
      fRecordBtn->setEnabled(false);
      fPlayBtn->setEnabled(false);
      fStopBtn->setEnabled(true);
      fPauseBtn->setEnabled(true);
      break;
    case asPaused:
      fRecordBtn->setEnabled(false);
      fPlayBtn->setEnabled(true);
      fStopBtn->setEnabled(true);
      fPauseBtn->setEnabled(false);
      break;
    case asIdle:
      break;
  }
}

void TMainFrm::ApplyReadOnly() {
  if (!fReadOnly) return;
  fRecordBtn->setEnabled(false);
  fImportBtn->setEnabled(false);
  fImportMenuBtn->setEnabled(false);
}

void TMainFrm::RecordBtnClick() {
  const bool hadFocus = fRecordBtn->hasFocus();
  const float held = fFonora->Pending() ? -1 : fFonora->GetDuration();
  fKeepingStopped.clear();  // of an earlier take
  fTakeLoudness.clear();
  ++fLoudnessGeneration;
  if (!fFonora->StartRecording())
    throw TDetailedException("Could not start recording!",
                             DeviceProblemText(true, fFonora->DeviceID()));
  fRecordBtn->setEnabled(false);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(false);
  if (fFonora->RecordingType() == rtTemporaryFile)
    SetStatus(QString::fromStdString("Recording temporary data to " + fFonora->TemporaryFile()));
  // Posting replaces what the record holds: say so while there is time to stop.
  SetNote(held > 0 ? QString("Recording over the stored recording (%1): posting replaces it")
                         .arg(SoundMonitor::timeText(int64_t(held)))
                   : QString());
  fRecordOverNoteShown = held > 0;
  UpdateMeter();
  // The keyboard user goes on with Stop (Qt would move the focus to the next enabled button).
  if (hadFocus || QApplication::focusWidget() == nullptr ||
      !QApplication::focusWidget()->isEnabled() || sender() == nullptr)
    fStopBtn->setFocus(Qt::OtherFocusReason);
}

void TMainFrm::PlayBtnClick() {
  PlayStored([this] {
    if (fFonora->GetState() != asPaused) return fFonora->Play();
    fFonora->Resume();
    return true;
  });
}

// A click on the strip while nothing plays plays what the strip shows from the time under the
// pointer: the waiting take when there is one (as Play new take does), else the stored
// recording. Play itself still plays from the start.
void TMainFrm::PlayFromStrip(qint64 Ms) {
  if (fFonora->GetState() != asIdle) return;
  if (!fFonora->Pending()) return PlayStored([this, Ms] { return fFonora->PlayFromMS(Ms); });
  PlayTakeBtnClick();
  if (fFonora->PlayingPending() && Ms > 0) fFonora->SeekMS(Ms);
}

void TMainFrm::PlayStored(const std::function<bool()>& Start) {
  bool started = true;
  try {
    started = Start();
  } catch (const Exception& e) {
    throw TDetailedException(e.Message(), DeviceProblemText(false, 0));
  }
  if (!started) {
    // Nothing plays: the buttons stay as they were when stopped, and the note says why.
    fRecordBtn->setEnabled(true);
    fPlayBtn->setEnabled(fFonora->HasData());
    fStopBtn->setEnabled(false);
    fPauseBtn->setEnabled(false);
    ApplyReadOnly();
    SetNote("Cannot play: the field holds no playable WAVE recording");
    UpdateMeter();
    return;
  }
  SetStatus("Playing data...");
  fRecordBtn->setEnabled(false);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(true);
  // A waiting take stays noted while the stored recording plays or resumes.
  if (fFonora->Pending())
    ShowPendingNote();
  else
    SetNote({});
  UpdateMeter();
}

void TMainFrm::PauseBtnClick() {
  fFonora->Pause();
  if (fFonora->GetState() == asPaused) SetStatus("Paused");
  fRecordBtn->setEnabled(false);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(false);
  UpdateMeter();
}

void TMainFrm::StopBtnClick() {
  const bool played = fFonora->GetState() == asPlaying || fFonora->GetState() == asPaused;
  fFonora->Stop();
  // A playback's "Playing data..." or "Paused" would outlive it.
  if (played) SetStatus("Stopped");
  fRecordBtn->setEnabled(true);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(false);
  fPauseBtn->setEnabled(false);
  ApplyReadOnly();
  UpdateMeter();
  ShowPendingNote();
  MeasureTakeLoudness();
}

// Measuring decodes the whole take: off the main thread, on a reader of its own; the note gets
// the figures when they are ready, for the take that is still waiting then.
void TMainFrm::MeasureTakeLoudness() {
  if (!fFonora->Pending() || !fTakeLoudness.isEmpty()) return;
  std::shared_ptr<TStream> take;
  try {
    take = fFonora->OpenPendingRecording();
  } catch (const Exception&) {
    return;  // a take that cannot be read says so when it is played or posted
  }
  const uint64_t generation = ++fLoudnessGeneration;
  QPointer<TMainFrm> self(this);
  QThreadPool::globalInstance()->start([self, generation, take] {
    std::string text;
    try {
      const RecordingInfo info = RecordingInfo::Read(take.get(), false, true);
      if (info.loudness) text = LoudnessText(*info.loudness);
    } catch (const std::exception&) {
    }
    if (text.empty()) return;
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app,
          [self, generation, text] {
            if (!self || generation != self->fLoudnessGeneration || !self->fFonora->Pending())
              return;
            self->fTakeLoudness = QString::fromStdString(text);
            if (self->fPendingNoteShown) self->ShowPendingNote();
          },
          Qt::QueuedConnection);
  });
}

void TMainFrm::ShowPendingNote() {
  // Play plays what is stored; the new take is heard only after a post. Say so, with its
  // length, so that a post does not store something unheard by surprise.
  if (!fFonora->Pending()) {
    // A take left in the record by a failed post keeps its own note.
    if (fTakeKeptNote)
      ShowTakeKeptNote();
    else if (fPendingNoteShown)
      SetNote({});
    fPendingNoteShown = false;
    return;
  }
  QString note = QString("New recording \u2014 not saved (post stores it, cancel drops it), %1")
                     .arg(SoundMonitor::timeText(fRows->Waveform()->durationMs()));
  if (!fTakeLoudness.isEmpty()) note += ", " + fTakeLoudness;
  if (!fKeepingStopped.isEmpty()) note += ". " + fKeepingStopped;
  // A post that failed before it could copy the take leaves it waiting: its note stays.
  if (fTakeKeptNote)
    ShowTakeKeptNote();
  else
    SetNote(note);
  fPendingNoteShown = true;
  fRows->PlayTakeBtn()->show();
  UpdatePlayTake();
}

// The take is no longer kept against a crash: said at once, and with the take's note until the
// take is stored or dropped.
void TMainFrm::TakeKeepingStopped(const std::string& Reason, int64_t KeptMs) {
  fKeepingStopped = QString::fromStdString(KeepingStoppedText(KeptMs, Reason));
  SetStatus(KeptMs == 0 ? "The take is not kept against a crash"
                        : "The take is no longer kept against a crash");
  if (fFonora->Pending())
    ShowPendingNote();
  else
    SetNote(fKeepingStopped);
}

void TMainFrm::UpdatePlayTake() {
  fRows->PlayTakeBtn()->setEnabled(fFonora && fFonora->Pending() && fFonora->GetState() == asIdle);
}

void TMainFrm::UpdatePauseRecording() {
  QPushButton* b = fRows->PauseRecordingBtn();
  const bool paused = fFonora && fFonora->RecordingPaused();
  const bool recording = fFonora && (fFonora->GetState() == asRecording || paused);
  b->setEnabled(recording);
  b->setVisible(recording);
  const QSignalBlocker quiet(b);
  b->setChecked(paused);
}

void TMainFrm::PlayTakeBtnClick() {
  bool started = false;
  try {
    started = fFonora->PlayPendingRecording();
  } catch (const Exception& e) {
    throw TDetailedException(e.Message(), DeviceProblemText(false, 0));
  }
  // Leaves before the buttons change: with no playback running, Record and Play stay as they were.
  if (!started) return SetNote("Cannot play the new take: it holds no playable WAVE recording");
  SetStatus("Playing data...");
  fRecordBtn->setEnabled(false);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(true);
  UpdateMeter();
}

// The component calls this through the form file when a playback has ended, so Stop and Pause go
// off without a click. The read-only rule follows because Record was just enabled.
void TMainFrm::FonoraPlayed() {
  fRecordBtn->setEnabled(true);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(false);
  fPauseBtn->setEnabled(false);
  SetStatus("Playing done!");
  ApplyReadOnly();
  UpdateMeter();
}

std::string TMainFrm::RunFileDialog(QFileDialog& Dialog, const QString& Filter) {
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setNameFilter(Filter);
  Dialog.setDefaultSuffix("wav");
  Dialog.setWindowModality(Qt::ApplicationModal);
  for (;;) {
    if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
    const QFileInfo chosen(Dialog.selectedFiles().first());
    // A name with wildcards is a filter, never a file: show what it matches and ask again.
    if (chosen.fileName().contains(QRegularExpression("[*?\\[]"))) {
      Dialog.setDirectory(chosen.absolutePath());
      Dialog.setNameFilter(chosen.fileName());
      Dialog.selectFile(QString());
      continue;
    }
    fLastFolder = chosen.absolutePath();
    return chosen.absoluteFilePath().toStdString();
  }
}

// Turns a song name into a file name: "Rain/Sun: live?" becomes "Rain_Sun_ live_". Leading dots
// are dropped, and a name such as ".." that has nothing left becomes "recording".
QString TMainFrm::SafeFileName(const QString& SongName) {
  QString name;
  for (QChar c : SongName) {
    if (c.category() == QChar::Other_Control || QString("/\\*?[]:<>|\"").contains(c))
      name += '_';
    else
      name += c;
  }
  name = name.trimmed();
  while (name.startsWith('.')) name.remove(0, 1);
  // Trimmed again because removing a dot can leave a space in front: ". a" first becomes " a" and
  // then "a".
  name = name.trimmed();
  if (name.isEmpty()) name = "recording";
  // Cut to leave room for the ".wav" that the callers add, since file systems limit the length of
  // a name.
  return name.left(200);
}

void TMainFrm::ExportBtnClick() {
  QFileDialog dlg(this, "Export");
  dlg.setObjectName("ExportDlg");
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);  // the folder must exist; the file may not
  // The song's name in the last folder used, never the wildcard itself.
  dlg.setDirectory(fLastFolder.isEmpty() ? QDir::homePath() : fLastFolder);
  dlg.selectFile(SafeFileName(SongName()) + ".wav");
  const std::string name = RunFileDialog(dlg);
  // The data is tested after the dialog, as nothing before it has made sure that the record holds
  // a recording.
  if (!name.empty() && fFonora->HasData()) fFonora->ExportToFile(name);
}

void TMainFrm::ImportBtnClick() {
  QFileDialog dlg(this, "Import");
  dlg.setObjectName("ImportDlg");
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (!fLastFolder.isEmpty()) dlg.setDirectory(fLastFolder);
  dlg.selectFile("*.wav");
  const std::string name = RunFileDialog(dlg);
  if (!name.empty()) ImportFile(name);
}

void TMainFrm::ImportConvertClick() {
  QFileDialog dlg(this, "Import and convert");
  dlg.setObjectName("ImportConvertDlg");
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  if (!fLastFolder.isEmpty()) dlg.setDirectory(fLastFolder);
  const std::string name = RunFileDialog(
      dlg, "Sound files (*.flac *.opus *.ogg *.oga *.mp3 *.m4a *.aac *.wav);;All files (*)");
  if (!name.empty()) ImportFile(name, true);
}

void TMainFrm::ImportFile(const std::string& FileName, bool Convert) {
  // The import drops a running or waiting take; the undo keeps it first.
  const bool kept = fUndo && fUndo->KeepTake(SongName(), fDBEdit2->text());
  if (Convert)
    fFonora->ImportConvertedFromFile(FileName);
  else
    fFonora->ImportFromFile(FileName);
  if (kept) fUndo->Offer("Import dropped the new recording: kept");
  // The bytes are stored as they are; say when they hold nothing to play.
  std::string format;
  fImportNoteRecord.clear();
  if (!fFonora->HasData())
    SetNote("Imported file is empty: the field holds no recording");
  else if (!fFonora->GetFormatText(format))
    SetNote("Imported file is not a playable WAVE recording");
  else
    SetNote({});
  if (!fRows->Note()->text().isEmpty()) fImportNoteRecord = RecordIdentity();
}

void TMainFrm::Table1BeforePost() {
  SetStatus("Saving data....");
  // Storing a long recording takes a while on the main thread: a busy cursor until the post
  // has ended, whether it succeeds or fails.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTimer::singleShot(0, qApp, [] { QApplication::restoreOverrideCursor(); });
  fStatusBar->repaint();
  // The take was copied into the record on the way here; a post that fails from now on keeps
  // it there, and the window must say so once the failure has been shown.
  fPostingTake = fPendingNoteShown;
  // Whether this post ended well is known by AfterPost, not by the state once the loop runs
  // again: a record may be in editing by then for another reason (Record pressed at once).
  fPostEnded = false;
  QTimer::singleShot(0, this, [this] {
    if (!fPostEnded && fTable1 && fTable1->Active() && fTable1->State() != dsBrowse) PostFailed();
    fPostingTake = false;
  });
}

void TMainFrm::PostFailed() {
  if (!fPostingTake && !fTakeKeptNote) return SetStatus("Not saved");
  fTakeKeptNote = true;
  SetStatus("Not saved: the new recording is kept");
  ShowTakeKeptNote();
}

void TMainFrm::ShowTakeKeptNote() {
  SetNote("New recording \u2014 not saved: the post failed. It is kept: post again, or export it");
}

void TMainFrm::Table1AfterPost() {
  fPostEnded = true;
  SetStatus("Finished!");
  fPostKeepsTake = false;
  if (fTakeKeptNote) SetNote({});
  fTakeKeptNote = false;
  if (fUndo) fUndo->Posted();
}

// ---- the way back from a step that drops a take or replaces a recording -------------------

bool TMainFrm::BeforeNavigate(int Btn) {
  fUndoText.clear();
  // A post, or a move or refresh that posts, carries the new take: a failure keeps it.
  fPostKeepsTake = Btn != DbNavigator::CancelButton && Btn != DbNavigator::DeleteButton &&
                   Btn != DbNavigator::EditButton && fFonora &&
                   (fFonora->GetState() == asRecording || fFonora->Pending() || fTakeKeptNote);
  if (!fUndo) return true;
  fUndo->DropUnoffered();
  const bool take = fFonora->GetState() == asRecording || fFonora->Pending();
  switch (Btn) {
    case DbNavigator::CancelButton:
      if (fUndo->KeepTake(SongName(), fDBEdit2->text())) {
        fUndoText = "Cancel dropped the new recording: kept";
        return true;
      }
      // It could not be kept: ask, and keep it unless told to drop it.
      return !take || AskBeforeLoss("Drop the new recording? It cannot be kept for Undo.");
    case DbNavigator::FirstButton:
    case DbNavigator::PriorButton:
    case DbNavigator::NextButton:
    case DbNavigator::LastButton:
    case DbNavigator::InsertButton:
    case DbNavigator::RefreshButton: {
      // These post: a take stored over the record's recording replaces it.
      const QString song = SongName();
      const float ms = fFonora->GetDuration();
      const QString length = ms > 0 ? " (" + SoundMonitor::timeText(int64_t(ms)) + ")" : "";
      if (fUndo->KeepStoredRecording()) {
        fUndoText = QString("'%1': earlier recording%2 replaced: kept").arg(song, length);
        return true;
      }
      const bool replaces = take && fTable1->State() == dsEdit && fFonora->HasData();
      return !replaces ||
             AskBeforeLoss(QString("Replace the recording%1 of '%2' with the new one? It cannot "
                                   "be kept for Undo.")
                               .arg(length, song));
    }
    default:
      return true;
  }
}

bool TMainFrm::AskBeforeLoss(const QString& Question) {
  QMessageBox box(QMessageBox::Warning, kApplicationTitle, Question,
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setObjectName("LossQuestion");
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void TMainFrm::AfterNavigate(int Btn) {
  fPostKeepsTake = false;
  if (fUndo && !fUndoText.isEmpty()) fUndo->Offer(fUndoText);
  fUndoText.clear();
  // A new record is for typing its name.
  if (Btn == DbNavigator::InsertButton) fDBEdit1->setFocus(Qt::OtherFocusReason);
}

QPushButton* TMainFrm::UndoBtn() const { return fUndo ? fUndo->Button() : nullptr; }

void TMainFrm::UndoClick() {
  fUndo->Undo();
  UpdateStatistics();
  if (fTable1->State() != dsBrowse)
    SetNote("The recording is back in the record, not saved yet (post stores it)");
  else
    SetNote({});
}

void TMainFrm::Table1AfterCancel() {
  SetStatus("Cancelled!");
  if (fTakeKeptNote) SetNote({});
  fTakeKeptNote = false;
}

void TMainFrm::CompBtnClick() {
  fFonora->ChooseCompressor();
  std::string text;
  // Read again whether or not a format was chosen, so the text shows what the component has now.
  fFonora->GetCompressorText(text);
  fCompInfo->setText(QString::fromStdString(text));
  fCompInfo->setCursorPosition(0);
}

void TMainFrm::RealCompClick() { fFonora->SetCompressionRealtime(fRealComp->isChecked()); }

// ---- closing, dropping ---------------------------------------------------------------------

QString TMainFrm::RecordIdentity() const {
  if (!fTable1 || !fTable1->Active()) return {};
  if (fTable1->State() == dsInsert) return "new";
  const auto key = fTable1->RecordKey();
  return key ? QString::number(*key) : QString("none");
}

QString TMainFrm::SongName() const {
  // Takes the text from the edit and not from the field, so a name just typed is used. With no
  // name, the third record is "record 3", and a record without a number is "the new record".
  QString name = fDBEdit1->text().trimmed();
  if (name.isEmpty()) {
    const int no = fTable1 && fTable1->Active() ? fTable1->RecNo() : -1;
    name = no > 0 ? QString("record %1").arg(no) : QString("the new record");
  }
  return name;
}

// Answers the question to ask before closing, or an empty string if nothing would be lost. A
// recording is asked about before edited text, so the user gets one question even when both are
// unsaved.
QString TMainFrm::UnsavedQuestion() {
  if (!fFonora || !fTable1 || !fTable1->Active()) return {};
  const bool recording = fFonora->GetState() == asRecording || fFonora->Pending();
  const TDataSetState state = fTable1->State();
  // The edits are asked as well because typed text reaches the record only when the focus leaves
  // or the record is updated. A new record in which nothing was entered or recorded needs no
  // question.
  const bool edited = (state == dsEdit || state == dsInsert) &&
                      (fTable1->Modified() || fDBEdit1->isModified() || fDBEdit2->isModified());
  if (recording) return QString("Save the recording to '%1'?").arg(SongName());
  if (edited) return QString("Save the changes to '%1'?").arg(SongName());
  return {};
}

void TMainFrm::closeEvent(QCloseEvent* Event) {
  if (fClosing) return QWidget::closeEvent(Event);
  const QString question = UnsavedQuestion();
  if (question.isEmpty()) return QWidget::closeEvent(Event);
  QMessageBox box(QMessageBox::Warning, kApplicationTitle, question,
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
  box.setObjectName("ClosePrompt");
  box.setDefaultButton(QMessageBox::Save);
  box.setEscapeButton(QMessageBox::Cancel);
  const int answer = box.exec();
  if (answer == QMessageBox::Cancel) return Event->ignore();
  bool done = false;
  fPostKeepsTake = answer == QMessageBox::Save &&
                   (fFonora->GetState() == asRecording || fFonora->Pending() || fTakeKeptNote);
  guarded([&] {
    if (answer == QMessageBox::Save) {
      fTable1->UpdateRecord();
      fTable1->Post();  // stops a running recording and stores it
    } else {
      fTable1->Cancel();  // drops the take and the edits
    }
    done = true;
  });
  fPostKeepsTake = false;
  // A post that failed keeps the window (and the take) open; its reason was shown.
  if (!done) return Event->ignore();
  fClosing = true;
  QWidget::closeEvent(Event);
}

void TMainFrm::dragEnterEvent(QDragEnterEvent* Event) {
  const QList<QUrl> urls = Event->mimeData()->urls();
  if (!fReadOnly && urls.size() == 1 && urls.first().isLocalFile()) Event->acceptProposedAction();
}

// A WAVE file is imported as it is; any other file is converted.
void TMainFrm::dropEvent(QDropEvent* Event) {
  const QList<QUrl> urls = Event->mimeData()->urls();
  if (fReadOnly || urls.size() != 1 || !urls.first().isLocalFile()) return;
  Event->acceptProposedAction();
  const QString path = urls.first().toLocalFile();
  const std::string file = path.toStdString();
  guarded([&] { ImportFile(file, !HoldsWaveFile(path)); });
}

// ---- statistics, status, meter ------------------------------------------------------------

void TMainFrm::UpdateStatistics() { fRows->ShowStatistics(*fFonora); }

std::vector<std::string> TMainFrm::StatisticsLines() const { return fRows->StatisticsLines(); }

std::string TMainFrm::StatusText() const { return fStatusBar->currentMessage().toStdString(); }

void TMainFrm::SetStatus(const QString& Text) { fStatusBar->showMessage(Text); }

void TMainFrm::SetNote(const QString& Text) { fRows->SetNote(Text, fReadOnly); }

// A new record is tested first, since it has no number yet. Otherwise the numbers count from 1, as
// in "Record 3 of 12", and a number below 1 reads "No records".
void TMainFrm::UpdateRecordPosition() {
  if (!fTable1 || !fTable1->Active()) return fRecordPosition->clear();
  const int32_t count = fTable1->RecordCount();
  const int32_t no = fTable1->RecNo();
  if (fTable1->State() == dsInsert)
    fRecordPosition->setText(QString("New record (%1 stored)").arg(count));
  else if (count == 0 || no < 1)
    fRecordPosition->setText("No records");
  else
    fRecordPosition->setText(QString("Record %1 of %2").arg(no).arg(count));
}

void TMainFrm::UpdateMeter() { fRows->Monitor()->refresh(); }

}  // namespace fonora
