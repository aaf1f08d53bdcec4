// SPDX-License-Identifier: MIT
// The waveform strip (see WaveformView.h).
#include "widgets/WaveformView.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>

#include "db/DataSet.h"

namespace fonora {

WaveformView::WaveformView(QWidget* parent) : QWidget(parent) {
  setObjectName("WaveformView");
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setAccessibleName("Waveform");
  Describe();
  UpdateCursor();
}

// Does not wait for the worker: that owns its bytes and shares the flag, so both outlive the view.
// A result already queued finds the QPointer null.
WaveformView::~WaveformView() {
  if (fCancel) fCancel->store(true);
}

QSize WaveformView::sizeHint() const { return {330, minimumSizeHint().height()}; }

QSize WaveformView::minimumSizeHint() const { return {120, 36}; }

// Gives 0 while nothing is shown, which the seek, click and cursor code treats as having no time
// axis.
int64_t WaveformView::durationMs() const {
  if (fLive) return fLiveMs;
  return fOverview ? fOverview->durationMs : 0;
}

void WaveformView::showField(TField* field) {
  if (field == nullptr || !field->IsBlob() || field->DataSet() == nullptr) return clear();
  // The blob stream need only live through this call, since showWave copies the bytes before the
  // worker starts.
  std::unique_ptr<TStream> blob = field->DataSet()->CreateBlobStream(field, bmRead);
  showWave(blob.get());
}

void WaveformView::showWave(TStream* wave) {
  if (wave == nullptr || wave->Size() == 0) return clear();
  const uint64_t fingerprint = waveFingerprint(wave);
  if (auto cached = findCachedOverview(fingerprint)) return showOverview(cached);
  std::vector<uint8_t> bytes(size_t(wave->Size()));
  // Taking the fingerprint moved the stream, so it has to be rewound before the full read.
  wave->Seek(0, soFromBeginning);
  wave->ReadBuffer(bytes.data(), int32_t(bytes.size()));
  // Both branches advance fGeneration and cancel the running computation before StartComputing
  // records the generation. The live branch does it by hand because showOverview would clear the
  // live peaks.
  if (fLive) {
    // The live take stays drawn until its decoded overview replaces it.
    ++fGeneration;
    if (fCancel) fCancel->store(true);
  } else {
    showOverview(nullptr);
  }
  StartComputing(std::move(bytes), fingerprint);
}

void WaveformView::StartComputing(std::vector<uint8_t> bytes, uint64_t fingerprint) {
  fComputing = true;
  // A new flag for each computation: resetting the old one could revive a worker that was just
  // cancelled.
  fCancel = std::make_shared<std::atomic<bool>>(false);
  const uint64_t generation = fGeneration;
  QPointer<WaveformView> self(this);
  QThreadPool::globalInstance()->start(
      [self, generation, cancel = fCancel, bytes = std::move(bytes), fingerprint] {
        auto overview = std::make_shared<const WaveformOverview>(
            computeWaveformOverview(bytes, kBuckets, cancel.get()));
        // A cancelled result may be partial and must not reach the cache.
        if (cancel->load()) return;
        // Stored before the result is posted, so it can be reused even if the view has gone or
        // moved on by then.
        storeCachedOverview(fingerprint, overview);
        // The call is queued on the application object, not on the view, which may be destroyed
        // meanwhile; self is tested only in the application's thread, where widgets live.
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

void WaveformView::Finished(uint64_t generation, std::shared_ptr<const WaveformOverview> overview) {
  // The cancel flag alone is not enough: a source can change after the worker's last test of it,
  // while the result waits in the event queue.
  if (generation != fGeneration) return;
  fComputing = false;
  fLive = false;
  fLivePeaks.clear();
  fOverview = std::move(overview);
  Describe();
  UpdateCursor();
  update();
  // Emitted last, so that slots see the new overview and duration. An overview found in the cache
  // is shown without this signal.
  emit overviewReady();
}

// The common reset for a change of source: it invalidates late results, cancels the worker and
// ends a live take. The play position and the seek setting stay as they are.
void WaveformView::showOverview(std::shared_ptr<const WaveformOverview> overview) {
  ++fGeneration;
  if (fCancel) fCancel->store(true);
  fCancel.reset();
  fComputing = false;
  fLive = false;
  fLivePeaks.clear();
  fOverview = std::move(overview);
  Describe();
  UpdateCursor();
  update();
}

void WaveformView::beginLive() {
  // Must come first, because it clears fLive and the old peaks. The description and cursor are
  // then refreshed again for the live state.
  showOverview(nullptr);
  fLive = true;
  fLiveMs = 0;
  Describe();
  UpdateCursor();
}

void WaveformView::appendLive(float peak, int64_t positionMs) {
  if (!fLive) return;
  fLivePeaks.push_back(std::clamp(peak, 0.0f, 1.0f));
  // The length of the take never shrinks, even if a reported position falls behind an earlier one.
  fLiveMs = std::max(fLiveMs, positionMs);
  update();
}

void WaveformView::setPositionMs(int64_t ms) {
  if (ms == fPositionMs) return;
  fPositionMs = ms;
  update();
}

void WaveformView::setSeekEnabled(bool value) {
  fSeekEnabled = value;
  UpdateCursor();
}

bool WaveformView::ClickPlays() const {
  return !fSeekEnabled && !fLive && fOverview && fOverview->playable && durationMs() > 0 &&
         isSignalConnected(QMetaMethod::fromSignal(&WaveformView::playRequested));
}

// Has to run after each change to what ClickPlays tests: the seek setting, the live state, the
// overview and the connections.
void WaveformView::UpdateCursor() {
  setCursor(fSeekEnabled || ClickPlays() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  const bool plays = isSignalConnected(QMetaMethod::fromSignal(&WaveformView::playRequested));
  setToolTip(plays ? "Waveform of the recording; click to play from there, or, while playing or "
                     "paused, click or drag to seek and Left/Right move 5 seconds"
                   : "Waveform of the recording; click or drag to seek while playing or paused, "
                     "Left/Right move 5 seconds");
}

void WaveformView::connectNotify(const QMetaMethod& signal) {
  QWidget::connectNotify(signal);
  // The first connection to playRequested usually comes after construction, when the cursor and
  // tool tip were already set.
  if (signal == QMetaMethod::fromSignal(&WaveformView::playRequested)) UpdateCursor();
}

void WaveformView::Describe() {
  QString text;
  // Computing is tested before live, since both are true while the overview of a finished take is
  // being decoded.
  if (fComputing)
    text = "Computing the waveform";
  else if (fLive)
    text = "Recording in progress";
  else if (!fOverview)
    text = "No recording";
  else if (!fOverview->playable)
    text = QString::fromStdString(fOverview->problem);
  else
    text = QString("Recording of %1 seconds").arg(fOverview->durationMs / 1000.0, 0, 'f', 1);
  setAccessibleDescription(text);
}

QRect WaveformView::Plot() const { return rect().adjusted(1, 1, -1, -1); }

void WaveformView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // A one-pixel outline is drawn on the right and bottom edges of the rectangle, so it is shrunk
  // by one to stay inside the widget.
  const QRect area = rect().adjusted(0, 0, -1, -1);
  p.fillRect(area, palette().color(QPalette::Base));
  p.setPen(hasFocus() ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid));
  p.drawRect(area);
  const QRect plot = Plot();
  const int mid = plot.center().y();
  // At a height of 36 the plot is 34 high, mid is 17 and half is 16, so a full-scale bar runs from
  // 1 to 33.
  const int half = std::max(1, plot.height() / 2 - 1);

  const std::vector<float>* peaks = nullptr;
  if (fLive)
    peaks = &fLivePeaks;
  else if (fOverview && fOverview->playable)
    peaks = &fOverview->peaks;

  // A live take that has no peaks yet leaves the strip blank, unless a computation is running.
  if (peaks == nullptr || peaks->empty()) {
    QString text;
    if (fComputing)
      text = "Computing waveform\u2026";
    else if (fOverview && !fOverview->playable)
      text = QString::fromStdString(fOverview->problem);
    else if (!fLive)
      text = "No recording";
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(plot, Qt::AlignCenter, text);
    return;
  }

  // Each column draws the loudest stretch that falls into it and, inside it darker, the mean
  // root mean square of its stretches: over a long recording nearly every column holds some
  // loud sound, while how loud it runs still tells speech from pauses. A live take (peaks only)
  // fills the strip from the left at a scale of a minute to the strip, then scrolls: the last
  // minute shows.
  const int width = plot.width();
  const size_t count = peaks->size();
  size_t span = count, first = 0;
  if (fLive) {
    // 20 peaks a second for 60 seconds is 1200; with 1300 peaks, first becomes 100 and the oldest
    // five seconds fall off the left.
    span = size_t(kLivePeaksPerSecond) * kLiveWindowSeconds;
    if (count > span) first = count - span;
  }
  // Used only when there is one value per peak, since both vectors are read with the same indices.
  const std::vector<float>* levels =
      !fLive && fOverview && fOverview->rms.size() == count ? &fOverview->rms : nullptr;
  const QColor peakColor = fLive    ? QColor(200, 40, 40)
                           : levels ? QColor(150, 190, 235)
                                    : QColor(30, 110, 200);
  const QColor levelColor(30, 110, 200);
  for (int x = 0; x < width; ++x) {
    // Neighbouring columns share a bound, so no stretch is skipped: with 1024 stretches over 328
    // columns, column 0 takes 0 to 2 and column 1 takes 3 to 5.
    const size_t from = first + size_t(x) * span / size_t(width);
    size_t to = first + size_t(x + 1) * span / size_t(width);
    // Ends a live take shorter than the window: 600 peaks of 1200 fill 164 of 328 columns.
    if (from >= count) break;
    // With fewer stretches than columns the range could be empty; each column then repeats one
    // stretch, which also keeps the mean below from dividing by zero.
    to = std::min(std::max(to, from + 1), count);
    float peak = 0;
    for (size_t i = from; i < to; ++i) peak = std::max(peak, (*peaks)[i]);
    const int h = std::max(0, int(peak * half));
    p.setPen(peakColor);
    p.drawLine(plot.left() + x, mid - h, plot.left() + x, mid + h);
    // Drawn over the peak bar. For a computed overview the mean of the levels cannot exceed the
    // highest peak, so this bar stays inside the other.
    if (levels) {
      float sum = 0;
      for (size_t i = from; i < to; ++i) sum += (*levels)[i];
      const int l = std::max(0, int(sum / float(to - from) * half));
      p.setPen(levelColor);
      p.drawLine(plot.left() + x, mid - l, plot.left() + x, mid + l);
    }
  }
  p.setPen(palette().color(QPalette::Mid));
  p.drawLine(plot.left(), mid, plot.right(), mid);
  // first is above 0 only once a live take has outgrown the window; the label gets its own
  // background to stay readable over the bars.
  if (first > 0) {
    QFont small = p.font();
    small.setPixelSize(std::max(8, plot.height() / 4));
    p.setFont(small);
    const QString label = "last minute";
    const QRect box(plot.left() + 2, plot.top() + 1, p.fontMetrics().horizontalAdvance(label) + 4,
                    p.fontMetrics().height());
    p.fillRect(box, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::PlaceholderText));
    p.drawText(box, Qt::AlignCenter, label);
  }

  const int64_t duration = durationMs();
  if (!fLive && fPositionMs >= 0 && duration > 0) {
    // A position beyond the stored duration is held at the right end. Halfway through, 30000 of
    // 60000 ms over 328 columns gives an offset of 164.
    const int x = plot.left() + int(std::min<int64_t>(fPositionMs, duration) * width / duration);
    p.setPen(QPen(QColor(230, 120, 0), 2));
    p.drawLine(x, plot.top(), x, plot.bottom());
  }
}

// The inverse of the cursor drawing: with a 328-pixel plot and 60000 ms, x = 165 gives 30000. A
// drag can leave the widget, hence the clamp to the recording.
int64_t WaveformView::MsAtX(int x) const {
  const int64_t duration = durationMs();
  const QRect plot = Plot();
  return std::clamp<int64_t>(int64_t(x - plot.left()) * duration / std::max(1, plot.width()), 0,
                             duration);
}

void WaveformView::SeekToX(int x) {
  if (!fSeekEnabled || fLive || durationMs() <= 0) return;
  emit seekRequested(MsAtX(x));
}

void WaveformView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    const int x = event->position().toPoint().x();
    // ClickPlays needs seeking off and SeekToX needs it on, so a click emits at most one of the
    // two signals.
    if (ClickPlays())
      emit playRequested(MsAtX(x));
    else
      SeekToX(x);
  }
  QWidget::mousePressEvent(event);
}

void WaveformView::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) SeekToX(event->position().toPoint().x());
  QWidget::mouseMoveEvent(event);
}

void WaveformView::keyPressEvent(QKeyEvent* event) {
  const int64_t duration = durationMs();
  if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) &&
      event->modifiers() == Qt::NoModifier && fSeekEnabled && !fLive && duration > 0) {
    // A hidden cursor (-1) counts as the start. From 3000 ms, Left gives 0 and not -2000, and
    // Right stops at the duration.
    const int64_t from = std::max<int64_t>(0, fPositionMs);
    const int64_t step = event->key() == Qt::Key_Left ? -kKeyStepMs : kKeyStepMs;
    emit seekRequested(std::clamp<int64_t>(from + step, 0, duration));
    event->accept();
    return;
  }
  // Arrow keys that cannot seek go to the base class like other keys, so that a parent may handle
  // them.
  QWidget::keyPressEvent(event);
}

}  // namespace fonora
