// SPDX-License-Identifier: MIT
// The engines' client library versions (see db/EngineVersions.h), asked of the libraries
// themselves rather than of the headers we were compiled against.
#include "db/EngineVersions.h"

#include <sqlite3.h>

#include "db/engines/PostgreSQLLibrary.h"

namespace fonora {

std::string SqliteVersion() { return std::string("SQLite ") + sqlite3_libversion(); }

std::string LibpqVersion() {
  // MAJOR * 10000 + MINOR since PostgreSQL 10.
  const int v = PQlibVersion();
  return "libpq " + std::to_string(v / 10000) + "." + std::to_string(v % 10000);
}

}  // namespace fonora
