// The ready recorder widget (see RecorderWidget.h).
#include "widgets/RecorderWidget.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/rtl/SysUtils.h"
#include "widgets/Guarded.h"
#include "widgets/LevelMeter.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformView.h"

namespace fonora {

RecorderWidget::RecorderWidget(QWidget* Parent)
    : QWidget(Parent), fFonora(std::make_unique<TVxFonora>()), fMonitor(new SoundMonitor(this)) {
  setObjectName("RecorderWidget");
  setAccessibleName("Recorder");
  auto button = [this](const QString& Text, const char* Name, QStyle::StandardPixmap Icon,
                       const QString& Tip, void (RecorderWidget::*Action)()) {
    auto* b = new QPushButton(style()->standardIcon(Icon), Text, this);
    b->setObjectName(Name);
    b->setToolTip(Tip);
    b->setAccessibleName(QString(Text).remove('&').remove("..."));
    b->setAccessibleDescription(Tip);
    connect(b, &QPushButton::clicked, this,
            [this, Action] { Guarded([&] { (this->*Action)(); }); });
    return b;
  };
  fRecord =
      button("&Record", "RecordButton", QStyle::SP_DialogYesButton,
             "Record into the field (kept when the record is posted)", &RecorderWidget::Record);
  fPlay =
      button("&Play", "PlayButton", QStyle::SP_MediaPlay,
             "Play the stored recording, or the take waiting to be stored", &RecorderWidget::Play);
  fPause = button("P&ause", "PauseButton", QStyle::SP_MediaPause, "Pause the playback",
                  &RecorderWidget::Pause);
  fStop = button("&Stop", "StopButton", QStyle::SP_MediaStop, "Stop recording or playback",
                 &RecorderWidget::Stop);
  fFormat = button("&Format...", "FormatButton", QStyle::SP_FileDialogDetailedView,
                   "Choose the format new recordings are stored in (stored recordings keep "
                   "theirs)",
                   &RecorderWidget::ChooseFormat);
  fFormatText = new QLabel(this);
  fFormatText->setObjectName("FormatLabel");
  fFormatText->setAccessibleName("Format of new recordings");
  fTime = new QLabel(this);
  fTime->setObjectName("TimeLabel");
  fTime->setAccessibleName("Elapsed time");
  fTime->setMinimumWidth(fontMetrics().horizontalAdvance("0:00.0 / 0:00.0") + 4);
  fTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fState = new QLabel(SoundMonitor::StateText(asIdle), this);
  fState->setObjectName("StateLabel");
  fState->setAccessibleName("State");
  fState->setMinimumWidth(fontMetrics().horizontalAdvance(SoundMonitor::StateText(asRecording)) +
                          fontMetrics().averageCharWidth());
  fMeter = new LevelMeter(this);
  fWaveform = new WaveformView(this);

  auto* layout = new QVBoxLayout(this);
  auto* transport = new QHBoxLayout;
  for (QPushButton* b : {fRecord, fPlay, fPause, fStop}) transport->addWidget(b);
  transport->addStretch(1);
  transport->addWidget(fState);
  transport->addWidget(fTime);
  layout->addLayout(transport);
  layout->addWidget(fMeter);
  layout->addWidget(fWaveform);
  auto* format = new QHBoxLayout;
  format->addWidget(fFormat);
  format->addWidget(fFormatText, 1);
  layout->addLayout(format);

  fMonitor->SetComponent(fFonora.get());
  fMonitor->SetMeter(fMeter);
  fMonitor->SetWaveform(fWaveform);
  fMonitor->SetTimeLabel(fTime);
  fMonitor->SetStateLabel(fState);
  connect(fMonitor, &SoundMonitor::EndedByItself, this, [this] { UpdateButtons(); });
  connect(fWaveform, &WaveformView::SeekRequested, this, [this](qint64 Ms) {
    Guarded([&] {
      fFonora->SeekMS(Ms);
      fMonitor->Refresh();
    });
  });

  fFonora->SetOnPlayed([this](TObject*) { UpdateButtons(); });
  // The recording limit: stop as the stop button does.
  fFonora->SetOnRecorded([this](TObject*) { Stop(); });
  fLink.SetControl(this);
  fLink.OnDataChange = [this](TObject*) { DataChanged(); };
  fLink.OnActiveChange = [this](TObject*) { DataChanged(); };
  fLink.OnEditingChange = [this](TObject*) { UpdateButtons(); };
  ShowFormat();
  UpdateButtons();
}

RecorderWidget::~RecorderWidget() {
  fMonitor->SetComponent(nullptr);
  fLink.SetDataSource(nullptr);
  fFonora->SetOnPlayed(nullptr);
  fFonora->SetOnRecorded(nullptr);
  fFonora.reset();  // ends playback and recording, drops a pending take
}

void RecorderWidget::SetDataSource(TDataSource* Value) {
  fFonora->SetDataSource(Value);
  fLink.SetDataSource(Value);
  DataChanged();
}

TDataSource* RecorderWidget::DataSource() const { return fFonora->DataSource(); }

void RecorderWidget::SetDataField(const std::string& Value) {
  fFonora->SetDataField(Value);
  fLink.SetFieldName(Value);
  DataChanged();
}

std::string RecorderWidget::DataField() const { return fFonora->DataField(); }

void RecorderWidget::Record() {
  if (!fFonora->StartRecording()) throw Exception("Could not start recording!");
  UpdateButtons();
}

void RecorderWidget::Play() {
  if (fFonora->GetState() == asPaused)
    fFonora->Resume();
  else if (fFonora->Pending() ? !fFonora->PlayPendingRecording() : !fFonora->Play())
    throw Exception("Cannot play: the field holds no playable WAVE recording");
  UpdateButtons();
}

void RecorderWidget::Pause() {
  fFonora->Pause();
  UpdateButtons();
}

void RecorderWidget::Stop() {
  fFonora->Stop();
  UpdateButtons();
}

void RecorderWidget::ChooseFormat() {
  fFonora->ChooseCompressor();
  ShowFormat();
}

void RecorderWidget::setOutputFormat(TVxWaveFormat& Value) {
  fFonora->OutputFormat()->WaveFormat()->Assign(&Value);
  ShowFormat();
}

QString RecorderWidget::keepTakeForRecovery() {
  const QString path = QString::fromStdString(fFonora->LeaveTakeForRecovery());
  UpdateButtons();
  return path;
}

void RecorderWidget::installCloseGuard(QWidget* Window) {
  if (fGuarded) fGuarded->removeEventFilter(this);
  fGuarded = Window ? Window : window();
  fGuarded->installEventFilter(this);
}

bool RecorderWidget::eventFilter(QObject* Watched, QEvent* Event) {
  if (Watched == fGuarded && Event->type() == QEvent::Close)
    Guarded([&] { keepTakeForRecovery(); });
  return QWidget::eventFilter(Watched, Event);
}

void RecorderWidget::ShowFormat() {
  std::string text;
  fFonora->GetCompressorText(text);
  fFormatText->setText(QString::fromStdString(text));
}

void RecorderWidget::DataChanged() {
  UpdateButtons();
  fMonitor->FieldChanged();
}

void RecorderWidget::UpdateButtons() {
  const TVxAudioState state = fFonora->GetState();
  const bool bound = fFonora->FieldBound();
  const bool writable = bound && fLink.CanModify();
  const bool playable = fFonora->Pending() || fFonora->HasData();
  fRecord->setEnabled(state == asIdle && writable);
  fPlay->setEnabled(bound && (state == asPaused || (state == asIdle && playable)));
  fPause->setEnabled(state == asPlaying);
  fStop->setEnabled(state != asIdle);
  ShowFormat();  // the application may have set OutputFormat on the component
  fMonitor->Refresh();
  emit Changed();
}

}  // namespace fonora
