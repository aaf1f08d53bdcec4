// SPDX-License-Identifier: MIT
// What the desktop platform's application object does for the demo beyond Qt's own: the
// main thread's call queue woken from Qt's event loop, exceptions shown in a message box,
// the Qt format-choice dialog, and the checks and paths of start-up.
//
// Threads: everything here runs on the main thread.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "widgets/Guarded.h"

class QWidget;

namespace fonora {

// The title of the application's windows and message boxes.
extern const char* const kApplicationTitle;

// The message the application shows for E: its text, with a full stop added when the last
// character sorts after "." (a letter or digit gets one; "!" and "." stay as they are). An
// exception without a message shows the library's generic text (MessageOf).
std::string ExceptionMessage(std::exception_ptr E);

// A failure whose message is fixed (the form's own words) and whose cause, in words, goes into
// the message box's informative text.
class TDetailedException : public Exception {
 public:
  TDetailedException(const std::string& Message, std::string Detail)
      : Exception(Message), fDetail(std::move(Detail)) {}
  const std::string& Detail() const { return fDetail; }

 private:
  std::string fDetail;
};

// Why the sound device of a direction cannot be used, in words, with the device layer's own
// detail in parentheses: "No sound input device is available (...)".
std::string DeviceProblemText(bool Input, int32_t DeviceID);

// Shows E in a modal message box over the active window, as the application's default
// exception handling does (a TDetailedException's detail as its informative text; for another
// Exception, what a device failure means in plain words and the reason it carried), with the
// failure note's line after them.
void ShowException(std::exception_ptr E);
// The line every failure box ends with while Note answers one (the main form says there that a
// new recording is kept and how to get it stored); "" adds nothing, nullptr removes it.
void SetFailureNote(std::function<std::string()> Note);

// Makes the main thread's call queue run from Qt's event loop (the widgets' MainThreadWake),
// routes unhandled exceptions of the main thread to ShowException and installs the Qt format
// chooser. One instance, created after the QApplication and destroyed before it.
class TDemoApplication {
 public:
  TDemoApplication();
  ~TDemoApplication();
  TDemoApplication(const TDemoApplication&) = delete;
  TDemoApplication& operator=(const TDemoApplication&) = delete;

 private:
  struct TImpl;
  TImpl* fImpl;
};

// Why no Qt platform can be opened (no display and no platform chosen), or nothing when one
// can. Env looks up an environment variable (nullptr when unset).
std::optional<std::string> NoPlatformReason(const std::function<const char*(const char*)>& Env);

// The command line: fonora-demo [--database FILE] [--version]. Options with one dash are Qt's and
// are left to it.
struct TDemoOptions {
  std::string Database;  // empty: DefaultDatabasePath()
  bool Help = false;
  bool Version = false;  // print the versions of the demo and its libraries
  // --local: a take into a PostgreSQL table stays on this workstation until the post, instead of
  // living on the server while it records (TVxFonora::SetServerTake).
  bool Local = false;
  std::string Error;  // why the command line is refused, empty when it is not
};
TDemoOptions ParseDemoArguments(int argc, const char* const* argv);
extern const char* const kDemoUsage;

// The demo's database file: ${XDG_DATA_HOME:-$HOME/.local/share}/fonora/fonora.db. The
// folder is created (private to the user) when missing; raises when it cannot be.
std::string DefaultDatabasePath();

}  // namespace fonora
