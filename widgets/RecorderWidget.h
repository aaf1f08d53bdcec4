// SPDX-License-Identifier: MIT
// A ready recorder for one blob field: Record, Play, Pause and Stop buttons, a level meter, a
// waveform strip, the elapsed time with the state (Recording, Playing, Paused, Stopped), and
// the choice of the format new recordings are stored in. Beside them: a toggle that pauses a
// recording into the same take, the last loss of sound ("Sound lost: 120 ms at 3:41") until
// the take is posted or dropped, and the time left when a limit of the take is near. Two check
// boxes set the component's start on sound (nothing is stored until the input passes a level;
// the state reads "Waiting for sound…" until then) and the trimming of the silence at the ends
// of each take; they are read when a recording starts.
//
// The widget owns its recording component and binds it to a data source and a field name:
// a recording is stored into the field when the record is posted and dropped when it is
// cancelled (the component's rules). The buttons are enabled from the component's state
// after every action and data change; refusals and failures go to the application's
// exception handling. Play plays the stored recording or, while a stopped take waits to be
// stored, that take; a click on the stopped waveform strip plays the same from the time under
// the pointer (playFrom). The format label follows the component's OutputFormat. A close guard
// (installCloseGuard) leaves a running or waiting take in the crash-recovery store when the
// window closes, as a crash would, instead of dropping it. Main thread only; the data source must
// outlive the binding (or be unset first).
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "component/Fonora.h"
#include "db/DB.h"

class QCheckBox;
class QLabel;
class QPushButton;

namespace fonora {

class LevelMeter;
class SoundMonitor;
class WaveformView;

class RecorderWidget : public QWidget {
  Q_OBJECT
  // The last loss of sound of the take ("" when none, or once the take is posted or dropped).
  Q_PROPERTY(QString soundLossText READ soundLossText NOTIFY soundLost)
  // "10 min 00 s left before the largest WAVE file (2 GiB)" once a limit is near ("" else).
  Q_PROPERTY(QString limitText READ limitText NOTIFY limitNear)
  Q_PROPERTY(bool recordingPaused READ recordingPaused WRITE setRecordingPaused NOTIFY changed)
  // The blob field recorded into.
  Q_PROPERTY(QString dataField READ dataField WRITE setDataField)
  // The start on sound and the trimming of silence: the component's settings, and the check
  // boxes that show them.
  Q_PROPERTY(bool startOnSound READ startOnSound WRITE setStartOnSound NOTIFY startOnSoundChanged)
  Q_PROPERTY(double startThresholdDb READ startThresholdDb WRITE setStartThresholdDb)
  Q_PROPERTY(int preRollMs READ preRollMs WRITE setPreRollMs)
  Q_PROPERTY(bool waitingForSound READ waitingForSound)
  Q_PROPERTY(bool trimSilence READ trimSilence WRITE setTrimSilence NOTIFY trimSilenceChanged)
  Q_PROPERTY(double trimThresholdDb READ trimThresholdDb WRITE setTrimThresholdDb)

 public:
  explicit RecorderWidget(QWidget* parent = nullptr);
  ~RecorderWidget() override;

  void setDataSource(TDataSource* value);
  TDataSource* dataSource() const;
  void setDataField(const QString& value);
  QString dataField() const;
  TVxFonora* component() const { return fFonora.get(); }

  // The actions the buttons run.
  Q_SLOT void record();
  Q_SLOT void play();
  Q_SLOT void pause();
  Q_SLOT void stop();
  Q_SLOT void chooseFormat();
  // Plays what the waveform strip shows from ms into it: the stored recording (PlayFromMS), or
  // the take waiting to be stored (played, then moved there). What a click on the stopped strip
  // does; raises as Play does when nothing can be played.
  Q_SLOT void playFrom(qint64 ms);
  // Makes value the format new recordings are stored in, and shows it.
  void setOutputFormat(TVxWaveFormat& value);

  // Leaves a running or waiting take (or one copied into the unposted record) in the
  // crash-recovery store, where the next recovery offer finds it; its path, or "" when there
  // was none. For an application's closeEvent, once it knows the window closes.
  QString keepTakeForRecovery();
  // Does keepTakeForRecovery whenever window (the widget's own window when null) receives a
  // close event, before the window's own handler; for windows that never refuse a close.
  void installCloseGuard(QWidget* window = nullptr);

  QPushButton* recordButton() const { return fRecord; }
  QPushButton* playButton() const { return fPlay; }
  QPushButton* pauseButton() const { return fPause; }
  QPushButton* stopButton() const { return fStop; }
  QPushButton* formatButton() const { return fFormat; }
  QLabel* formatLabel() const { return fFormatText; }
  QLabel* timeLabel() const { return fTime; }
  QLabel* stateLabel() const { return fState; }
  LevelMeter* meter() const { return fMeter; }
  WaveformView* waveform() const { return fWaveform; }

  // The toggle that pauses the running recording (checked: paused), and the notices beside.
  QPushButton* pauseRecordingButton() const { return fPauseRecording; }
  QLabel* soundLossLabel() const { return fLoss; }
  QLabel* limitLabel() const { return fLimit; }
  QString soundLossText() const;
  QString limitText() const;
  bool recordingPaused() const { return fFonora->RecordingPaused(); }
  // Pauses the running recording into the same take, or lets it go on; nothing without one.
  void setRecordingPaused(bool paused);

  // The start on sound (TVxFonora::SetStartOnSound), its threshold in dBFS and its pre-roll.
  QCheckBox* startOnSoundCheckBox() const { return fStartOnSound; }
  bool startOnSound() const { return fFonora->StartOnSound(); }
  void setStartOnSound(bool on);
  double startThresholdDb() const { return fFonora->StartThresholdDb(); }
  void setStartThresholdDb(double dbfs) { fFonora->SetStartThresholdDb(dbfs); }
  int preRollMs() const { return fFonora->PreRollMS(); }
  void setPreRollMs(int ms) { fFonora->SetPreRollMS(ms); }
  // Whether the running recording still waits for sound.
  bool waitingForSound() const { return fFonora->WaitingForSound(); }
  // Trimming the silence at the ends of each take (TVxFonora::SetTrimSilence).
  QCheckBox* trimSilenceCheckBox() const { return fTrimSilence; }
  bool trimSilence() const { return fFonora->TrimSilence(); }
  void setTrimSilence(bool on);
  double trimThresholdDb() const { return fFonora->TrimThresholdDb(); }
  void setTrimThresholdDb(double dbfs) { fFonora->SetTrimThresholdDb(dbfs); }

 signals:
  // The component's state or the field's content changed.
  void changed();
  // The input device lost sound in the running take (the text the label shows).
  void soundLost(const QString& text);
  // A limit of the running take is near (the text the label shows).
  void limitNear(const QString& text);
  void startOnSoundChanged(bool on);
  void trimSilenceChanged(bool on);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateButtons();
  void DataChanged();
  void ShowFormat();
  // Clears the notices of a take that is no more (posted, dropped) or about to begin.
  void ClearNotices();

  std::unique_ptr<TVxFonora> fFonora;
  TFieldDataLink fLink;  // hears record and field changes for the buttons and the waveform
  SoundMonitor* fMonitor;
  QPushButton *fRecord, *fPlay, *fPause, *fStop, *fFormat, *fPauseRecording;
  QLabel *fFormatText, *fTime, *fState, *fLoss, *fLimit;
  LevelMeter* fMeter;
  WaveformView* fWaveform;
  QPointer<QWidget> fGuarded;  // the window whose close keeps the take
  QCheckBox *fStartOnSound, *fTrimSilence;
};

}  // namespace fonora
