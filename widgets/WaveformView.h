// SPDX-License-Identifier: MIT
// A strip that shows a recording's waveform overview and the play position across it.
//
// Sources: showField draws the recording stored in a blob field and showWave any WAVE file
// read from a stream (a take not stored yet); the overview of either is computed on a worker
// thread once per version and cached (see WaveformOverview.h). A live take is drawn as it
// grows from the peaks its owner appends while recording (beginLive, appendLive); it stays
// shown after the recording stops until another source is shown, and while the overview of a
// showWave that follows it is being computed.
// setPositionMs moves the play cursor (-1 hides it).
//
// Seeking: while seeking is enabled (the owner enables it while a playback runs or is
// paused), a click or drag emits seekRequested with the time under the pointer, and Left and
// Right emit it 5 seconds before or after the position when the strip has the focus. The view
// itself does not move the cursor; the owner seeks and reports the new position.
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
  // An overview was computed and is now shown.
  void overviewReady();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void StartComputing(std::vector<uint8_t> bytes, uint64_t fingerprint);
  void Finished(uint64_t generation, std::shared_ptr<const WaveformOverview> overview);
  void SeekToX(int x);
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
