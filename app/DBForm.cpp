// The demo's main form (see DBForm.h).
#include "DBForm.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <algorithm>

#include "AboutFrmUnit.h"
#include "DemoApplication.h"
#include "FloatFormat.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "filer/Filer.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"
#include "widgets/DataControls.h"
#include "widgets/LevelMeter.h"

namespace fonora {

namespace {

// The designed sizes that fix the window: the panel with the controls, and the status bar.
constexpr int kPanel1Height = 41;
constexpr int kDBPanelWidth = 521;
constexpr int kDBPanelHeight = 344;
constexpr int kStatusBarHeight = 19;

// Columns of the controls inside the scroll box.
constexpr int kLabelLeft = 0, kLabelWidth = 72, kControlLeft = 78, kControlWidth = 427;

QIcon RecordIcon() {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(120, 0, 0));
  p.setBrush(QColor(220, 20, 20));
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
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

QLabel* RightLabel(const char* Text, const char* Name, QWidget* Parent, int Top) {
  auto* l = new QLabel(Text, Parent);
  l->setObjectName(Name);
  l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  l->setGeometry(kLabelLeft, Top, kLabelWidth, 22);
  return l;
}

// The form file, built into the program.
std::string FormText() {
  QFile f(":/fonora/DBForm.json");
  if (!f.open(QIODevice::ReadOnly)) throw Exception("The form file DBForm.json is missing");
  return f.readAll().toStdString();
}

template <class T>
T* FindOwned(TComponent* Root, const char* Name) {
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
    OpenOrCreateDatabase(DatabaseName);
    FormCreate();
  } catch (...) {
    ReleaseComponents();
    throw;
  }
}

TMainFrm::~TMainFrm() { ReleaseComponents(); }

void TMainFrm::ReleaseComponents() {
  if (fMeterTimer) fMeterTimer->stop();
  // The controls unlink and the handlers go first, so that nothing calls back into the form
  // while the components go. The component goes before the data source and table it is bound
  // to (it ends playback and recording and drops what is pending).
  fDBNavigator->SetDataSource(nullptr);
  fDBEdit1->SetDataSource(nullptr);
  fDBEdit2->SetDataSource(nullptr);
  if (fTable1)
    fTable1->AfterOpen = fTable1->BeforePost = fTable1->AfterPost = fTable1->AfterCancel = nullptr;
  if (fDataSource1) fDataSource1->OnDataChange = nullptr;
  if (fFonora) {
    fFonora->SetOnPlayed(nullptr);
    fFonora->SetOnRecorded(nullptr);
  }
  delete fFonora;
  fFonora = nullptr;
  fRoot.reset();
  fTable1 = nullptr;
  fDataSource1 = nullptr;
}

// ---- building --------------------------------------------------------------------------

void TMainFrm::BuildControls() {
  // The designed client size; FormCreate sets the real one from the panels.
  resize(545, 448);

  fPanel1 = new QFrame(this);
  fPanel1->setObjectName("Panel1");
  fPanel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  fPanel1->setGeometry(0, 0, kDBPanelWidth, kPanel1Height);
  fDBNavigator = new DbNavigator(fPanel1);
  fDBNavigator->setGeometry(8, 8, 250, 25);

  fButton1 = new QPushButton("&About", fPanel1);
  fButton1->setObjectName("Button1");
  QFont bold = fButton1->font();
  bold.setBold(true);
  fButton1->setFont(bold);
  fButton1->setStyleSheet("color: navy;");
  fButton1->setGeometry(kDBPanelWidth - 8 - 80, 8, 80, 25);

  fDBPanel = new QFrame(this);
  fDBPanel->setObjectName("DBPanel");
  fDBPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  fDBPanel->setLineWidth(1);
  fDBPanel->setGeometry(0, kPanel1Height, kDBPanelWidth, kDBPanelHeight);

  fScrollBox = new QScrollArea(fDBPanel);
  fScrollBox->setObjectName("ScrollBox");
  fScrollBox->setFrameShape(QFrame::NoFrame);
  fScrollBox->setGeometry(4, 4, kDBPanelWidth - 8, kDBPanelHeight - 8);
  auto* box = new QWidget;
  box->setObjectName("ScrollBoxContents");
  box->setFixedSize(kDBPanelWidth - 8, kDBPanelHeight - 8);
  fScrollBox->setWidget(box);

  RightLabel("Song name", "Label1", box, 8);
  fDBEdit1 = new DbEdit(box);
  fDBEdit1->setObjectName("DBEdit1");
  fDBEdit1->setGeometry(kControlLeft, 8, 300, 22);

  RightLabel("Info", "Label2", box, 36);
  fDBEdit2 = new DbEdit(box);
  fDBEdit2->setObjectName("DBEdit2");
  fDBEdit2->setGeometry(kControlLeft, 36, 300, 22);

  RightLabel("Audio", "Label3", box, 67);
  struct {
    QPushButton** Btn;
    const char* Caption;
    const char* Name;
    int Width;
    QIcon Icon;
  } transport[] = {
      {&fRecordBtn, "&Record", "RecordBtn", 74, RecordIcon()},
      {&fPlayBtn, "&Play", "PlayBtn", 62, style()->standardIcon(QStyle::SP_MediaPlay)},
      {&fPauseBtn, "P&ause", "PauseBtn", 68, style()->standardIcon(QStyle::SP_MediaPause)},
      {&fStopBtn, "&Stop", "StopBtn", 62, style()->standardIcon(QStyle::SP_MediaStop)},
      {&fExportBtn, "Export...", "ExportBtn", 76,
       style()->standardIcon(QStyle::SP_DialogSaveButton)},
      {&fImportBtn, "Import...", "ImportBtn", 76,
       style()->standardIcon(QStyle::SP_DialogOpenButton)},
  };
  int x = kControlLeft;
  for (auto& t : transport) {
    auto* b = new QPushButton(t.Icon, t.Caption, box);
    b->setObjectName(t.Name);
    b->setGeometry(x, 64, t.Width, 28);
    b->setEnabled(false);
    *t.Btn = b;
    x += t.Width + 2;
  }
  fImportBtn->setEnabled(true);

  fLevelMeter = new LevelMeter(box);
  fLevelMeter->setGeometry(kControlLeft, 97, 330, 18);
  fElapsed = new QLabel(box);
  fElapsed->setObjectName("Elapsed");
  fElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fElapsed->setGeometry(kControlLeft + 336, 95, kControlWidth - 336, 22);
  fElapsed->setToolTip("Elapsed time of the recording or playback");

  RightLabel("Statistics", "Label4", box, 122);
  fMemo1 = new QPlainTextEdit(box);
  fMemo1->setObjectName("Memo1");
  fMemo1->setReadOnly(true);
  fMemo1->setGeometry(kControlLeft, 122, kControlWidth, 62);

  fGroupBox1 = new QGroupBox("Options... ", box);
  fGroupBox1->setObjectName("GroupBox1");
  fGroupBox1->setGeometry(kControlLeft, 190, kControlWidth, 108);
  fCompBtn = new QPushButton("Compressor...", fGroupBox1);
  fCompBtn->setObjectName("CompBtn");
  fCompBtn->setGeometry(10, 22, 100, 25);
  fCompInfo = new QLineEdit("CompInfo", fGroupBox1);
  fCompInfo->setObjectName("CompInfo");
  fCompInfo->setReadOnly(true);
  fCompInfo->setGeometry(118, 23, kControlWidth - 128, 23);
  fRealComp = new QCheckBox("&Realtime compression", fGroupBox1);
  fRealComp->setObjectName("RealComp");
  fRealComp->setGeometry(10, 54, 250, 20);
  auto* hint = new QLabel("Hint: Some compressors doesn't work in realtime !", fGroupBox1);
  hint->setObjectName("Label5");
  hint->setGeometry(10, 78, kControlWidth - 20, 20);

  fStatusBar = new QStatusBar(this);
  fStatusBar->setObjectName("StatusBar");
  fStatusBar->setSizeGripEnabled(false);
  fStatusBar->setGeometry(0, kPanel1Height + kDBPanelHeight, kDBPanelWidth, kStatusBarHeight);

  fMeterTimer = new QTimer(this);
  fMeterTimer->setInterval(50);
  connect(fMeterTimer, &QTimer::timeout, this, [this] {
    try {
      MeterTick();
    } catch (...) {
      // Stopped first: the message box's own event loop must not run the timer again.
      fMeterTimer->stop();
      HandleException(std::current_exception());
    }
  });

  // Handlers of the controls.
  auto on = [this](QAbstractButton* b, void (TMainFrm::*h)()) {
    connect(b, &QAbstractButton::clicked, this,
            [this, h] { Guarded([this, h] { (this->*h)(); }); });
  };
  on(fRecordBtn, &TMainFrm::RecordBtnClick);
  on(fPlayBtn, &TMainFrm::PlayBtnClick);
  on(fPauseBtn, &TMainFrm::PauseBtnClick);
  on(fStopBtn, &TMainFrm::StopBtnClick);
  on(fExportBtn, &TMainFrm::ExportBtnClick);
  on(fImportBtn, &TMainFrm::ImportBtnClick);
  on(fCompBtn, &TMainFrm::CompBtnClick);
  on(fRealComp, &TMainFrm::RealCompClick);
  on(fButton1, &TMainFrm::Button1Click);
}

void TMainFrm::LoadComponents() {
  TEventHandlers handlers;
  auto add = [&](const char* Name, void (TMainFrm::*h)()) {
    handlers.Add(Name, [this, h](TObject*) { (this->*h)(); });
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
  fDataSource1->OnDataChange = [this](TObject*, TField*) { DataSource1DataChange(); };

  fDBNavigator->SetDataSource(fDataSource1);
  fDBEdit1->SetDataSource(fDataSource1);
  fDBEdit1->SetDataField("Name");
  fDBEdit2->SetDataSource(fDataSource1);
  fDBEdit2->SetDataField("Info");
}

void TMainFrm::OpenOrCreateDatabase(const std::string& DatabaseName) {
  fTable1->SetDatabaseName(DatabaseName);
  if (!fTable1->Exists()) CreateDemoTable(*fTable1);
}

// ---- handlers --------------------------------------------------------------------------

void TMainFrm::FormCreate() {
  fFonora->NameTemporaryFile();
  const int width = fDBPanel->width();
  const int height = fDBPanel->y() + fDBPanel->height() + fStatusBar->height();
  setFixedSize(width, height);
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  std::string text;
  fFonora->GetCompressorText(text);
  fCompInfo->setText(QString::fromStdString(text));
  fCompInfo->setCursorPosition(0);
  fTable1->Open();
}

void TMainFrm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (fShown) return;
  fShown = true;
  // The About form goes over the main form once the main form is on the screen.
  QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
}

void TMainFrm::FormShow() {
  if (fAboutFrm) fAboutFrm->exec();
}

void TMainFrm::Button1Click() {
  if (fAboutFrm) fAboutFrm->exec();
}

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
  UpdateMeter();
}

