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

SoundMonitor::SoundMonitor(QObject* Parent) : QObject(Parent), fTimer(new QTimer(this)) {
  fTimer->setInterval(kIntervalMs);
  connect(fTimer, &QTimer::timeout, this, [this] {
    try {
      Tick();
    } catch (...) {
      // Stopped first: a message box's own event loop must not run the timer again.
      fTimer->stop();
      Guarded([e = std::current_exception()] { std::rethrow_exception(e); });
    }
  });
}

void SoundMonitor::SetComponent(TVxFonora* Value) {
  fFonora = Value;
  fTimer->stop();
  fSawRunning = false;
  fShown = asIdle;
}

QString SoundMonitor::TimeText(int64_t Ms) {
  Ms = std::max<int64_t>(0, Ms);
  const int tenths = int(Ms / 100 % 10), seconds = int(Ms / 1000 % 60);
  // Past an hour the hours go in front: 6:14:49.5, not 374:49.5.
  if (Ms >= 3600000)
    return QString::asprintf("%lld:%02d:%02d.%d", static_cast<long long>(Ms / 3600000),
                             int(Ms / 60000 % 60), seconds, tenths);
  return QString::asprintf("%d:%02d.%d", int(Ms / 60000), seconds, tenths);
}

QString SoundMonitor::StateText(TVxAudioState State) {
  switch (State) {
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

bool SoundMonitor::Running() const { return fFonora && fFonora->GetState() != asIdle; }

void SoundMonitor::ShowStored() {
  if (fWaveform == nullptr || fFonora == nullptr) return;
  fShowingPending = false;
  fWaveform->ShowField(fFonora->FieldBound() ? fFonora->DataLink()->Field() : nullptr);
}

void SoundMonitor::ShowPending() {
  if (fWaveform == nullptr || fFonora == nullptr || !fFonora->Pending()) return;
  fShowingPending = true;
  try {
    fWaveform->ShowWave(fFonora->OpenPendingRecording().get());
  } catch (const Exception& e) {
    // The take stays pending (a post still stores it); the strip says why it shows nothing.
    auto problem = std::make_shared<WaveformOverview>();
    problem->Problem = e.Message();
    fWaveform->ShowOverview(std::move(problem));
  }
}

void SoundMonitor::FieldChanged() {
  if (fFonora && fFonora->GetState() == asRecording) return;  // the live take stays drawn
  if (fShowingPending && fFonora && fFonora->Pending()) return;
  ShowStored();
}

void SoundMonitor::ShowState(TVxAudioState State) {
  if (fState) {
    // A recording that waits for sound says so until its take begins.
    const QString text = State == asRecording && fFonora && fFonora->WaitingForSound()
                             ? WaitingText()
                             : StateText(State);
    fState->setText(text);
    fState->setAccessibleDescription(text);
  }
  if (State == fShown) return;
  const TVxAudioState before = fShown;
  fShown = State;
  if (fWaveform) {
    if (State == asRecording && before != asRecording) {
      fShowingPending = false;
      fWaveform->BeginLive();
    }
    if (State == asIdle && before == asRecording) ShowPending();
    if ((State == asPlaying || State == asPaused) && before == asIdle) {
      // The strip shows what plays: the pending take, or the stored recording.
      const bool pending = fFonora && fFonora->PlayingPending();
      if (pending && !fShowingPending) ShowPending();
      if (!pending && fShowingPending) ShowStored();
      fTotalMs = fFonora && !pending ? int64_t(fFonora->GetDuration()) : -1;
    }
    fWaveform->SetSeekEnabled(State == asPlaying || State == asPaused);
    if (State == asIdle) fWaveform->SetPositionMS(-1);
  } else if ((State == asPlaying || State == asPaused) && before == asIdle && fFonora) {
    fTotalMs = fFonora->PlayingPending() ? -1 : int64_t(fFonora->GetDuration());
  }
  if (State == asRecording && before != asRecording && fMeter) fMeter->Reset();
  if ((State == asPlaying) && before == asIdle && fMeter) fMeter->Reset();
  emit StateChanged(int(State));
}

void SoundMonitor::Refresh() {
  if (fFonora == nullptr) return;
  const TVxAudioState state = fFonora->GetState();
  fSawRunning = state != asIdle;
  ShowState(state);
  if (state == asIdle) {
    fTimer->stop();
    if (fMeter) fMeter->SetLevels({});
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
    Refresh();
    if (ended) emit EndedByItself();
    return;
  }
  fSawRunning = true;
  ShowState(state);
  const int64_t ms = std::max<int64_t>(0, fFonora->GetPositionMS());
  std::vector<float> levels = state == asPaused ? std::vector<float>{} : fFonora->GetPeakLevels();
  if (fMeter) fMeter->SetLevels(levels);
  if (state == asRecording) {
    if (fTime) fTime->setText(TimeText(ms));
    // The strip draws the take: nothing of the wait before it.
    if (fWaveform && !fFonora->WaitingForSound()) {
      float peak = 0;
      for (float l : levels) peak = std::max(peak, l);
      fWaveform->AppendLive(peak, ms);
    }
    return;
  }
  // The pending take's playing time is known once its overview is.
  const int64_t total = fFonora->PlayingPending() && fWaveform ? fWaveform->DurationMS() : fTotalMs;
  if (fTime) fTime->setText(total > 0 ? TimeText(ms) + " / " + TimeText(total) : TimeText(ms));
  if (fWaveform) fWaveform->SetPositionMS(ms);
}

}  // namespace fonora
