// SPDX-License-Identifier: MIT
// Follows a recording component for the widgets that show what it does: while it records or
// plays, a timer (20 times a second) feeds its peak levels to a level meter, its position to
// a time label and a waveform view (a live take while recording, the play cursor while
// playing), and its state to a state label; when it stops, the meter falls to zero and the
// timer ends. A pause drops the meter to zero and keeps the position. A recording that stops
// leaves its take pending: the waveform then shows the take decoded (the same overview as a
// stored recording's), and a playback of the pending take runs across it.
//
// The owner calls refresh after each action that may change the state (record, play, pause,
// stop, a data change); a run that ends with no refresh (the end of playback before its
// handler runs, a device failure) is noticed by the timer and reported by endedByItself.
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

  explicit SoundMonitor(QObject* parent = nullptr);

  void setComponent(TVxFonora* value);
  TVxFonora* component() const { return fFonora; }
  // Any of these may be nullptr.
  void setMeter(LevelMeter* value) { fMeter = value; }
  void setWaveform(WaveformView* value) { fWaveform = value; }
  void setTimeLabel(QLabel* value) { fTime = value; }
  void setStateLabel(QLabel* value) { fState = value; }

  // Brings every shown thing up to the component's state; starts or stops the timer.
  void refresh();
  // Shows the recording stored in the component's field on the waveform view.
  void showStored();
  // Shows the component's pending take (decoded from its finished file) on the waveform view.
  void showPending();
  // Whether the waveform view shows the pending take.
  bool isShowingPending() const { return fShowingPending; }
  // After a change of the field or record: the stored recording, unless a recording runs (its
  // live take stays) or the pending take is shown and still waits to be stored.
  void updateForField();

  // "M:SS.t", tenths of a second (0:01.4); past an hour "H:MM:SS.t" (6:14:49.5).
  static QString timeText(int64_t ms);
  // Recording, Playing, Paused or Stopped.
  static QString stateText(TVxAudioState state);
  // What the state label says while a recording waits for sound.
  static QString waitingText() { return "Waiting for sound…"; }

  bool isRunning() const;

 signals:
  // A recording or playback that was running ended without a refresh().
  void endedByItself();
  // The shown state changed (the new state).
  void stateChanged(int state);

 private:
  void Tick();
  void ShowState(TVxAudioState state);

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
