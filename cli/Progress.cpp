// SPDX-License-Identifier: MIT
// The progress line: a bar when the total is known, the time handled when not, and the speed in
// multiples of real time.
#include "Progress.h"

#include <unistd.h>

#include <iostream>

#include "Messages.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

// Draws a status line on stderr that overwrites itself. The constructor decides once whether to
// draw, so a later change of quiet mode does not affect an existing object. Update repaints the
// line, and Finish, which the destructor also runs, wipes it so that the next message starts on an
// empty row.
TProgress::TProgress(std::string Label)
    : fLabel(std::move(Label)),
      fEnabled(!Quiet() && isatty(STDERR_FILENO) == 1),
      fStart(std::chrono::steady_clock::now()),
      fLastDraw(fStart) {}

TProgress::~TProgress() { Finish(); }

double TProgress::ElapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - fStart).count();
}

void TProgress::Update(double Fraction, double AudioSeconds, bool Force) {
  if (!fEnabled) return;
  const auto now = std::chrono::steady_clock::now();
  // fShown is false before the first draw and after Finish, so such a call draws without waiting.
  if (!Force && fShown && now - fLastDraw < std::chrono::milliseconds(100)) return;
  fLastDraw = now;
  const double elapsed = ElapsedSeconds();
  std::string line = fLabel + " ";
  if (Fraction >= 0) {
    if (Fraction > 1) Fraction = 1;
    constexpr int kWidth = 30;
    // Both casts round down: 0.999 fills 29 of the 30 cells and shows 99%.
    const int filled = static_cast<int>(Fraction * kWidth);
    line.append("[").append(filled, '=').append(kWidth - filled, ' ').append("] ");
    line += Format("%3d%%", static_cast<int>(Fraction * 100));
  } else {
    line += SecondsText(AudioSeconds);
  }
  if (elapsed > 0.05 && AudioSeconds > 0)
    line += Format("  %.1fx real time", AudioSeconds / elapsed);
  std::cerr << "\r" << line << "\033[K" << std::flush;
  fShown = true;
}

void TProgress::Finish() {
  if (fEnabled && fShown) std::cerr << "\r\033[K" << std::flush;
  fShown = false;
}
}  // namespace fonora::cli
