// SPDX-License-Identifier: MIT
// The versions of the database client libraries the engines run with, for a program's
// version report.
#pragma once

#include <string>

#include "platform/Export.h"

namespace fonora {

// "SQLite 3.40.1": the SQLite library loaded at run time.
FONORA_API std::string SqliteVersion();
// "libpq 15.18": the PostgreSQL client library loaded at run time.
FONORA_API std::string LibpqVersion();

}  // namespace fonora
