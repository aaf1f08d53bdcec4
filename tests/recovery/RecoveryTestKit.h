// SPDX-License-Identifier: MIT
// Takes as a killed recording leaves them, for the tests of whatever finds and restores takes
// (the recovery command, the demo's prompt).
#pragma once

#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "db/DBTables.h"
#include "recovery/TakeRecord.h"
#include "recovery/TakeStore.h"

namespace fonora::recovery_test {

// Writes WaveBytes (a whole WAVE file with its data chunk at byte 36) to Take as a recording
// killed before its end leaves it: the RIFF and data sizes still 0, and beside it the sidecar
// naming Database, its table "db", field "Voice" and record Key (none: a new record) at the
// version and with the values that record has now (as a recording of it starting now would
// describe it), owned by a process of
// this host that is gone. Answers Take.
inline std::string LeaveKilledTake(const std::filesystem::path& Take, std::string WaveBytes,
                                   const std::string& Database, std::optional<int64_t> Key) {
  WaveBytes.replace(4, 4, 4, '\0');   // the RIFF size
  WaveBytes.replace(40, 4, 4, '\0');  // the data size
  std::filesystem::create_directories(Take.parent_path());
  std::ofstream(Take, std::ios::binary) << WaveBytes;
  TakeRecord r;
  r.take = Take.filename().string();
  r.database = DatabaseIdentity(Database);
  r.table = "db";
  r.field = "Voice";
  r.key = Key;
  if (Key && DatabaseExists(Database)) {
    TTable table;
    table.SetDatabaseName(Database);
    table.SetTableName("db");
    table.Open();
    if (table.Locate(*Key)) {
      const TakeRecord described = DescribeTake(table, "Voice");
      r.version = described.version;
      r.values = described.values;
    }
  }
  r.format.assign(WaveBytes.begin() + 20, WaveBytes.begin() + 36);
  r.started = std::time(nullptr);
  r.pid = 99999;
  r.host = HostName();
  ::close(CreateSidecar(Take.string() + ".take", r));
  return Take.string();
}

}  // namespace fonora::recovery_test
