// SPDX-License-Identifier: MIT
// The waveform strip (see WaveformView.h).
#include "widgets/WaveformView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

#include "db/DataSet.h"

namespace fonora {

WaveformView::WaveformView(QWidget* Parent) : QWidget(Parent) {
  setObjectName("WaveformView");
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setToolTip(
      "Waveform of the recording; click or drag to seek while playing or paused, "
      "Left/Right move 5 seconds");
  setAccessibleName("Waveform");
  Describe();
}

WaveformView::~WaveformView() {
  if (fCancel) fCancel->store(true);
}

QSize WaveformView::sizeHint() const { return {330, minimumSizeHint().height()}; }

QSize WaveformView::minimumSizeHint() const { return {120, 36}; }

int64_t WaveformView::DurationMS() const {
  if (fLive) return fLiveMs;
  return fOverview ? fOverview->DurationMs : 0;
}

void WaveformView::ShowField(TField* Field) {
  if (Field == nullptr || !Field->IsBlob() || Field->DataSet() == nullptr) return Clear();
  std::unique_ptr<TStream> blob = Field->DataSet()->CreateBlobStream(Field, bmRead);
  ShowWave(blob.get());
}

void WaveformView::ShowWave(TStream* Wave) {
  if (Wave == nullptr || Wave->Size() == 0) return Clear();
  const uint64_t fingerprint = WaveFingerprint(Wave);
  if (auto cached = FindCachedOverview(fingerprint)) return ShowOverview(cached);
  std::vector<uint8_t> bytes(size_t(Wave->Size()));
  Wave->Seek(0, soFromBeginning);
  Wave->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  if (fLive) {
    // The live take stays drawn until its decoded overview replaces it.
    ++fGeneration;
    if (fCancel) fCancel->store(true);
  } else {
    ShowOverview(nullptr);
  }
  StartComputing(std::move(bytes), fingerprint);
}

void WaveformView::StartComputing(std::vector<uint8_t> Bytes, uint64_t Fingerprint) {
  fComputing = true;
  fCancel = std::make_shared<std::atomic<bool>>(false);
  const uint64_t generation = fGeneration;
  QPointer<WaveformView> self(this);
  QThreadPool::globalInstance()->start(
      [self, generation, cancel = fCancel, bytes = std::move(Bytes), Fingerprint] {
        auto overview = std::make_shared<const WaveformOverview>(
            ComputeWaveformOverview(bytes, kBuckets, cancel.get()));
        if (cancel->load()) return;
        StoreCachedOverview(Fingerprint, overview);
        if (QCoreApplication* app = QCoreApplication::instance())
          QMetaObject::invokeMethod(
              app,
              [self, generation, overview] {
                if (self) self->Finished(generation, overview);
              },
              Qt::QueuedConnection);
      });
  Describe();
  update();
}

void WaveformView::Finished(uint64_t Generation, std::shared_ptr<const WaveformOverview> Overview) {
  if (Generation != fGeneration) return;
  fComputing = false;
  fLive = false;
  fLivePeaks.clear();
  fOverview = std::move(Overview);
  Describe();
  update();
  emit OverviewReady();
}

void WaveformView::ShowOverview(std::shared_ptr<const WaveformOverview> Overview) {
  ++fGeneration;
  if (fCancel) fCancel->store(true);
  fCancel.reset();
  fComputing = false;
  fLive = false;
  fLivePeaks.clear();
  fOverview = std::move(Overview);
  Describe();
  update();
}

void WaveformView::BeginLive() {
  ShowOverview(nullptr);
  fLive = true;
  fLiveMs = 0;
  Describe();
}

void WaveformView::AppendLive(float Peak, int64_t PositionMs) {
  if (!fLive) return;
  fLivePeaks.push_back(std::clamp(Peak, 0.0f, 1.0f));
  fLiveMs = std::max(fLiveMs, PositionMs);
  update();
}

void WaveformView::SetPositionMS(int64_t Ms) {
  if (Ms == fPositionMs) return;
  fPositionMs = Ms;
  update();
}

void WaveformView::SetSeekEnabled(bool Value) {
  fSeekEnabled = Value;
  setCursor(Value ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void WaveformView::Describe() {
  QString text;
  if (fComputing)
    text = "Computing the waveform";
  else if (fLive)
    text = "Recording in progress";
  else if (!fOverview)
    text = "No recording";
  else if (!fOverview->Playable)
    text = QString::fromStdString(fOverview->Problem);
  else
    text = QString("Recording of %1 seconds").arg(fOverview->DurationMs / 1000.0, 0, 'f', 1);
  setAccessibleDescription(text);
}

QRect WaveformView::Plot() const { return rect().adjusted(1, 1, -1, -1); }

void WaveformView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  p.fillRect(area, palette().color(QPalette::Base));
  p.setPen(hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
  p.drawRect(area);
  const QRect plot = Plot();
  const int mid = plot.center().y();
  const int half = std::max(1, plot.height() / 2 - 1);

  const std::vector<float>* peaks = nullptr;
  if (fLive)
    peaks = &fLivePeaks;
  else if (fOverview && fOverview->Playable)
    peaks = &fOverview->Peaks;

  if (peaks == nullptr || peaks->empty()) {
    QString text;
    if (fComputing)
      text = "Computing waveform\u2026";
    else if (fOverview && !fOverview->Playable)
      text = QString::fromStdString(fOverview->Problem);
    else if (!fLive)
      text = "No recording";
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(plot, Qt::AlignCenter, text);
    return;
  }

  // Each column draws the loudest stretch that falls into it. A live take fills the strip
  // from the left as it grows, at a scale that leaves room for a minute at first.
  const int width = plot.width();
  const size_t count = peaks->size();
  size_t span = count;
  if (fLive) span = std::max<size_t>(count, 20 * 60);  // 20 peaks a second
  p.setPen(fLive ? QColor(200, 40, 40) : QColor(30, 110, 200));
  for (int x = 0; x < width; ++x) {
    const size_t from = size_t(x) * span / size_t(width);
    size_t to = size_t(x + 1) * span / size_t(width);
    if (from >= count) break;
    to = std::min(std::max(to, from + 1), count);
    float peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, (*peaks)[i]);
    const int h = std::max(0, int(peak * half));
    p.drawLine(plot.left() + x, mid - h, plot.left() + x, mid + h);
  }
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(plot.left(), mid, plot.right(), mid);

  const int64_t duration = DurationMS();
  if (!fLive && fPositionMs >= 0 && duration > 0) {
    const int x = plot.left() + int(std::min<int64_t>(fPositionMs, duration) * width / duration);
    p.setPen(QPen(QColor(230, 120, 0), 2));
    p.drawLine(x, plot.top(), x, plot.bottom());
  }
}

void WaveformView::SeekToX(int X) {
  const int64_t duration = DurationMS();
  if (!fSeekEnabled || fLive || duration <= 0) return;
  const QRect plot = Plot();
  const int64_t ms = std::clamp<int64_t>(
      int64_t(X - plot.left()) * duration / std::max(1, plot.width()), 0, duration);
  emit SeekRequested(ms);
}

void WaveformView::mousePressEvent(QMouseEvent* Event) {
  if (Event->button() == Qt::LeftButton) SeekToX(Event->position().toPoint().x());
  QWidget::mousePressEvent(Event);
}

void WaveformView::mouseMoveEvent(QMouseEvent* Event) {
  if (Event->buttons() & Qt::LeftButton) SeekToX(Event->position().toPoint().x());
  QWidget::mouseMoveEvent(Event);
}

void WaveformView::keyPressEvent(QKeyEvent* Event) {
  const int64_t duration = DurationMS();
  if ((Event->key() == Qt::Key_Left || Event->key() == Qt::Key_Right) &&
      Event->modifiers() == Qt::NoModifier && fSeekEnabled && !fLive && duration > 0) {
    const int64_t from = std::max<int64_t>(0, fPositionMs);
    const int64_t step = Event->key() == Qt::Key_Left ? -kKeyStepMs : kKeyStepMs;
    emit SeekRequested(std::clamp<int64_t>(from + step, 0, duration));
    Event->accept();
    return;
  }
  QWidget::keyPressEvent(Event);
}

}  // namespace fonora
