// Putting a found take back: storing it into the record it was recorded for (a new record when
// that one is gone), or writing it as a finished WAVE file the user named. Both rebuild the
// take's finished file from its sidecar's format and read the take as they copy, and delete the
// take (and its sidecar) only after the copy is safe: the database's commit returned, or the
// new file and its folder were flushed to disk. On any failure the take stays as it was.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "recovery/TakeFinder.h"

namespace fonora {

// Where StoreTake put a take.
struct StoredTake {
  std::string table;
  int64_t key = -1;
  bool newRecord = false;  // the take's record was gone (or never had a key)
};

// Stores Take into its record of the database Database (a file path or connection string),
// which must be the database the take belongs to. A take whose record is gone goes into a new
// record, named "Recovered <start time>" when the table has a Name field. Raises an Exception
// (the take kept) when the take belongs to another database, holds no sound, or the record
// cannot be written.
StoredTake StoreTake(HeldTake& Take, const std::string& Database);

// Writes Take as a finished WAVE file named File, created exclusively (an existing file is
// never replaced) and owner-only, then removes the take. Raises "Cannot create file ..." or the
// write's reason, with nothing left at File and the take kept.
void SaveTakeAs(HeldTake& Take, const std::string& File);

// A start time as takes show it: local time, "YYYY-MM-DD HH:MM:SS".
std::string TakeTimeText(std::time_t T);

}  // namespace fonora
