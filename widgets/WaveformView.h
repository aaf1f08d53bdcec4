// SPDX-License-Identifier: MIT
// A strip that shows a recording's waveform overview and the play position across it: the peak
// of each column and, inside it darker, its root mean square, so that a long recording, where
// nearly every column holds a loud moment, still shows where it runs loud and where it pauses.
//
// Sources: showField draws the recording stored in a blob field and showWave any WAVE file
// read from a stream (a take not stored yet); the overview of either is computed on a worker
// thread once per version and cached (see WaveformOverview.h). A live take is drawn as it
// grows from the peaks its owner appends while recording (beginLive, appendLive): it fills the
// strip from the left at a scale of a minute to the strip, and once it is longer the strip
// scrolls, the newest sound at the right and the last minute shown, so that a take of any
// length stays as readable as its first minute (scaling the whole take into the strip would let
// every pixel hold the loudest of ever more sound, a solid bar within minutes). It stays shown
// after the recording stops until another source is shown, and while the overview of a showWave
// that follows it is being computed; the whole take is then the decoded overview.
// setPositionMs moves the play cursor (-1 hides it).
//
// Seeking: while seeking is enabled (the owner enables it while a playback runs or is
// paused), a click or drag emits seekRequested with the time under the pointer, and Left and
// Right emit it 5 seconds before or after the position when the strip has the focus. While it
// is not (nothing plays) and a playable overview is shown, a click emits playRequested with the
// time under the pointer instead (the strip offers that, by its cursor and tool tip, once
// anything is connected to playRequested). The view itself neither moves the cursor nor plays; the
// owner seeks or plays and reports the new position.
//
// Main thread only. A computation that finishes after the view was given another source or
// was destroyed is dropped.
#pragma once

#include <QWidget>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "widgets/WaveformOverview.h"

namespace fonora {

class TField;

class WaveformView : public QWidget {
  Q_OBJECT
  // The play cursor, in milliseconds into the recording (-1: hidden).
  Q_PROPERTY(qint64 positionMs READ positionMs WRITE setPositionMs)
  Q_PROPERTY(bool seekEnabled READ isSeekEnabled WRITE setSeekEnabled)

 public:
  // The stretches an overview is computed in.
  static constexpr int kBuckets = 1024;
  // What Left and Right move by.
  static constexpr int64_t kKeyStepMs = 5000;
  // Peaks a live take gets a second (its owner's timer), and the seconds the strip shows of it.
  static constexpr int kLivePeaksPerSecond = 20;
  static constexpr int kLiveWindowSeconds = 60;

  explicit WaveformView(QWidget* parent = nullptr);
  ~WaveformView() override;

  // The recording stored in field (a blob field of the current record; nullptr: none). Reads
  // a fingerprint of the stored bytes; the same version shows at once from the cache.
  void showField(TField* field);
  // The WAVE file in wave, read from its start (nullptr or empty: none). Reads a fingerprint,
  // then the bytes for the worker; the same version shows at once from the cache.
  void showWave(TStream* wave);
  // An overview computed elsewhere (nullptr: nothing).
  void showOverview(std::shared_ptr<const WaveformOverview> overview);
  void clear() { showOverview(nullptr); }

  // A new live take: drawn from the peaks appended while it grows.
  void beginLive();
  void appendLive(float peak, int64_t positionMs);
  bool isLive() const { return fLive; }

  void setPositionMs(int64_t ms);
  int64_t positionMs() const { return fPositionMs; }
  void setSeekEnabled(bool value);
  bool isSeekEnabled() const { return fSeekEnabled; }

  // What is shown: the overview (or the live take as one), nullptr while nothing is shown or
  // an overview is still being computed.
  std::shared_ptr<const WaveformOverview> overview() const { return fOverview; }
  bool isComputing() const { return fComputing; }
  int64_t durationMs() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void seekRequested(qint64 ms);
  // A click on a shown recording while nothing plays: play it from ms.
  void playRequested(qint64 ms);
  // An overview was computed and is now shown.
  void overviewReady();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void connectNotify(const QMetaMethod& signal) override;

 private:
  void StartComputing(std::vector<uint8_t> bytes, uint64_t fingerprint);
  void Finished(uint64_t generation, std::shared_ptr<const WaveformOverview> overview);
  void SeekToX(int x);
  // The time under column x of the strip.
  int64_t MsAtX(int x) const;
  // Whether a click plays (someone plays on request, a playable overview is shown, nothing is
  // live, seeking is off).
  bool ClickPlays() const;
  void UpdateCursor();
  QRect Plot() const;
  void Describe();

  std::shared_ptr<const WaveformOverview> fOverview;
  bool fComputing = false;
  uint64_t fGeneration = 0;  // advances with every new source; late results of older ones drop
  std::shared_ptr<std::atomic<bool>> fCancel;  // of the running computation
  bool fLive = false;
  std::vector<float> fLivePeaks;  // one per appendLive
  int64_t fLiveMs = 0;
  int64_t fPositionMs = -1;
  bool fSeekEnabled = false;
};

}  // namespace fonora
