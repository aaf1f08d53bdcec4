// SPDX-License-Identifier: MIT
// A strip that shows a recording's waveform overview and the play position across it.
//
// Sources: ShowField draws the recording stored in a blob field and ShowWave any WAVE file
// read from a stream (a take not stored yet); the overview of either is computed on a worker
// thread once per version and cached (see WaveformOverview.h). A live take is drawn as it
// grows from the peaks its owner appends while recording (BeginLive, AppendLive); it stays
// shown after the recording stops until another source is shown, and while the overview of a
// ShowWave that follows it is being computed.
// SetPositionMS moves the play cursor (-1 hides it).
//
// Seeking: while seeking is enabled (the owner enables it while a playback runs or is
// paused), a click or drag emits SeekRequested with the time under the pointer, and Left and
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

 public:
  // The stretches an overview is computed in.
  static constexpr int kBuckets = 1024;
  // What Left and Right move by.
  static constexpr int64_t kKeyStepMs = 5000;

  explicit WaveformView(QWidget* Parent = nullptr);
  ~WaveformView() override;

  // The recording stored in Field (a blob field of the current record; nullptr: none). Reads
  // a fingerprint of the stored bytes; the same version shows at once from the cache.
  void ShowField(TField* Field);
  // The WAVE file in Wave, read from its start (nullptr or empty: none). Reads a fingerprint,
  // then the bytes for the worker; the same version shows at once from the cache.
  void ShowWave(TStream* Wave);
  // An overview computed elsewhere (nullptr: nothing).
  void ShowOverview(std::shared_ptr<const WaveformOverview> Overview);
  void Clear() { ShowOverview(nullptr); }

  // A new live take: drawn from the peaks appended while it grows.
  void BeginLive();
  void AppendLive(float Peak, int64_t PositionMs);
  bool Live() const { return fLive; }

  void SetPositionMS(int64_t Ms);
  int64_t PositionMS() const { return fPositionMs; }
  void SetSeekEnabled(bool Value);
  bool SeekEnabled() const { return fSeekEnabled; }

  // What is shown: the overview (or the live take as one), nullptr while nothing is shown or
  // an overview is still being computed.
  std::shared_ptr<const WaveformOverview> Overview() const { return fOverview; }
  bool Computing() const { return fComputing; }
  int64_t DurationMS() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void SeekRequested(qint64 Ms);
  // An overview was computed and is now shown.
  void OverviewReady();

 protected:
  void paintEvent(QPaintEvent* Event) override;
  void mousePressEvent(QMouseEvent* Event) override;
  void mouseMoveEvent(QMouseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void StartComputing(std::vector<uint8_t> Bytes, uint64_t Fingerprint);
  void Finished(uint64_t Generation, std::shared_ptr<const WaveformOverview> Overview);
  void SeekToX(int X);
  QRect Plot() const;
  void Describe();

  std::shared_ptr<const WaveformOverview> fOverview;
  bool fComputing = false;
  uint64_t fGeneration = 0;  // advances with every new source; late results of older ones drop
  std::shared_ptr<std::atomic<bool>> fCancel;  // of the running computation
  bool fLive = false;
  std::vector<float> fLivePeaks;  // one per AppendLive
  int64_t fLiveMs = 0;
  int64_t fPositionMs = -1;
  bool fSeekEnabled = false;
};

}  // namespace fonora