void TMainFrm::RecordBtnClick() {
  if (!fFonora->StartRecording()) throw Exception("Could not start recording!");
  fRecordBtn->setEnabled(false);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(false);
  if (fFonora->RecordingType() == rtTemporaryFile)
    SetStatus(QString::fromStdString("Recording temporary data to " + fFonora->TemporaryFile()));
  UpdateMeter();
}

void TMainFrm::PlayBtnClick() {
  if (fFonora->GetState() == asPaused)
    fFonora->Resume();
  else
    fFonora->Play();
  SetStatus("Playing data...");
  fRecordBtn->setEnabled(false);
  fPlayBtn->setEnabled(false);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(true);
  UpdateMeter();
}

void TMainFrm::PauseBtnClick() {
  fFonora->Pause();
  fRecordBtn->setEnabled(false);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(true);
  fPauseBtn->setEnabled(false);
  UpdateMeter();
}

void TMainFrm::StopBtnClick() {
  fFonora->Stop();
  fRecordBtn->setEnabled(true);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(false);
  fPauseBtn->setEnabled(false);
  UpdateMeter();
}

void TMainFrm::FonoraPlayed() {
  fRecordBtn->setEnabled(true);
  if (fFonora->HasData()) fPlayBtn->setEnabled(true);
  fStopBtn->setEnabled(false);
  fPauseBtn->setEnabled(false);
  SetStatus("Playing done!");
  UpdateMeter();
}

