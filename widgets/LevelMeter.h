// SPDX-License-Identifier: MIT
// A peak level meter: one horizontal bar per channel on a decibel scale (-48 dBFS at the left,
// 0 dBFS at the right, marked every 12 dB and at -6 and -3; a figure that would touch another
// at a large font or a narrow width is left out, its tick stays), green up to -12 dBFS, yellow up
// to -3 dBFS, red above, with a short peak hold, and a clip indicator that lights when a
// channel reaches full scale and stays lit until it is clicked or the meter is reset.
//
// Levels are 0..1 of full scale; the owner feeds them from a timer (about 20 times a second).
// An empty list means nothing sounds (paused or stopped): the bars and holds fall to zero at
// once, the clip indicator keeps showing what happened.
#pragma once

#include <QRect>
#include <QString>
#include <QWidget>
#include <utility>
#include <vector>

namespace fonora {

class LevelMeter : public QWidget {
  Q_OBJECT
  // Whether a peak reached kClipLevel since the last reset (a click on the indicator clears it).
  Q_PROPERTY(bool clipped READ clipped NOTIFY clippedChanged)

 public:
  // The level from which a peak counts as clipped (a 16-bit sample of 32735 or more).
  static constexpr float kClipLevel = 0.999f;
  // The left end of the scale, in dBFS.
  static constexpr float kFloorDb = -48.0f;

  explicit LevelMeter(QWidget* parent = nullptr);

  // One value per channel (0 = silence, 1 = full scale); an empty list drops the bars to zero.
  void setLevels(const std::vector<float>& levels);
  const std::vector<float>& levels() const { return fLevels; }
  bool clipped() const { return fClipped; }
  // Clears the bars, the holds and the clip indicator (a new recording or playback).
  Q_SLOT void reset();

  // Where a level sits on the scale, 0..1 (decibels of full scale, clamped).
  static float scalePosition(float level);

  // The scale's figures as they are drawn, each with its rectangle: none touches another. 0 and
  // -48 always show; the others in the order -12, -24, -36, -6, -3 while there is room.
  std::vector<std::pair<QString, QRect>> scaleLabels() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void clippedChanged(bool clipped);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  QRect ClipBox() const;
  QRect BarArea() const;
  void SetClipped(bool value);

  std::vector<float> fLevels;
  std::vector<float> fHold;     // the highest recent level per channel
  std::vector<int> fHoldTicks;  // updates left before the hold falls back
  bool fClipped = false;
};

}  // namespace fonora
