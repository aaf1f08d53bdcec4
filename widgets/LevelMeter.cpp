// SPDX-License-Identifier: MIT
// The peak level meter (see LevelMeter.h).
#include "widgets/LevelMeter.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace fonora {

namespace {

// Counted in calls of setLevels, not in time, so a different update rate changes how long a peak
// stays.
constexpr int kHoldUpdates = 20;  // about a second at 20 updates a second
constexpr int kBarsHeight = 14;   // both bars and the gap between them
const float kMarks[] = {-48, -36, -24, -12, -6, -3, 0};

// The inverse of the logarithm in scalePosition: -20 dB gives 0.1 and -6 dB about 0.5.
float LevelOfDb(float db) { return std::pow(10.0f, db / 20.0f); }

}  // namespace

LevelMeter::LevelMeter(QWidget* parent) : QWidget(parent) {
  setObjectName("LevelMeter");
  setToolTip(
      "Peak level per channel in dBFS; the box at the right lights when the sound "
      "clips (click it to clear)");
  setAccessibleName("Level meter");
  setAccessibleDescription("Peak level of each channel; shows when the sound clips");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Maps a linear level to a fraction of the bar's width, linear in decibels. kFloorDb must be
// negative: a level at the floor gives 0, half its decibels 0.5, and full scale 1.
float LevelMeter::scalePosition(float level) {
  // Written as a negation so that NaN is caught along with zero and negative levels, before the
  // logarithm.
  if (!(level > 0)) return 0;
  const float db = 20.0f * std::log10(std::min(level, 1.0f));
  return std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
}

QSize LevelMeter::sizeHint() const { return {330, minimumSizeHint().height()}; }

QSize LevelMeter::minimumSizeHint() const {
  // The bars with their frame, the ticks and the figures under them.
  return {120, kBarsHeight + 6 + fontMetrics().height()};
}

std::vector<std::pair<QString, QRect>> LevelMeter::scaleLabels() const {
  // The same rectangle as inner in paintEvent; the two must stay equal or the figures drift away
  // from their ticks.
  const QRect inner = BarArea().adjusted(0, 0, -1, -1).adjusted(2, 2, -1, -1);
  // The bar area covers rows 0 to 15 and the ticks rows 15 to 17, so the text begins at row 18.
  const int textTop = BarArea().bottom() + 3;  // under the ticks
  const QFontMetrics fm = fontMetrics();
  std::vector<std::pair<QString, QRect>> shown;
  // The order is the priority, not the position: both ends come first, and a narrow meter drops
  // the later figures where they would collide.
  for (float db : {0.0f, -48.0f, -12.0f, -24.0f, -36.0f, -6.0f, -3.0f}) {
    const int x = inner.left() + static_cast<int>(inner.width() * scalePosition(LevelOfDb(db)));
    const QString label = QString::number(static_cast<int>(db));
    const int w = fm.horizontalAdvance(label);
    const QRect r(x - w / 2 - 1, textTop, w + 2, fm.height());
    // A figure keeps a space's width from its neighbours.
    const QRect room =
        r.adjusted(-fm.horizontalAdvance(' ') / 2, 0, fm.horizontalAdvance(' ') / 2, 0);
    bool free = true;
    for (const auto& s : shown) free = free && !s.second.intersects(room);
    if (free) shown.emplace_back(label, r);
  }
  return shown;
}

// An empty list means no sound is running and drops the held peaks, but leaves the clip light as
// it is.
void LevelMeter::setLevels(const std::vector<float>& levels) {
  fLevels = levels;
  if (levels.empty()) {
    fHold.clear();
    fHoldTicks.clear();
  } else {
    // Existing channels keep their peaks; new ones start at 0, so their first level takes over.
    fHold.resize(levels.size(), 0);
    fHoldTicks.resize(levels.size(), 0);
    for (size_t i = 0; i < levels.size(); ++i) {
      if (levels[i] >= fHold[i]) {
        fHold[i] = levels[i];
        fHoldTicks[i] = kHoldUpdates;
      } else if (--fHoldTicks[i] <= 0) {
        fHold[i] = levels[i];
      }
      // Only ever switches the light on; it stays lit after the level falls until a click or reset
      // clears it.
      if (levels[i] >= kClipLevel) SetClipped(true);
    }
  }
  update();
}

void LevelMeter::reset() {
  // Does not touch the clip light, hence the separate call below.
  setLevels({});
  SetClipped(false);
}

void LevelMeter::SetClipped(bool value) {
  // Repeated clipping updates stop here, so the signal reports real changes only.
  if (fClipped == value) return;
  fClipped = value;
  setAccessibleDescription(value ? "Peak level of each channel; the sound clipped"
                                 : "Peak level of each channel; shows when the sound clips");
  update();
  emit clippedChanged(value);
}

QRect LevelMeter::ClipBox() const {
  const int side = kBarsHeight + 2;
  return {width() - side, 0, side, side};
}

QRect LevelMeter::BarArea() const {
  // The scale's labels hang half a label past the bar ends: room for them on both sides.
  const int pad = fontMetrics().horizontalAdvance("-48") / 2;
  // At a width of 330 the clip box starts at 314; with a pad of 9 the bars get 314 - 4 - 18 = 292
  // pixels. The minimum of 1 keeps the width positive in a very narrow widget.
  return {pad, 0, std::max(1, ClipBox().left() - 4 - 2 * pad), kBarsHeight + 2};
}

void LevelMeter::mousePressEvent(QMouseEvent* event) {
  // Clears the light only for now: the next level at kClipLevel or above lights it again.
  if (ClipBox().contains(event->position().toPoint())) SetClipped(false);
  QWidget::mousePressEvent(event);
}

void LevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // One pixel less each way, because drawRect with a thin pen draws its right and bottom edges one
  // pixel outside the rectangle.
  const QRect area = BarArea().adjusted(0, 0, -1, -1);
  const bool running = !fLevels.empty();
  p.fillRect(area, running ? QColor(32, 32, 32) : palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(area);
  const QRect inner = area.adjusted(2, 2, -1, -1);
  const int width = inner.width();
  auto xOf = [&](float level) { return static_cast<int>(width * scalePosition(level)); };

  // At least 1, so the division below also works with no levels.
  const int channels = std::max<int>(1, static_cast<int>(fLevels.size()));
  const int gap = 2;
  // The inner height is 12: one channel gets 12 pixels, two get (12 - 2) / 2 = 5 each.
  const int barHeight = std::max(1, (inner.height() - gap * (channels - 1)) / channels);
  const int yellowAt = xOf(LevelOfDb(-12)), redAt = xOf(LevelOfDb(-3));
  for (int c = 0; c < static_cast<int>(fLevels.size()); ++c) {
    const int top = inner.top() + c * (barHeight + gap);
    const int len = xOf(fLevels[size_t(c)]);
    // Paints the part of the bar that lies between two thresholds. With yellow from 200, red from
    // 250 and a length of 220, green fills 0 to 200, yellow 200 to 220, and red is skipped.
    auto segment = [&](int from, int to, QColor color) {
      if (len > from)
        p.fillRect(inner.left() + from, top, std::min(len, to) - from, barHeight, color);
    };
    segment(0, yellowAt, QColor(40, 200, 60));
    segment(yellowAt, redAt, QColor(230, 200, 40));
    segment(redAt, width, QColor(230, 50, 40));
    const int hold = xOf(fHold[size_t(c)]);
    // The mark is two pixels wide and ends at the held position, so at 0 or 1 it would start left
    // of the bar.
    if (hold > 1) p.fillRect(inner.left() + hold - 2, top, 2, barHeight, QColor(240, 240, 240));
  }

  // The scale: a tick under every mark, and the figures that have room.
  p.setPen(palette().color(QPalette::WindowText));
  const int tickTop = area.bottom() + 1;
  for (float db : kMarks) {
    const int x = inner.left() + xOf(LevelOfDb(db));
    p.drawLine(x, tickTop, x, tickTop + 2);
  }
  // Drawn before the font changes below, because scaleLabels measured its rectangles with the
  // widget's own font.
  for (const auto& [label, rect] : scaleLabels()) p.drawText(rect, Qt::AlignCenter, label);

  // The clip indicator.
  const QRect clip = ClipBox().adjusted(0, 0, -1, -1);
  p.fillRect(clip, fClipped ? QColor(230, 30, 30) : palette().color(QPalette::Base));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(clip);
  p.setPen(fClipped ? Qt::white : palette().color(QPalette::Mid));
  QFont f = p.font();
  // The box is 15 pixels high here, which gives a letter of 7.
  f.setPixelSize(std::max(6, clip.height() / 2));
  f.setBold(true);
  p.setFont(f);
  p.drawText(clip, Qt::AlignCenter, "C");
}

}  // namespace fonora
