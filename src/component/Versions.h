// SPDX-License-Identifier: MIT
// The version report of a program built on the library: its own version, the library's, and
// the versions of the libraries it runs with (FFmpeg, SQLite, libpq, PortAudio), one a line,
// as `fonora --version` and `fonora-demo --version` print it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace fonora {

// The third-party libraries the library runs with, each as {name, version text}, e.g.
// {"SQLite", "SQLite 3.40.1"}; in a fixed order: FFmpeg, SQLite, libpq, PortAudio.
FONORA_API std::vector<std::pair<std::string, std::string>> RuntimeLibraryVersions();

// "PROGRAM VERSION\n" (the library's version), then "  " and one runtime library a line.
// Extra lines (such as a GUI toolkit's version) follow the libraries.
FONORA_API std::string VersionReport(const std::string& Program,
                                     const std::vector<std::string>& ExtraLines = {});

}  // namespace fonora
