// SPDX-License-Identifier: MIT
// The engine table: which engine serves a database name. The first entry whose test accepts
// the name opens it; SQLite, last, takes every other name as a file (what a connection string
// is: engines/ConnectionStrings.cpp).
#include <iterator>

#include "db/DBEngine.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

struct TEngineEntry {
  const char* Name;
  bool (*Accepts)(const std::string& DatabaseName);
  std::unique_ptr<TDBEngine> (*Open)(const std::string& DatabaseName, const TEngineOptions& O);
  bool (*Exists)(const std::string& DatabaseName);
  std::string (*Display)(const std::string& DatabaseName);
};

const TEngineEntry kEngines[] = {
    {"postgresql", IsPostgreSQLConnectionString, OpenPostgreSQLDatabase,
     [](const std::string&) { return true; },
     [](const std::string& Name) { return MaskPostgreSQLPassword(Name); }},
    {"sqlite", [](const std::string&) { return true; }, OpenSQLiteDatabase,
     [](const std::string& Name) { return FileExists(Name); },
     [](const std::string& Name) { return Name; }},
};

const TEngineEntry& EngineOf(const std::string& DatabaseName) {
  for (const auto& e : kEngines)
    if (e.Accepts(DatabaseName)) return e;
  return *std::prev(std::end(kEngines));
}

}  // namespace

std::string EngineNameOf(const std::string& DatabaseName) { return EngineOf(DatabaseName).Name; }

std::unique_ptr<TDBEngine> OpenDatabase(const std::string& DatabaseName,
                                        const TEngineOptions& Options) {
  return EngineOf(DatabaseName).Open(DatabaseName, Options);
}

bool DatabaseExists(const std::string& DatabaseName) {
  return EngineOf(DatabaseName).Exists(DatabaseName);
}

std::string DisplayDatabaseName(const std::string& DatabaseName) {
  return EngineOf(DatabaseName).Display(DatabaseName);
}

std::vector<std::string> DatabaseFiles(const std::string& DatabaseName) {
  if (EngineNameOf(DatabaseName) != "sqlite") return {};
  return SQLiteDatabaseFiles(DatabaseName);
}

}  // namespace fonora