std::string TMainFrm::RunFileDialog(QFileDialog& Dialog) {
  Dialog.setOption(QFileDialog::DontUseNativeDialog);
  Dialog.setNameFilter("*.wav (Wave-file) (*.wav)");
  Dialog.setDefaultSuffix("wav");
  Dialog.setWindowModality(Qt::ApplicationModal);
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) return {};
  return Dialog.selectedFiles().first().toStdString();
}

void TMainFrm::ExportBtnClick() {
  QFileDialog dlg(this, "Export");
  dlg.setObjectName("ExportDlg");
  dlg.setAcceptMode(QFileDialog::AcceptSave);
  dlg.setFileMode(QFileDialog::AnyFile);  // the folder must exist; the file may not
  dlg.selectFile("*.wav");
  const std::string name = RunFileDialog(dlg);
  if (!name.empty() && fFonora->HasData()) fFonora->ExportToFile(name);
}

void TMainFrm::ImportBtnClick() {
  QFileDialog dlg(this, "Import");
  dlg.setObjectName("ImportDlg");
  dlg.setAcceptMode(QFileDialog::AcceptOpen);
  dlg.setFileMode(QFileDialog::ExistingFile);
  dlg.selectFile("*.wav");
  const std::string name = RunFileDialog(dlg);
  if (!name.empty()) fFonora->ImportFromFile(name);
}

