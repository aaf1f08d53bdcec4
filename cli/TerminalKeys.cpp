// SPDX-License-Identifier: MIT
// Terminal keys through termios: no canonical mode, no echo, reads that never wait.
#include "TerminalKeys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace fonora::cli {

struct TTerminalKeys::Saved {
  termios mode;
};

TTerminalKeys::TTerminalKeys() {
  if (isatty(STDIN_FILENO) != 1) return;
  termios mode;
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  fSaved = new Saved{mode};
  mode.c_lflag &= ~tcflag_t(ICANON | ECHO);
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 0;
  fActive = tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0;
}

TTerminalKeys::~TTerminalKeys() {
  if (fSaved) tcsetattr(STDIN_FILENO, TCSANOW, &fSaved->mode);
  delete fSaved;
}

int TTerminalKeys::Poll() {
  if (!fActive) return -1;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (poll(&p, 1, 0) != 1) return -1;
  unsigned char c = 0;
  return read(STDIN_FILENO, &c, 1) == 1 ? c : -1;
}

}  // namespace fonora::cli
