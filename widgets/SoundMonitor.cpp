// SPDX-License-Identifier: MIT
// The component follower of the sound widgets (see SoundMonitor.h).
#include "widgets/SoundMonitor.h"

#include <QLabel>
#include <QTimer>
#include <algorithm>

#include <memory>

#include "widgets/Guarded.h"
#include "widgets/LevelMeter.h"
#include "widgets/WaveformView.h"

namespace fonora {

SoundMonitor::SoundMonitor(QObject* parent) : QObject(parent), fTimer(new QTimer(this)) {
  fTimer->setInterval(kIntervalMs);
  connect(fTimer, &QTimer::timeout, this, [this] {
    try {
      Tick();
    } catch (...) {
      // Stopped first: a message box's own event loop must not run the timer again.
      fTimer->stop();
      guarded([e = std::current_exception()] { std::rethrow_exception(e); });
    }
  });
}

void SoundMonitor::setComponent(TVxFonora* value) {
  fFonora = value;
  fTimer->stop();
  fSawRunning = false;
  fShown = asIdle;
}

QString SoundMonitor::timeText(int64_t ms) {
  ms = std::max<int64_t>(0, ms);
  const int tenths = int(ms / 100 % 10), seconds = int(ms / 1000 % 60);
  // Past an hour the hours go in front: 6:14:49.5, not 374:49.5.
  if (ms >= 3600000)
    return QString::asprintf("%lld:%02d:%02d.%d", static_cast<long long>(ms / 3600000),
                             int(ms / 60000 % 60), seconds, tenths);
  return QString::asprintf("%d:%02d.%d", int(ms / 60000), seconds, tenths);
}

QString SoundMonitor::stateText(TVxAudioState state) {
  switch (state) {
    case asRecording:
      return "Recording";
    case asPlaying:
      return "Playing";
    case asPaused:
      return "Paused";
    case asIdle:
      break;
  }
  return "Stopped";
}

bool SoundMonitor::isRunning() const { return fFonora && fFonora->GetState() != asIdle; }

void SoundMonitor::showStored() {
  if (fWaveform == nullptr || fFonora == nullptr) return;
  fShowingPending = false;
  fWaveform->showField(fFonora->FieldBound() ? fFonora->DataLink()->Field() : nullptr);
}

void SoundMonitor::showPending() {
  if (fWaveform == nullptr || fFonora == nullptr || !fFonora->Pending()) return;
  fShowingPending = true;
  try {
    fWaveform->showWave(fFonora->OpenPendingRecording().get());
  } catch (const Exception& e) {
    // The take stays pending (a post still stores it); the strip says why it shows nothing.
    auto problem = std::make_shared<WaveformOverview>();
    problem->problem = e.Message();
    fWaveform->showOverview(std::move(problem));
  }
}

void SoundMonitor::updateForField() {
  if (fFonora && fFonora->GetState() == asRecording) return;  // the live take stays drawn
  if (fShowingPending && fFonora && fFonora->Pending()) return;
  showStored();
}

void SoundMonitor::ShowState(TVxAudioState state) {
  if (fState) {
    // A recording that waits for sound says so until its take begins.
    const QString text = state == asRecording && fFonora && fFonora->WaitingForSound()
                             ? waitingText()
                             : stateText(state);
    fState->setText(text);
    fState->setAccessibleDescription(text);
  }
  if (state == fShown) return;
  const TVxAudioState before = fShown;
  fShown = state;
  if (fWaveform) {
    if (state == asRecording && before != asRecording) {
      fShowingPending = false;
      fWaveform->beginLive();
    }
    if (state == asIdle && before == asRecording) showPending();
    if ((state == asPlaying || state == asPaused) && before == asIdle) {
      // The strip shows what plays: the pending take, or the stored recording.
      const bool pending = fFonora && fFonora->PlayingPending();
      if (pending && !fShowingPending) showPending();
      if (!pending && fShowingPending) showStored();
      fTotalMs = fFonora && !pending ? int64_t(fFonora->GetDuration()) : -1;
    }
    fWaveform->setSeekEnabled(state == asPlaying || state == asPaused);
    if (state == asIdle) fWaveform->setPositionMs(-1);
  } else if ((state == asPlaying || state == asPaused) && before == asIdle && fFonora) {
    fTotalMs = fFonora->PlayingPending() ? -1 : int64_t(fFonora->GetDuration());
  }
  if (state == asRecording && before != asRecording && fMeter) fMeter->reset();
  if ((state == asPlaying) && before == asIdle && fMeter) fMeter->reset();
  emit stateChanged(int(state));
}

void SoundMonitor::refresh() {
  if (fFonora == nullptr) return;
  const TVxAudioState state = fFonora->GetState();
  fSawRunning = state != asIdle;
  ShowState(state);
  if (state == asIdle) {
    fTimer->stop();
    if (fMeter) fMeter->setLevels({});
    if (fTime) fTime->clear();
    return;
  }
  if (!fTimer->isActive()) fTimer->start();
  Tick();
}

void SoundMonitor::Tick() {
  if (fFonora == nullptr) return;
  const TVxAudioState state = fFonora->GetState();
  if (state == asIdle) {
    const bool ended = fSawRunning;
    refresh();
    if (ended) emit endedByItself();
    return;
  }
  fSawRunning = true;
  ShowState(state);
  const int64_t ms = std::max<int64_t>(0, fFonora->GetPositionMS());
  std::vector<float> levels = state == asPaused ? std::vector<float>{} : fFonora->GetPeakLevels();
  if (fMeter) fMeter->setLevels(levels);
  if (state == asRecording) {
    if (fTime) fTime->setText(timeText(ms));
    // The strip draws the take: nothing of the wait before it.
    if (fWaveform && !fFonora->WaitingForSound()) {
      float peak = 0;
      for (float l : levels) peak = std::max(peak, l);
      fWaveform->appendLive(peak, ms);
    }
    return;
  }
  // The pending take's playing time is known once its overview is.
  const int64_t total = fFonora->PlayingPending() && fWaveform ? fWaveform->durationMs() : fTotalMs;
  if (fTime) fTime->setText(total > 0 ? timeText(ms) + " / " + timeText(total) : timeText(ms));
  if (fWaveform) fWaveform->setPositionMs(ms);
}

}  // namespace fonora
