// SPDX-License-Identifier: MIT
// The demo form's monitor rows, under the transport buttons: the level meter with the state
// ("Recording", "Playing", "Paused", "Stopped") and the elapsed time beside it; the waveform
// strip with "Play new take" beside it (shown while a new take waits to be posted); the state
// area for notes that must not block; and the statistics of the stored recording. A
// SoundMonitor drives the meter, strip, time and state from the component while it runs.
//
// Contract: main thread only. The rows are built into the record's grid once; the widgets
// belong to the box they sit in and the monitor to the form, so the rows object only finds
// them again. The statistics and notes read the component afresh each time.
#pragma once

#include <QString>
#include <string>
#include <vector>

class QGridLayout;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QWidget;

namespace fonora {

class LevelMeter;
class SoundMonitor;
class TVxFonora;
class WaveformView;

class TMonitorRows {
 public:
  // Adds the rows to Grid from Row on (Row is left after the last) inside Box; the monitor
  // belongs to Form.
  TMonitorRows(QWidget* Form, QGridLayout* Grid, int& Row, QWidget* Box);

  LevelMeter* Meter() const { return fMeter; }
  WaveformView* Waveform() const { return fWaveform; }
  QLabel* Elapsed() const { return fElapsed; }
  QLabel* StateLabel() const { return fStateLabel; }
  QLabel* Note() const { return fNote; }
  QPushButton* PlayTakeBtn() const { return fPlayTakeBtn; }
  // Beside the waveform strip while a recording runs: the toggle that pauses it into the same
  // take. In the status bar: what the running or waiting take must tell (sound lost, a limit
  // near), hidden when there is nothing.
  QPushButton* PauseRecordingBtn() const { return fPauseRecordingBtn; }
  QLabel* TakeNotice() const { return fTakeNotice; }
  // Shows Text in the status bar ("" hides it).
  void SetTakeNotice(const QString& Text);
  // Puts the take's notice into Bar (once, when the bar is built).
  void PlaceTakeNotice(QStatusBar* Bar);
  QPlainTextEdit* Memo() const { return fMemo; }
  SoundMonitor* Monitor() const { return fMonitor; }

  // Shows Text in the state area and hides "Play new take" (shown again with the note about a
  // new take). An empty text on a read-only database says so instead.
  void SetNote(const QString& Text, bool ReadOnly);
  // Length, time and format of the stored recording, or nothing without one.
  void ShowStatistics(TVxFonora& Fonora);
  std::vector<std::string> StatisticsLines() const;

 private:
  void AddMeterRow(QGridLayout* Grid, int& Row, QWidget* Box);
  void AddWaveformRow(QGridLayout* Grid, int& Row, QWidget* Box);
  void AddNoteAndStatistics(QGridLayout* Grid, int& Row, QWidget* Box);

  LevelMeter* fMeter = nullptr;
  WaveformView* fWaveform = nullptr;
  QLabel* fElapsed = nullptr;
  QPushButton* fPauseRecordingBtn = nullptr;
  QLabel* fTakeNotice = nullptr;
  QLabel* fStateLabel = nullptr;
  QLabel* fNote = nullptr;
  QPushButton* fPlayTakeBtn = nullptr;
  QPlainTextEdit* fMemo = nullptr;
  SoundMonitor* fMonitor = nullptr;
};

}  // namespace fonora
