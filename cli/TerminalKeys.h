// SPDX-License-Identifier: MIT
// Single keys from the terminal while a command runs (rec and db record pause on one): when
// stdin is a terminal, it is switched to unbuffered input without echo for the object's life
// and restored after; otherwise no key ever comes.
#pragma once

namespace fonora::cli {

class TTerminalKeys {
 public:
  TTerminalKeys();
  ~TTerminalKeys();
  TTerminalKeys(const TTerminalKeys&) = delete;
  TTerminalKeys& operator=(const TTerminalKeys&) = delete;
  // Whether keys can come (stdin is a terminal).
  bool Active() const { return fActive; }
  // The next key pressed, without waiting; -1 when none.
  int Poll();

 private:
  bool fActive = false;
  struct Saved;
  Saved* fSaved = nullptr;
};

}  // namespace fonora::cli
