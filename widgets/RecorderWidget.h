// A ready recorder for one blob field: Record, Play, Pause and Stop buttons, a level meter, a
// waveform strip, the elapsed time with the state (Recording, Playing, Paused, Stopped), and
// the choice of the format new recordings are stored in.
//
// The widget owns its recording component and binds it to a data source and a field name:
// a recording is stored into the field when the record is posted and dropped when it is
// cancelled (the component's rules). The buttons are enabled from the component's state
// after every action and data change; refusals and failures go to the application's
// exception handling. Play plays the stored recording or, while a stopped take waits to be
// stored, that take. The format label follows the component's OutputFormat. A close guard
// (installCloseGuard) leaves a running or waiting take in the crash-recovery store when the
// window closes, as a crash would, instead of dropping it. Main thread only; the data source must
// outlive the binding (or be unset first).
#pragma once

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "component/Fonora.h"
#include "db/DB.h"

class QLabel;
class QPushButton;

namespace fonora {

class LevelMeter;
class SoundMonitor;
class WaveformView;

class RecorderWidget : public QWidget {
  Q_OBJECT

 public:
  explicit RecorderWidget(QWidget* Parent = nullptr);
  ~RecorderWidget() override;

  void SetDataSource(TDataSource* Value);
  TDataSource* DataSource() const;
  void SetDataField(const std::string& Value);
  std::string DataField() const;
  TVxFonora* Component() const { return fFonora.get(); }

  // The actions the buttons run.
  void Record();
  void Play();
  void Pause();
  void Stop();
  void ChooseFormat();
  // Makes Value the format new recordings are stored in, and shows it.
  void setOutputFormat(TVxWaveFormat& Value);

  // Leaves a running or waiting take (or one copied into the unposted record) in the
  // crash-recovery store, where the next recovery offer finds it; its path, or "" when there
  // was none. For an application's closeEvent, once it knows the window closes.
  QString keepTakeForRecovery();
  // Does keepTakeForRecovery whenever Window (the widget's own window when null) receives a
  // close event, before the window's own handler; for windows that never refuse a close.
  void installCloseGuard(QWidget* Window = nullptr);

  QPushButton* RecordButton() const { return fRecord; }
  QPushButton* PlayButton() const { return fPlay; }
  QPushButton* PauseButton() const { return fPause; }
  QPushButton* StopButton() const { return fStop; }
  QPushButton* FormatButton() const { return fFormat; }
  QLabel* FormatLabel() const { return fFormatText; }
  QLabel* TimeLabel() const { return fTime; }
  QLabel* StateLabel() const { return fState; }
  LevelMeter* Meter() const { return fMeter; }
  WaveformView* Waveform() const { return fWaveform; }

 signals:
  // The component's state or the field's content changed.
  void Changed();

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void UpdateButtons();
  void DataChanged();
  void ShowFormat();

  std::unique_ptr<TVxFonora> fFonora;
  TFieldDataLink fLink;  // hears record and field changes for the buttons and the waveform
  SoundMonitor* fMonitor;
  QPushButton *fRecord, *fPlay, *fPause, *fStop, *fFormat;
  QLabel *fFormatText, *fTime, *fState;
  LevelMeter* fMeter;
  WaveformView* fWaveform;
  QPointer<QWidget> fGuarded;  // the window whose close keeps the take
};

}  // namespace fonora
