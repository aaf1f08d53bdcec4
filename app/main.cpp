// SPDX-License-Identifier: MIT
// The demo's start-up: the event-delivery thread, the format-editor and class registrations,
// the application object, the main form (which opens the table) and the About form, shown
// modally over the main form once it is on the screen; then the event loop. The delivery
// thread ends after the loop, when everything that could post to it is gone.
//
//   fonora-demo [--database FILE] [--local] [--help] [--version]
//
// --version prints the versions of the demo, of the libraries it runs with and of Qt.
//
// Without a display (no DISPLAY, no WAYLAND_DISPLAY and no QT_QPA_PLATFORM) it says so in one
// line and exits with status 1.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "AboutFrmUnit.h"
#include "DBForm.h"
#include "DemoApplication.h"
#include "component/Fonora.h"
#include "component/FormClasses.h"
#include "component/Versions.h"
#include "component/WaveFormatEditor.h"
#include "db/DBEngine.h"
#include "platform/rtl/ProcessArguments.h"
#include "threads/TVxVCLSyncThread.h"

int main(int argc, char** argv) {
  using namespace fonora;
  // Over a file-size limit a write fails with EFBIG and the recording keeps what it took.
  std::signal(SIGXFSZ, SIG_IGN);
  const TDemoOptions options = ParseDemoArguments(argc, argv);
  MaskArguments(argc, argv, DisplayDatabaseName);  // after the options took their copies
  if (!options.Error.empty()) {
    std::fprintf(stderr, "fonora-demo: %s\n%s\n", options.Error.c_str(), kDemoUsage);
    return 2;
  }
  if (options.Help) {
    std::printf("%s\n", kDemoUsage);
    return 0;
  }
  if (options.Version) {
    std::printf("%s", VersionReport("fonora-demo", {std::string("Qt ") + qVersion()}).c_str());
    return 0;
  }
  if (auto why = NoPlatformReason([](const char* N) { return std::getenv(N); })) {
    std::fprintf(stderr, "%s\n", why->c_str());
    return 1;
  }
  std::string database = options.Database;

  TVxSyncThreadScope delivery;
  InitializeWaveFormatProperties();
  RegisterFormClasses();

  QApplication app(argc, argv);
  QApplication::setApplicationName(kApplicationTitle);
  TDemoApplication services;
  try {
    if (database.empty()) database = DefaultDatabasePath();
    TMainFrm mainFrm(database);
    // A take into a PostgreSQL table lives on the server while it records (SQLite ignores it).
    mainFrm.Fonora()->SetServerTake(!options.Local);
    TAboutFrm aboutFrm(&mainFrm);
    mainFrm.SetAboutFrm(&aboutFrm);
    mainFrm.show();
    return QApplication::exec();
  } catch (...) {
    // A database that cannot be opened or made, a broken form file: said, then ended.
    const std::string text = ExceptionMessage(std::current_exception());
    std::fprintf(stderr, "fonora-demo: %s\n", text.c_str());
    ShowException(std::current_exception());
    return 1;
  }
}
