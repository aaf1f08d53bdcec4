// SPDX-License-Identifier: MIT
// The progress line of the long-running commands on stderr: drawn only when stderr is a terminal
// and not quiet, and redrawn at most ten times a second.
#pragma once

#include <chrono>
#include <string>

namespace fonora::cli {

// A progress line on stderr, drawn only when stderr is a terminal and not quiet, and redrawn at
// most ten times a second.
class TProgress {
 public:
  explicit TProgress(std::string Label);
  ~TProgress();
  // Fraction in 0..1, or negative when the total is not known (elapsed time is shown then);
  // AudioSeconds of sound handled so far gives the speed in multiples of real time.
  void Update(double Fraction, double AudioSeconds, bool Force = false);
  // Clears the line.
  void Finish();
  double ElapsedSeconds() const;

 private:
  std::string fLabel;
  bool fEnabled;
  bool fShown = false;
  std::chrono::steady_clock::time_point fStart, fLastDraw;
};

}  // namespace fonora::cli
