// SPDX-License-Identifier: MIT
// The ready recorder widget (see RecorderWidget.h).
#include "widgets/RecorderWidget.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>
#include <utility>

#include "platform/rtl/SysUtils.h"
#include "session/SoundLoss.h"
#include "session/TakeLimits.h"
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
  fPauseRecording =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), "Pause recordin&g", this);
  fPauseRecording->setObjectName("PauseRecordingButton");
  fPauseRecording->setCheckable(true);
  fPauseRecording->setToolTip(
      "Pause the recording and go on in the same take (the paused time is not recorded)");
  fPauseRecording->setAccessibleName("Pause recording");
  connect(fPauseRecording, &QPushButton::toggled, this,
          [this](bool Checked) { Guarded([&] { setRecordingPaused(Checked); }); });
  auto notice = [this](const char* Name, const QString& Accessible) {
    auto* l = new QLabel(this);
    l->setObjectName(Name);
    l->setAccessibleName(Accessible);
    l->setVisible(false);
    return l;
  };
  auto option = [this](const QString& Text, const char* Name, const QString& Tip,
                       void (RecorderWidget::*Set)(bool)) {
    auto* box = new QCheckBox(Text, this);
    box->setObjectName(Name);
    box->setToolTip(Tip);
    box->setAccessibleName(QString(Text).remove('&'));
    box->setAccessibleDescription(Tip);
    connect(box, &QCheckBox::toggled, this,
            [this, Set](bool Checked) { Guarded([&] { (this->*Set)(Checked); }); });
    return box;
  };
  fStartOnSound = option("Start on so&und", "StartOnSoundCheckBox",
                         "Store nothing until the input gets louder than the threshold; the take "
                         "begins a moment before, so the first syllable is kept",
                         &RecorderWidget::setStartOnSound);
  fTrimSilence = option("&Trim silence", "TrimSilenceCheckBox",
                        "Leave out the silence at the start and the end of each take (pauses "
                        "between words stay)",
                        &RecorderWidget::setTrimSilence);
  fLoss = notice("SoundLossLabel", "Sound lost");
  fLimit = notice("LimitLabel", "Time left before a limit");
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
  fState->setMinimumWidth(fontMetrics().horizontalAdvance(SoundMonitor::WaitingText()) +
                          fontMetrics().averageCharWidth());
  fMeter = new LevelMeter(this);
  fWaveform = new WaveformView(this);

  auto* layout = new QVBoxLayout(this);
  auto* transport = new QHBoxLayout;
  for (QPushButton* b : {fRecord, fPlay, fPause, fStop, fPauseRecording}) transport->addWidget(b);
  transport->addStretch(1);
  transport->addWidget(fState);
  transport->addWidget(fTime);
  layout->addLayout(transport);
  layout->addWidget(fMeter);
  layout->addWidget(fWaveform);
  layout->addWidget(fLoss);
  layout->addWidget(fLimit);
  auto* format = new QHBoxLayout;
  format->addWidget(fFormat);
  format->addWidget(fFormatText, 1);
  format->addWidget(fStartOnSound);
  format->addWidget(fTrimSilence);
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
  fFonora->SetOnSoundLost([this](TObject*, const SoundLoss& Loss) {
    fLoss->setText(QString::fromStdString(SoundLossText(Loss)));
    fLoss->setVisible(true);
    emit soundLost(fLoss->text());
  });
  fFonora->SetOnLimitNear([this](TObject*, const TakeLimit& Limit, int64_t LeftMs) {
    fLimit->setText(QString::fromStdString(TakeLengthText(LeftMs) + " left before " + Limit.what));
    fLimit->setVisible(true);
    emit limitNear(fLimit->text());
  });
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
  fFonora->SetOnSoundLost(nullptr);
  fFonora->SetOnLimitNear(nullptr);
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
  ClearNotices();
  if (!fFonora->StartRecording()) throw Exception("Could not start recording!");
  UpdateButtons();
}

QString RecorderWidget::soundLossText() const { return fLoss->text(); }

QString RecorderWidget::limitText() const { return fLimit->text(); }

void RecorderWidget::setRecordingPaused(bool Paused) {
  if (Paused)
    fFonora->PauseRecording();
  else
    fFonora->ResumeRecording();
  UpdateButtons();
}

void RecorderWidget::setStartOnSound(bool on) {
  if (on == fFonora->StartOnSound()) return;
  fFonora->SetStartOnSound(on);
  UpdateButtons();
  emit startOnSoundChanged(on);
}

void RecorderWidget::setTrimSilence(bool on) {
  if (on == fFonora->TrimSilence()) return;
  fFonora->SetTrimSilence(on);
  UpdateButtons();
  emit trimSilenceChanged(on);
}

void RecorderWidget::ClearNotices() {
  for (QLabel* l : {fLoss, fLimit}) {
    l->clear();
    l->setVisible(false);
  }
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
  // The take's notices stay until it is posted or dropped.
  if (fFonora->GetState() != asRecording && !fFonora->Pending()) ClearNotices();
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
  fPauseRecording->setEnabled(state == asRecording || fFonora->RecordingPaused());
  {
    const QSignalBlocker quiet(fPauseRecording);
    fPauseRecording->setChecked(fFonora->RecordingPaused());
  }
  // Read when a recording starts: set between takes.
  for (auto [box, on] : {std::pair{fStartOnSound, fFonora->StartOnSound()},
                         std::pair{fTrimSilence, fFonora->TrimSilence()}}) {
    const QSignalBlocker quiet(box);
    box->setChecked(on);
    box->setEnabled(state != asRecording);
  }
  ShowFormat();  // the application may have set OutputFormat on the component
  fMonitor->Refresh();
  emit Changed();
}

}  // namespace fonora
