// A peak level meter: one horizontal bar per channel, green up to -12 dBFS, yellow up to
// -3 dBFS, red above, with a short peak hold. Levels are 0..1 of full scale; the owner feeds
// them from a timer (about 20 times a second) and clears them when nothing runs.
#pragma once

#include <QWidget>
#include <vector>

namespace fonora {

class TLevelMeter : public QWidget {
  Q_OBJECT

 public:
  explicit TLevelMeter(QWidget* Parent = nullptr);

  // One value per channel (0 = silence, 1 = full scale); an empty list clears the meter.
  void SetLevels(const std::vector<float>& Levels);
  const std::vector<float>& Levels() const { return fLevels; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  std::vector<float> fLevels;
  std::vector<float> fHold;     // the highest recent level per channel
  std::vector<int> fHoldTicks;  // updates left before the hold falls back
};

}  // namespace fonora
