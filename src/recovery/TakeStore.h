// SPDX-License-Identifier: MIT
// Putting a found take back: storing it into the record it was recorded for, or writing it as a
// finished WAVE file the user named. Both rebuild the take's finished file from its sidecar's
// format and read the take as they copy, and delete the take (and its sidecar) only after the
// copy is safe: the database's commit returned, or the new file and its folder were flushed to
// disk. On any failure the take stays as it was.
//
// The rules for storing, shared by every caller (the recover command, the demo's prompt):
// - a take goes into its record only while that record is still the record, at the version,
//   it was when the take began (the check a post makes against another user's change, made
//   under the database's write lock); a record changed, deleted (its key perhaps reused) or of
//   unknown version since gets nothing, and the take goes into a new record instead, with the
//   record's other values as they were when the take began; the answer says why;
// - a take whose recording its record already holds (the program died between the commit and
//   the take's removal) is removed, never stored a second time.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "recovery/TakeFinder.h"

namespace fonora {

class TBlobReader;
class TTable;

// What a take about to be recorded into the blob field Field of Table's current record (its
// new record in insert state) says about where it belongs: database, table, field, key, the
// record's version and its small non-blob values (none whose name says it is a secret), start
// time, process and host. Raises an Exception when the record cannot be read.
FONORA_API TakeRecord DescribeTake(TTable& Table, const std::string& Field);

// Where StoreTake put a take.
struct FONORA_API StoredTake {
  std::string table;
  int64_t key = -1;
  bool newRecord = false;      // stored into a new record (why says why)
  bool alreadyStored = false;  // its record held it already: removed, nothing written
  std::string why;             // why not into its record ("" when it went there)
};

// Where StoreTake would put a take now, by the rules above, read without writing anything.
// The write's own check under the database's lock still decides at the store: a record
// changed between this look and the store sends the take into a new record all the same.
struct FONORA_API TakeDestination {
  std::optional<int64_t> key;  // the record it would go into; none: a new record
  std::string why;             // why not into its record ("" when it would go there)
  std::string name;            // the song's Name: its record's now, else the one the take kept
  int64_t heldBytes = 0;       // what that record's field holds now (0: nothing)
};

// Reads where Take would be stored in Database. ReadHeld, when given, is called with the
// recording the record holds now (when it holds one), while the database is open. Raises an
// Exception when the database, its table or the take's field cannot be read.
FONORA_API TakeDestination WhereTakeGoes(const HeldTake& Take, const std::string& Database,
                                         const std::function<void(TBlobReader&)>& ReadHeld = {});

// Stores Take into its record of the database Database (a file path or connection string),
// which must be the database the take belongs to, by the rules above; AsNewRecord: into a new
// record whatever its record is now. A new record gets the values the take kept, and
// "Recovered <start time>" as its Name when none was kept and the table has a Name field.
// Raises an Exception (the take kept) when the take belongs to another database, holds no
// sound, or no record can be written.
FONORA_API StoredTake StoreTake(HeldTake& Take, const std::string& Database,
                                bool AsNewRecord = false);

// Removes from Found, and from the disk, the takes of Database whose recording their record
// already holds; answers their ids. A database that cannot be read removes nothing.
FONORA_API std::vector<std::string> RemoveStoredTakes(TakeSearch& Found,
                                                      const std::string& Database);

// Writes Take as a finished WAVE file named File, created exclusively (an existing file is
// never replaced) and owner-only, then removes the take. Raises "Cannot create file ..." or the
// write's reason, with nothing left at File and the take kept.
FONORA_API void SaveTakeAs(HeldTake& Take, const std::string& File);

// A start time as takes show it: local time, "YYYY-MM-DD HH:MM:SS".
FONORA_API std::string TakeTimeText(std::time_t T);

}  // namespace fonora
