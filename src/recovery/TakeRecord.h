// SPDX-License-Identifier: MIT
// The sidecar of a take: a small JSON file beside a recording in progress that says where the
// recording belongs (database, table, field, record key and the version of that record when the
// take began, the record's other small values), how its bytes are to be read (the
// stored format record) and who made it (start time, process id, host). A take "NAME" has the
// sidecar "NAME.take" in the same folder; the sidecar names its take only by that base name, so
// a sidecar can never point at a file elsewhere.
//
// Writing creates the sidecar exclusively (never replacing a file), owner-only (0600), and
// flushes it and its folder to disk before returning. Reading refuses damaged or foreign input
// with a message that names the file; it never raises for what the file holds.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Export.h"

namespace fonora {

class TTable;

// What is written beside a take, and read back when the take is found.
struct FONORA_API TakeRecord {
  std::string take;        // the take's base name (the sidecar is take + ".take")
  bool journal = false;    // the take is a private copy of a recording held in memory
  std::string database;    // file path, or connection string with its password masked
  std::string databaseId;  // the id Fonora keeps in the database ("" when it has none)
  std::string table, field;
  std::optional<int64_t> key;  // none: the record was new and had no key yet
  // The record's version when the take began (TDataSet::RecordVersion): the take belongs into
  // that record only while it is still at this version. "" when unknown.
  std::string version;
  // The record's other non-blob values when the take began, as typed (small ones only; never
  // a secret), so that a take stored into a new record keeps them. Name and value.
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<uint8_t> format;  // the stored format record, little-endian, as in "fmt "
  std::time_t started = 0;      // UTC seconds
  int64_t pid = 0;              // informative only: a lock, not the pid, says a take is live
  std::string host;
};

inline constexpr const char* kSidecarSuffix = ".take";
// The longest record version a sidecar keeps (a longer one is not kept: the version is then
// unknown), and the longest value and the most bytes of values.
inline constexpr size_t kMaxVersionBytes = size_t{16} * 1024;
inline constexpr size_t kMaxKeptValueBytes = 1024;
inline constexpr size_t kMaxKeptValuesBytes = size_t{8} * 1024;

// The sidecar path of the take at TakePath.
FONORA_API std::string SidecarPathOf(const std::string& TakePath);

// Creates the sidecar of Record exclusively with mode 0600 and returns its open descriptor
// (close-on-exec), with its content and its folder flushed to disk. Raises an Exception naming
// the file when it cannot be made; an existing file is never replaced.
FONORA_API int CreateSidecar(const std::string& SidecarPath, const TakeRecord& Record);

// The record held by the sidecar open at Fd (read from its start). On damaged content answers
// nothing and sets Reason.
FONORA_API std::optional<TakeRecord> ReadSidecar(int Fd, std::string& Reason);

// The text of a sidecar and its parse, exposed for tests.
FONORA_API std::string SidecarText(const TakeRecord& Record);
FONORA_API std::optional<TakeRecord> ParseSidecarText(const std::string& Text, std::string& Reason);

// How a sidecar names a database, so that the same database always gives the same text: an
// SQLite file by its absolute path (links resolved when it exists), a server's connection
// string with its password masked.
FONORA_API std::string DatabaseIdentity(const std::string& DatabaseName);

// A database as takes are matched to it: its name as DatabaseIdentity gives it, and the id
// Fonora keeps in it (TDBEngine::DatabaseId, "" when none), which is the same however the
// name is spelt (keywords or a URI, with or without the password).
struct FONORA_API TakeDatabase {
  std::string name, id;
};
// Opens the database for reading to learn its id (a server that cannot be reached gives none,
// and takes are then matched by name).
FONORA_API TakeDatabase TakeDatabaseOf(const std::string& DatabaseName);
// The same for a table that is open: no second connection.
FONORA_API TakeDatabase TakeDatabaseOf(const TTable& Table);
// Whether the take of R belongs to D: by id when both have one, else by name.
FONORA_API bool TakeBelongsTo(const TakeRecord& R, const TakeDatabase& D);

// The host name this process runs on ("" when unknown).
FONORA_API std::string HostName();

}  // namespace fonora