void TMainFrm::Table1BeforePost() {
  SetStatus("Saving data....");
  // Storing a long recording takes a while on the main thread: a busy cursor until the post
  // has ended, whether it succeeds or fails.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  QTimer::singleShot(0, qApp, [] { QApplication::restoreOverrideCursor(); });
  fStatusBar->repaint();
}

void TMainFrm::Table1AfterPost() { SetStatus("Finished!"); }

void TMainFrm::Table1AfterCancel() { SetStatus("Cancelled!"); }

void TMainFrm::CompBtnClick() {
  fFonora->ChooseCompressor();
  std::string text;
  fFonora->GetCompressorText(text);
  fCompInfo->setText(QString::fromStdString(text));
  fCompInfo->setCursorPosition(0);
}

void TMainFrm::RealCompClick() { fFonora->SetCompressionRealtime(fRealComp->isChecked()); }

// ---- statistics, status, meter ------------------------------------------------------------

void TMainFrm::UpdateStatistics() {
  fMemo1->clear();
  if (!fFonora->HasData()) return;
  QStringList lines;
  const float d = fFonora->GetDuration();
  if (d != -1) {
    lines << QString::fromStdString("Length: " + FormatGeneral(fFonora->GetLength() / 1024.0) +
                                    " KB");
    lines << QString::fromStdString("Time: " + FormatGeneral(d * 0.001, 2, 4) + " sec");
  }
  std::string text;
  lines << QString::fromStdString(fFonora->GetFormatText(text) ? text : "unknown format");
  fMemo1->setPlainText(lines.join('\n'));
}

std::vector<std::string> TMainFrm::StatisticsLines() const {
  std::vector<std::string> out;
  const QString text = fMemo1->toPlainText();
  if (text.isEmpty()) return out;
  for (const QString& l : text.split('\n')) out.push_back(l.toStdString());
  return out;
}

std::string TMainFrm::StatusText() const { return fStatusBar->currentMessage().toStdString(); }

void TMainFrm::SetStatus(const QString& Text) { fStatusBar->showMessage(Text); }

void TMainFrm::UpdateMeter() {
  const TVxAudioState state = fFonora->GetState();
  fSawRunning = state != asIdle;
  if (state == asIdle) {
    fMeterTimer->stop();
    fLevelMeter->SetLevels({});
    fElapsed->clear();
    return;
  }
  if (!fMeterTimer->isActive()) fMeterTimer->start();
  MeterTick();
}

void TMainFrm::MeterTick() {
  const TVxAudioState state = fFonora->GetState();
  if (state == asIdle) {
    // Running a moment ago, idle now, and no handler has said so: a device failure ended it
    // (its message is shown by the exception handling). The buttons go back as after Stop.
    if (fSawRunning && fStopBtn->isEnabled()) {
      fRecordBtn->setEnabled(true);
      fPlayBtn->setEnabled(fFonora->HasData());
      fStopBtn->setEnabled(false);
      fPauseBtn->setEnabled(false);
    }
    UpdateMeter();
    return;
  }
  fSawRunning = true;
  const int64_t ms = std::max<int64_t>(0, fFonora->GetPositionMS());
  fElapsed->setText(
      QString::asprintf("%d:%02d.%d", int(ms / 60000), int(ms / 1000 % 60), int(ms / 100 % 10)));
  fLevelMeter->SetLevels(fFonora->GetPeakLevels());
}

}  // namespace fonora
