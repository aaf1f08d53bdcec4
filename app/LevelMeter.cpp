// The peak level meter (see LevelMeter.h).
#include "LevelMeter.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace fonora {

namespace {

// Turns linear peak levels into bars on a decibel scale with a held peak mark for each channel.
// SetLevels stores the levels, updates the holds and requests a repaint; paintEvent only reads
// that state. SetLevels keeps its lists equally long, so one channel index fits them all. Hold
// time is counted in SetLevels calls, not clock time.
constexpr float kFloorDb = -48.0f;  // the left end of the scale
constexpr int kHoldUpdates = 20;    // about a second at 20 updates a second

// Where a level sits on the scale, 0..1 (logarithmic: decibels of full scale).
float ScalePosition(float Level) {
  // log10 has no finite result for these.
  if (Level <= 0) return 0;
  const float db = 20.0f * std::log10(std::min(Level, 1.0f));
  // Half of full scale is about -6 dB, which gives (-6 + 48) / 48 = 0.875.
  return std::clamp((db - kFloorDb) / -kFloorDb, 0.0f, 1.0f);
}

}  // namespace

TLevelMeter::TLevelMeter(QWidget* Parent) : QWidget(Parent) {
  setObjectName("LevelMeter");
  setToolTip("Peak level per channel");
}

void TLevelMeter::SetLevels(const std::vector<float>& Levels) {
  fLevels = Levels;
  if (Levels.empty()) {
    fHold.clear();
    fHoldTicks.clear();
  } else {
    // A new channel starts with a hold of 0, so its first level replaces it.
    fHold.resize(Levels.size(), 0);
    fHoldTicks.resize(Levels.size(), 0);
    for (size_t i = 0; i < Levels.size(); ++i) {
      if (Levels[i] >= fHold[i]) {
        fHold[i] = Levels[i];
        // The mark survives 19 lower updates and drops on the 20th; after that it follows falling
        // levels at once.
        fHoldTicks[i] = kHoldUpdates;
      } else if (--fHoldTicks[i] <= 0) {
        fHold[i] = Levels[i];
      }
    }
  }
  update();
}

void TLevelMeter::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = rect().adjusted(0, 0, -1, -1);
  // Dark while it shows levels, the colour of an empty field while nothing runs.
  p.fillRect(area, fLevels.empty() ? palette().color(QPalette::Base) : QColor(32, 32, 32));
  p.setPen(palette().color(QPalette::Mid));
  p.drawRect(area);
  const int channels = std::max<int>(1, static_cast<int>(fLevels.size()));
  const QRect inner = area.adjusted(2, 2, -1, -1);
  const int gap = 2;
  const int barHeight = std::max(1, (inner.height() - gap * (channels - 1)) / channels);
  const int width = inner.width();
  // -12 dB lies at (-12 + 48) / 48 = 0.75 of the width, -3 dB at 0.9375.
  const int yellowAt = static_cast<int>(width * ScalePosition(std::pow(10.0f, -12.0f / 20)));
  const int redAt = static_cast<int>(width * ScalePosition(std::pow(10.0f, -3.0f / 20)));
  for (int c = 0; c < static_cast<int>(fLevels.size()); ++c) {
    const int top = inner.top() + c * (barHeight + gap);
    const int len = static_cast<int>(width * ScalePosition(fLevels[size_t(c)]));
    auto segment = [&](int from, int to, QColor color) {
      if (len > from)
        p.fillRect(inner.left() + from, top, std::min(len, to) - from, barHeight, color);
    };
    segment(0, yellowAt, QColor(40, 200, 60));
    segment(yellowAt, redAt, QColor(230, 200, 40));
    segment(redAt, width, QColor(230, 50, 40));
    const int hold = static_cast<int>(width * ScalePosition(fHold[size_t(c)]));
    // The mark ends at the hold position; below 2 it would start left of the bar.
    if (hold > 1) p.fillRect(inner.left() + hold - 2, top, 2, barHeight, QColor(240, 240, 240));
  }
}

}  // namespace fonora
