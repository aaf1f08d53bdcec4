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

// The steps run in a fixed order: controls, layout, monitor, component callbacks, data link, then
// ShowFormat and UpdateButtons. Those last two touch the labels, the buttons and fMonitor, so all
// of these must exist first. The child widgets belong to this through Qt's parent link; only the
// component is held by unique_ptr.
RecorderWidget::RecorderWidget(QWidget* parent)
    : QWidget(parent), fFonora(std::make_unique<TVxFonora>()), fMonitor(new SoundMonitor(this)) {
  setObjectName("RecorderWidget");
  setAccessibleName("Recorder");
  auto button = [this](const QString& text, const char* name, QStyle::StandardPixmap icon,
                       const QString& tip, void (RecorderWidget::*action)()) {
    auto* b = new QPushButton(style()->standardIcon(icon), text, this);
    b->setObjectName(name);
    b->setToolTip(tip);
    // Strips what is only for the eye: "&Format..." is announced as "Format", "P&ause" as "Pause".
    b->setAccessibleName(QString(text).remove('&').remove("..."));
    b->setAccessibleDescription(tip);
    // The outer lambda copies action because it outlives this helper call. guarded takes the
    // exceptions the actions throw, which must not pass through Qt's signal delivery.
    connect(b, &QPushButton::clicked, this,
            [this, action] { guarded([&] { (this->*action)(); }); });
    return b;
  };
  fRecord =
      button("&Record", "RecordButton", QStyle::SP_DialogYesButton,
             "Record into the field (kept when the record is posted)", &RecorderWidget::record);
  fPlay =
      button("&Play", "PlayButton", QStyle::SP_MediaPlay,
             "Play the stored recording, or the take waiting to be stored", &RecorderWidget::play);
  fPause = button("P&ause", "PauseButton", QStyle::SP_MediaPause, "Pause the playback",
                  &RecorderWidget::pause);
  fStop = button("&Stop", "StopButton", QStyle::SP_MediaStop, "Stop recording or playback",
                 &RecorderWidget::stop);
  fFormat = button("&Format...", "FormatButton", QStyle::SP_FileDialogDetailedView,
                   "Choose the format new recordings are stored in (stored recordings keep "
                   "theirs)",
                   &RecorderWidget::chooseFormat);
  // Made by hand because it is checkable and needs the new state from toggled, while the helper
  // connects clicked to an action without arguments.
  fPauseRecording =
      new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), "Pause recordin&g", this);
  fPauseRecording->setObjectName("PauseRecordingButton");
  fPauseRecording->setCheckable(true);
  fPauseRecording->setToolTip(
      "Pause the recording and go on in the same take (the paused time is not recorded)");
  fPauseRecording->setAccessibleName("Pause recording");
  connect(fPauseRecording, &QPushButton::toggled, this,
          [this](bool checked) { guarded([&] { setRecordingPaused(checked); }); });
  // Notices start hidden and take no room in the layout until a component callback gives them
  // text.
  auto notice = [this](const char* name, const QString& accessible) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setAccessibleName(accessible);
    l->setVisible(false);
    return l;
  };
  auto option = [this](const QString& text, const char* name, const QString& tip,
                       void (RecorderWidget::*set)(bool)) {
    auto* box = new QCheckBox(text, this);
    box->setObjectName(name);
    box->setToolTip(tip);
    box->setAccessibleName(QString(text).remove('&'));
    box->setAccessibleDescription(tip);
    connect(box, &QCheckBox::toggled, this,
            [this, set](bool checked) { guarded([&] { (this->*set)(checked); }); });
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
  // Reserves the width of a typical time, so the row does not shift as the digits change.
  fTime->setMinimumWidth(fontMetrics().horizontalAdvance("0:00.0 / 0:00.0") + 4);
  fTime->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  fState = new QLabel(SoundMonitor::stateText(asIdle), this);
  fState->setObjectName("StateLabel");
  fState->setAccessibleName("State");
  // Wide enough for the waiting text, so switching between it and a shorter state leaves the row
  // in place.
  fState->setMinimumWidth(fontMetrics().horizontalAdvance(SoundMonitor::waitingText()) +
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

  // The monitor works on the component and on the display widgets it is given here; the destructor
  // takes the component away from it again before the component is destroyed.
  fMonitor->setComponent(fFonora.get());
  fMonitor->setMeter(fMeter);
  fMonitor->setWaveform(fWaveform);
  fMonitor->setTimeLabel(fTime);
  fMonitor->setStateLabel(fState);
  connect(fMonitor, &SoundMonitor::endedByItself, this, [this] { UpdateButtons(); });
  // playFrom throws when nothing can be played, so the strip's click needs guarded just as the
  // buttons do.
  connect(fWaveform, &WaveformView::playRequested, this,
          [this](qint64 ms) { guarded([&] { playFrom(ms); }); });
  connect(fWaveform, &WaveformView::seekRequested, this, [this](qint64 ms) {
    guarded([&] {
      fFonora->SeekMS(ms);
      fMonitor->refresh();
    });
  });

  fFonora->SetOnPlayed([this](TObject*) { UpdateButtons(); });
  // The recording limit: stop as the stop button does.
  fFonora->SetOnRecorded([this](TObject*) { stop(); });
  // The label holds the only copy of the text, and soundLossText() reads it back. It is therefore
  // set before the signal, so that a listener reading the property gets the new text.
  fFonora->SetOnSoundLost([this](TObject*, const SoundLoss& loss) {
    fLoss->setText(QString::fromStdString(SoundLossText(loss)));
    fLoss->setVisible(true);
    emit soundLost(fLoss->text());
  });
  // Joins the remaining time and the limit's name: leftMs = 600000 is ten minutes, followed by "
  // left before " and limit.what.
  fFonora->SetOnLimitNear([this](TObject*, const TakeLimit& limit, int64_t leftMs) {
    fLimit->setText(QString::fromStdString(TakeLengthText(leftMs) + " left before " + limit.what));
    fLimit->setVisible(true);
    emit limitNear(fLimit->text());
  });
  // Data and active changes can mean another record or a posted take, so they go through
  // DataChanged. A change of the editing state only affects what may be pressed.
  fLink.SetControl(this);
  fLink.OnDataChange = [this](TObject*) { DataChanged(); };
  fLink.OnActiveChange = [this](TObject*) { DataChanged(); };
  fLink.OnEditingChange = [this](TObject*) { UpdateButtons(); };
  ShowFormat();
  UpdateButtons();
}

// The order matters. The callbacks capture this, so they are removed before the reset that may end
// a recording or playback. The link is detached while fFonora still exists, because its handlers
// read the component. The child widgets go last, in QWidget's destructor.
RecorderWidget::~RecorderWidget() {
  fMonitor->setComponent(nullptr);
  fLink.SetDataSource(nullptr);
  fFonora->SetOnPlayed(nullptr);
  fFonora->SetOnRecorded(nullptr);
  fFonora->SetOnSoundLost(nullptr);
  fFonora->SetOnLimitNear(nullptr);
  fFonora.reset();  // ends playback and recording, drops a pending take
}

// Component and link are bound to the same source: the first stores and reads the recording, the
// second reports changes to this widget. The component goes first, so a handler run by the link
// already sees it bound.
void RecorderWidget::setDataSource(TDataSource* value) {
  fFonora->SetDataSource(value);
  fLink.SetDataSource(value);
  DataChanged();
}

TDataSource* RecorderWidget::dataSource() const { return fFonora->DataSource(); }

void RecorderWidget::setDataField(const QString& value) {
  fFonora->SetDataField(value.toStdString());
  fLink.SetFieldName(value.toStdString());
  DataChanged();
}

QString RecorderWidget::dataField() const { return QString::fromStdString(fFonora->DataField()); }

// The old notices go before the start, so one raised while starting is not wiped. A refused start
// throws; the button catches that through guarded, a direct caller has to handle it.
void RecorderWidget::record() {
  ClearNotices();
  if (!fFonora->StartRecording()) throw Exception("Could not start recording!");
  UpdateButtons();
}

QString RecorderWidget::soundLossText() const { return fLoss->text(); }

QString RecorderWidget::limitText() const { return fLimit->text(); }

// UpdateButtons sets the toggle from the component afterwards, so a press that had no effect does
// not leave it checked.
void RecorderWidget::setRecordingPaused(bool paused) {
  if (paused)
    fFonora->PauseRecording();
  else
    fFonora->ResumeRecording();
  UpdateButtons();
}

// The early return keeps startOnSoundChanged to real changes. Set from code, the check box follows
// in UpdateButtons with its signals blocked, so this setter is not entered a second time.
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

// Hiding alone would not do: soundLossText() and limitText() return the labels' text, visible or
// not.
void RecorderWidget::ClearNotices() {
  for (QLabel* l : {fLoss, fLimit}) {
    l->clear();
    l->setVisible(false);
  }
}

namespace {
constexpr const char* kNothingToPlay = "Cannot play: the field holds no playable WAVE recording";
}  // namespace

// A paused playback goes on where it was. Otherwise a waiting take comes before the field's stored
// recording.
void RecorderWidget::play() {
  if (fFonora->GetState() == asPaused)
    fFonora->Resume();
  else if (fFonora->Pending() ? !fFonora->PlayPendingRecording() : !fFonora->Play())
    throw Exception(kNothingToPlay);
  UpdateButtons();
}

// Ignored unless idle, so a late click cannot restart a running playback. A waiting take is
// started and then moved: for ms = 1500 it starts normally and seeks to 1500; for 0 the seek is
// skipped. A stored recording takes the start time directly.
void RecorderWidget::playFrom(qint64 ms) {
  if (fFonora->GetState() != asIdle) return;
  bool started;
  if (fFonora->Pending()) {
    started = fFonora->PlayPendingRecording();
    if (started && ms > 0) fFonora->SeekMS(ms);
  } else {
    started = fFonora->PlayFromMS(ms);
  }
  if (!started) throw Exception(kNothingToPlay);
  UpdateButtons();
}

void RecorderWidget::pause() {
  fFonora->Pause();
  UpdateButtons();
}

// Reached from the button and from the component's OnRecorded callback, so both endings update the
// controls alike.
void RecorderWidget::stop() {
  fFonora->Stop();
  UpdateButtons();
}

void RecorderWidget::chooseFormat() {
  fFonora->ChooseCompressor();
  ShowFormat();
}

void RecorderWidget::setOutputFormat(TVxWaveFormat& value) {
  fFonora->OutputFormat()->WaveFormat()->Assign(&value);
  ShowFormat();
}

QString RecorderWidget::keepTakeForRecovery() {
  const QString path = QString::fromStdString(fFonora->LeaveTakeForRecovery());
  UpdateButtons();
  return path;
}

// Guards one window at a time; a second call moves the guard. The default window is looked up now,
// so call this once the widget sits in its final window: without a parent, window() is the widget
// itself. fGuarded turns null if the window is destroyed first.
void RecorderWidget::installCloseGuard(QWidget* window) {
  if (fGuarded) fGuarded->removeEventFilter(this);
  fGuarded = window ? window : this->window();
  fGuarded->installEventFilter(this);
}

// The event is only observed: the base class's result is returned, so the close still reaches the
// window.
bool RecorderWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == fGuarded && event->type() == QEvent::Close)
    guarded([&] { keepTakeForRecovery(); });
  return QWidget::eventFilter(watched, event);
}

void RecorderWidget::ShowFormat() {
  std::string text;
  fFonora->GetCompressorText(text);
  fFormatText->setText(QString::fromStdString(text));
}

// The only place that calls updateForField, since the field's content may differ here; the plain
// actions stop at UpdateButtons.
void RecorderWidget::DataChanged() {
  // The take's notices stay until it is posted or dropped.
  if (fFonora->GetState() != asRecording && !fFonora->Pending()) ClearNotices();
  UpdateButtons();
  fMonitor->updateForField();
}

// Derives every control from the component instead of tracking changes, so it can be called at any
// time. Example: idle on a modifiable record with an empty field and no waiting take, Record is
// enabled while Play, Pause and Stop are not; once a take waits, Play is enabled too.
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
    // Without the blocker, setChecked would emit toggled, which calls setRecordingPaused and,
    // through it, this method again.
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
  fMonitor->refresh();
  // Comes last, so listeners find the controls up to date. It is sent on each call, even if
  // nothing differs; a slot that calls an action here unconditionally would recurse.
  emit changed();
}

}  // namespace fonora
