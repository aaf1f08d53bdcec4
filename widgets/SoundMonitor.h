// SPDX-License-Identifier: MIT
// Follows a recording component for the widgets that show what it does: while it records or
// plays, a timer (20 times a second) feeds its peak levels to a level meter, its position to
// a time label and a waveform view (a live take while recording, the play cursor while
// playing), and its state to a state label; when it stops, the meter falls to zero and the
// timer ends. A pause drops the meter to zero and keeps the position. A recording that stops
// leaves its take pending: the waveform then shows the take decoded (the same overview as a
// stored recording's), and a playback of the pending take runs across it.
//
// The owner calls Refresh after each action that may change the state (record, play, pause,
// stop, a data change); a run that ends with no Refresh (the end of playback before its
// handler runs, a device failure) is noticed by the timer and reported by EndedByItself.
//
// Main thread only. The component must outlive the monitor or be unset first.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>

#include "component/Fonora.h"

class QLabel;
class QTimer;

namespace fonora {

class LevelMeter;
class WaveformView;

class SoundMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 50;

  explicit SoundMonitor(QObject* Parent = nullptr);

  void SetComponent(TVxFonora* Value);
  TVxFonora* Component() const { return fFonora; }
  // Any of these may be nullptr.
  void SetMeter(LevelMeter* Value) { fMeter = Value; }
  void SetWaveform(WaveformView* Value) { fWaveform = Value; }
  void SetTimeLabel(QLabel* Value) { fTime = Value; }
  void SetStateLabel(QLabel* Value) { fState = Value; }

  // Brings every shown thing up to the component's state; starts or stops the timer.
  void Refresh();
  // Shows the recording stored in the component's field on the waveform view.
  void ShowStored();
  // Shows the component's pending take (decoded from its finished file) on the waveform view.
  void ShowPending();
  // Whether the waveform view shows the pending take.
  bool ShowingPending() const { return fShowingPending; }
  // After a change of the field or record: the stored recording, unless a recording runs (its
  // live take stays) or the pending take is shown and still waits to be stored.
  void FieldChanged();

  // "M:SS.t", tenths of a second (0:01.4); past an hour "H:MM:SS.t" (6:14:49.5).
  static QString TimeText(int64_t Ms);
  // Recording, Playing, Paused or Stopped.
  static QString StateText(TVxAudioState State);
  // What the state label says while a recording waits for sound.
  static QString WaitingText() { return "Waiting for sound…"; }

  bool Running() const;

 signals:
  // A recording or playback that was running ended without a Refresh.
  void EndedByItself();
  // The shown state changed (the new state).
  void StateChanged(int State);

 private:
  void Tick();
  void ShowState(TVxAudioState State);

  TVxFonora* fFonora = nullptr;
  LevelMeter* fMeter = nullptr;
  WaveformView* fWaveform = nullptr;
  QLabel* fTime = nullptr;
  QLabel* fState = nullptr;
  QTimer* fTimer;
  TVxAudioState fShown = asIdle;
  bool fSawRunning = false;
  int64_t fTotalMs = -1;  // playing time of the stored recording, read when playback starts
  bool fShowingPending = false;
};

}  // namespace fonora
