// SPDX-License-Identifier: MIT
// The demo's application services (see DemoApplication.h).
#include "DemoApplication.h"

#include <sys/stat.h>

#include <QApplication>
#include <QMessageBox>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "DatabaseProgress.h"
#include "audio/WaveDevices.h"
#include "db/DBEngine.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"
#include "widgets/FormatChooser.h"
#include "widgets/MainThreadWake.h"

namespace fonora {

// Turns failures and the start-up surroundings into something the person at the window can use.
// While a TDemoApplication lives, the exception hook it sets leads to ShowException, which builds
// a modal box from the message, the plain words for a device failure and the failure note. That
// note is state shared between calls: SetFailureNote stores a callback, and ShowException asks it
// anew for each box. The remaining functions stand alone: they word a device problem, check for a
// display, read the command line, and find the database path, creating its folders.
const char* const kApplicationTitle = "Fonora Demo";

std::string ExceptionMessage(std::exception_ptr E) {
  std::string text = MessageOf(E);
  // The cast matters where char is signed: the last byte of an accented UTF-8 letter would compare
  // as negative and get no full stop. "Disk full" becomes "Disk full.", while "failed!" stays,
  // since "!" is 33 and "." is 46.
  if (static_cast<unsigned char>(text.back()) > '.') text += '.';
  return text;
}

namespace {

// What a device call's failure means to the person at the window; "" for other failures. The
// message itself ("Execute: WaveInAddBuffer() failed!") stays the box's headline.
std::string PlainWordsFor(const std::string& Message) {
  // The message must end in the seven characters "failed!". The size test comes first because for
  // a six-character message size() - 7 wraps round to npos, which is also what rfind answers when
  // it finds nothing, so the two would compare equal.
  const bool device = Message.size() > 8 && Message.rfind("failed!") == Message.size() - 7;
  if (!device) return {};
  if (Message.find("WaveIn") != std::string::npos)
    return "The sound input stopped working or could not be used (was it unplugged?). What was "
           "recorded until then is kept as the new recording: post it, or record again.";
  if (Message.find("WaveOut") != std::string::npos)
    return "The sound output could not be used: check that an output device is connected and "
           "free, then play again. Nothing stored has changed.";
  return {};
}

std::function<std::string()>& FailureNote() {
  static std::function<std::string()> note;
  return note;
}

}  // namespace

// The callback runs later, from ShowException, so whatever it captures must live until the note is
// replaced or removed.
void SetFailureNote(std::function<std::string()> Note) { FailureNote() = std::move(Note); }

void ShowException(std::exception_ptr E) {
  if (!E) return;
  // A server's words come as our headline and their own lines: each shown on its own.
  std::string text;
  for (const std::string& line : MessageLines(ExceptionMessage(E)))
    text += (text.empty() ? "" : "\n") + line;
  // An open modal dialog is preferred to the active window as parent, so that the box lies above
  // that dialog. With neither, the box has no parent.
  QWidget* parent = QApplication::activeModalWidget();
  if (parent == nullptr) parent = QApplication::activeWindow();
  QMessageBox box(QMessageBox::Critical, kApplicationTitle, QString::fromStdString(text),
                  QMessageBox::Ok, parent);
  box.setObjectName("ExceptionBox");
  // An exception_ptr cannot be looked into, so it is thrown again and sorted by type.
  // TDetailedException derives from Exception and must be caught before it, or its handler would
  // never run. An unknown type leaves the informative text empty, and the box still shows.
  try {
    std::rethrow_exception(E);
  } catch (const TDetailedException& e) {
    box.setInformativeText(QString::fromStdString(e.Detail()));
  } catch (const Exception& e) {
    // The plain words, then the system's reason the failure carried from where it happened.
    std::string words = PlainWordsFor(e.Message());
    if (!e.Detail().empty()) words += (words.empty() ? "" : "\n") + ("Reason: " + e.Detail());
    box.setInformativeText(QString::fromStdString(words));
  } catch (const std::exception& e) {
    box.setInformativeText(QString::fromStdString(PlainWordsFor(e.what())));
  } catch (...) {
  }
  // An empty std::function throws when called, hence the test before the call.
  const std::string note = FailureNote() ? FailureNote()() : std::string();
  if (!note.empty()) {
    const QString words = box.informativeText();
    box.setInformativeText(words.isEmpty() ? QString::fromStdString(note)
                                           : words + "\n" + QString::fromStdString(note));
  }
  box.exec();
}

std::string DeviceProblemText(bool Input, int32_t DeviceID) {
  const std::string detail = WaveLastErrorDetail();
  const UINT count = Input ? waveInGetNumDevs() : waveOutGetNumDevs();
  const char* direction = Input ? "input" : "output";
  std::string text;
  // The first case that fits wins. Device numbers start at 0, so with two input devices number 2
  // gives "The sound input device 2 is not available (there are 2)". The test for a negative
  // number stands before the cast, which would turn it into a huge one.
  if (count == 0)
    text = Format("No sound %s device is available", direction);
  else if (DeviceID < 0 || static_cast<UINT>(DeviceID) >= count)
    text = Format("The sound %s device %d is not available (there are %u)", direction,
                  static_cast<int>(DeviceID), static_cast<unsigned>(count));
  else if (!detail.empty())
    text = Format("The sound %s device could not be opened", direction);
  else
    return {};  // no device problem known
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

struct TDemoApplication::TImpl {
  // Members are built top down and destroyed bottom up, so the progress scope ends while the other
  // two still exist.
  MainThreadWake Wake;
  QtFormatChooserScope Chooser;
  DatabaseProgressScope Progress;  // long database steps show a window with Cancel
};

TDemoApplication::TDemoApplication() : fImpl(new TImpl) {
  SetExceptionHook([](std::exception_ptr E) { ShowException(E); });
}

TDemoApplication::~TDemoApplication() {
  // The hook is removed first, so that no exception is led to ShowException while the members are
  // being taken down.
  SetExceptionHook(nullptr);
  delete fImpl;
}

std::optional<std::string> NoPlatformReason(const std::function<const char*(const char*)>& Env) {
  // A variable set to an empty string counts as unset. One that is filled is enough; whether the
  // display answers is not tried.
  auto set = [&](const char* Name) {
    const char* v = Env(Name);
    return v != nullptr && *v != '\0';
  };
  if (set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY")) return std::nullopt;
  return std::string(
      "fonora-demo: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are unset); "
      "set QT_QPA_PLATFORM=offscreen to run without one");
}

const char* const kDemoUsage =
    "usage: fonora-demo [--database FILE|CONNECTION] [--local] [--version]\n"
    "--local: into a PostgreSQL table, keep a take on this workstation until it is posted (by\n"
    "default it lives on the server while it records).\n"
    "PostgreSQL passwords: keep them off the command line (libpq reads PGPASSWORD, ~/.pgpass and\n"
    "PGSERVICE with pg_service.conf); one given in --database is shown as *** in the process list.";

TDemoOptions ParseDemoArguments(int argc, const char* const* argv) {
  TDemoOptions o;
  // Reading stops at the first error and keeps the options read before it. A repeated --database
  // replaces the earlier value.
  for (int i = 1; i < argc && o.Error.empty(); ++i) {
    const std::string arg = argv[i];
    if (arg == "--database") {
      if (i + 1 < argc && argv[i + 1][0] != '\0')
        o.Database = argv[++i];
      else
        o.Error = "--database needs a file name";
    } else if (arg.rfind("--database=", 0) == 0) {
      // The prefix is 11 characters long, so "--database=my.db" leaves "my.db".
      o.Database = arg.substr(11);
      if (o.Database.empty()) o.Error = "--database needs a file name";
    } else if (arg == "--help" || arg == "-h") {
      o.Help = true;
    } else if (arg == "--version") {
      o.Version = true;
    } else if (arg == "--local") {
      o.Local = true;
    } else if (arg.rfind("--", 0) == 0) {
      // This branch has to stay last, because the long options above begin with two dashes as
      // well.
      o.Error = "unknown option " + arg;
    }
  }
  return o;
}

std::string DefaultDatabasePath() {
  std::string base;
  // A relative XDG_DATA_HOME is passed over like an unset one, and HOME decides.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0')
      throw Exception("Cannot find the data directory: neither XDG_DATA_HOME nor HOME is set");
    base = std::string(home) + "/.local/share";
  }
  // Make the base folders as the usual per-user location has them, then ours, private.
  for (size_t slash = base.find('/', 1);; slash = base.find('/', slash + 1)) {
    // The search starts at index 1 to skip the root's slash. "/srv/u/.local/share" gives "/srv",
    // "/srv/u", "/srv/u/.local" and then the whole path, after which the loop ends.
    const std::string part = slash == std::string::npos ? base : base.substr(0, slash);
    // EEXIST is the usual answer for the upper folders. The mode applies only to folders created
    // here; existing ones keep theirs.
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw Exception(Format("Cannot create folder %s: %s", part, SysErrorMessage(errno)));
    if (slash == std::string::npos) break;
  }
  const std::string dir = base + "/fonora";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(Format("Cannot create folder %s: %s", dir, SysErrorMessage(errno)));
  return dir + "/fonora.db";
}

}  // namespace fonora
