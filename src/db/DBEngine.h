// SPDX-License-Identifier: MIT
// The one seam between the data-set layer and a database engine. Everything that speaks SQL
// lives behind TDBEngine. Which engine serves a database name is decided in one place, the
// engine table (engines/Engines.cpp): a PostgreSQL connection string, else an SQLite file.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

enum TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftBlob };

// A column as the data set sees it. Size is the maximum length of a string in characters
// (0: not limited). HasDefault: the database fills the column of a new record that leaves it
// out (a DEFAULT, an identity or serial column), so a required column with one may stay unset
// in a new record.
struct FONORA_API TColumnDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;
  bool Required = false;
  bool HasDefault = false;
};

// A scalar value travels as text (numbers in their decimal form); nullopt is NULL.
using TDBValue = std::optional<std::string>;

// Random-access source of a new blob value, read in pieces while a row is written.
class FONORA_API TBlobSource {
 public:
  virtual ~TBlobSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly Count bytes at Pos or raises.
  virtual void ReadAt(int64_t Pos, void* Buffer, int32_t Count) const = 0;
  // The value already lies on the database's server as the take object named here (see
  // db/ServerTake.h): the engine points the record at it instead of copying the bytes, and
  // removes the take's registration in the same transaction. "" for a value of the client.
  virtual std::string ServerObject() const { return ""; }
};

// A stored blob value opened for reading.
class FONORA_API TBlobReader {
 public:
  virtual ~TBlobReader() = default;
  virtual int64_t Size() const = 0;
  // Reads up to Count bytes at Pos; answers the bytes read (0 at the end). Raises on failure.
  virtual int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) = 0;
};

// One column's new value in a row write: Value for scalar columns; for blob columns either
// Blob (the new content) or, when Blob is null, NULL.
struct FONORA_API TColumnWrite {
  const TColumnDef* Column = nullptr;
  TDBValue Value;
  const TBlobSource* Blob = nullptr;
};

// Bytes of a stored value held in memory: Size bytes at Data, kept alive by Owner, which may
// keep the bytes of several values in one piece (an engine reading many records makes few
// allocations). Never changed in place, so any thread may read them.
struct THeldBytes {
  std::shared_ptr<const void> Owner;  // null: no bytes held
  const char* Data = nullptr;
  size_t Size = 0;
  explicit operator bool() const { return Owner != nullptr; }
  // Bytes in a piece of their own.
  static THeldBytes Copy(const void* Data, size_t Size) {
    std::shared_ptr<char[]> piece = std::make_shared_for_overwrite<char[]>(Size ? Size : 1);
    if (Size) std::memcpy(piece.get(), Data, Size);
    return THeldBytes{piece, piece.get(), Size};
  }
};

// One column of a stored record as read.
struct TColumnValue {
  TDBValue Value;         // scalar columns; blob columns: nullopt
  int64_t BlobSize = -1;  // blob columns: the size (-1: NULL); -1 for scalar columns
  // A small blob's whole value, where the engine read it with the record (it may for values up
  // to a few kilobytes; never for large ones); else none.
  THeldBytes SmallBlob;
};

// What one stored record holds: its key, scalar values, and for blob columns only whether they
// are NULL and their size (the content is read through OpenBlob, unless it came along).
// Version, when read for an edit, identifies the stored state of the record: a write that names
// it fails when the record was changed or deleted by another user since.
struct FONORA_API TRecordValues {
  int64_t Key = 0;
  std::vector<TColumnValue> Values;  // per column
  std::string Version;
};

// A blob size that says the value is there but cannot be read: it refers to stored data that
// is gone, or that this user may not read. It is no NULL and no empty value: opening it raises
// the reason.
inline constexpr int64_t kBlobUnreadable = -2;

// The messages of a refused write, the same for every engine.
inline constexpr const char* kRecordChanged = "Record changed by another user";
inline constexpr const char* kRecordDeleted = "Record deleted by another user";

// An open database. Records are identified by an engine-defined 64-bit key and ordered by it.
// Every failure raises an Exception whose message names the database and says what went
// wrong; a failed write changes nothing stored.
//
// Cost: reading a few records by key, or the ones next to a key, costs the same in a table of
// a thousand records as in one of millions (an index on the key, or for a PostgreSQL table
// without one, the physical position); only CountRecords reads the whole table (or every
// record before a key). An engine reads a table's layout once per open database; the SQLite
// engine also prepares each statement once per connection.
class FONORA_API TDBEngine {
 public:
  virtual ~TDBEngine() = default;

  // The name used in messages (a password in it is masked).
  virtual const std::string& DatabaseName() const = 0;
  virtual bool ReadOnly() const = 0;
  // The largest blob value, in bytes, that a record of this database can hold; a writer that
  // would grow past it must stop there, since the post would be refused.
  virtual int64_t MaxBlobSize() const = 0;
  virtual bool TableExists(const std::string& Table) = 0;
  // The fields of Table, the same rule on every engine: each column in table order but the
  // key the engine addresses records by (a single integer primary key; on SQLite the rowid
  // and a column that is its alias) and the engine's own bookkeeping columns. Integer types
  // are ftInteger, floating and numeric ones ftFloat, binary ones ftBlob (SQLite: a declared
  // type naming BLOB, BYTEA or BINARY, or none; PostgreSQL: oid, a large object, and bytea),
  // everything else ftString. A table the engine cannot address records of at all raises,
  // naming the table and why.
  virtual std::vector<TColumnDef> Columns(const std::string& Table) = 0;
  virtual void CreateTable(const std::string& Table, const std::vector<TColumnDef>& Columns) = 0;
  virtual std::vector<std::string> Tables() = 0;
  // Why the records of Table cannot be changed, "" when they can (read-only database, or a
  // table without the key the engine addresses records by).
  virtual std::string WriteRefusal(const std::string& Table) = 0;

  // Up to Limit records in key order with the values of Columns: those whose key is greater
  // than From (Forward), or smaller, nearest first (backward); without From, from the first or
  // the last record. Fewer than Limit: the table ends there. Version stays empty.
  virtual std::vector<TRecordValues> ReadRecords(const std::string& Table,
                                                 const std::vector<TColumnDef>& Columns,
                                                 std::optional<int64_t> From, bool Forward,
                                                 int32_t Limit) = 0;
  // The record Key; false when it no longer exists. ForEdit: the values and the version an edit
  // that starts now posts against, read in one snapshot (an engine whose version cannot see
  // every change by itself adds what can: it may read the record's blobs once, in pieces, never
  // whole); otherwise Version stays empty.
  virtual bool ReadRecord(const std::string& Table, const std::vector<TColumnDef>& Columns,
                          int64_t Key, TRecordValues& Out, bool ForEdit) = 0;
  // How many records the table holds; with Before, how many of them have a smaller key. Reads
  // the records it counts (or an index of them).
  virtual int64_t CountRecords(const std::string& Table, std::optional<int64_t> Before) = 0;
  virtual std::unique_ptr<TBlobReader> OpenBlob(const std::string& Table, const std::string& Column,
                                                int64_t Key) = 0;
  // Version (from ReadRecord for an edit) in a form that a write from another connection,
  // later, can still be checked against: parts that only mean something to this connection
  // are dropped, none of what tells a change is.
  virtual std::string LastingVersion(const std::string& Version) { return Version; }

  // Writes one record in one transaction: inserts a new one when Key is empty (columns not in
  // Changes are left out of the insert, so the database's defaults apply), otherwise
  // updates the given columns of the record Key, which must still be as Version (from
  // ReadRecord for an edit) says: else the write fails with kRecordChanged or kRecordDeleted and
  // changes nothing. Answers the record's key.
  virtual int64_t WriteRecord(const std::string& Table, std::optional<int64_t> Key,
                              const std::vector<TColumnWrite>& Changes,
                              const std::string& Version) = 0;
  virtual void DeleteRecord(const std::string& Table, int64_t Key) = 0;

  // What identifies the database however its name is spelt: an id Fonora keeps in the database
  // itself, made the first time it is asked for on a database that may be written (by this
  // user). "" when the database holds none and none can be made, and for an engine whose name
  // already is the database (a file).
  virtual std::string DatabaseId() { return ""; }
};

struct FONORA_API TEngineOptions {
  bool ReadOnly = false;
  bool Create = false;           // create the database file when missing
  int32_t BusyTimeoutMS = 5000;  // how long a write waits for another writer
  int64_t MaxPageCount = 0;      // upper bound of the database's size in pages (0: none)
};

// The embedded engine: an SQLite database file.
FONORA_API std::unique_ptr<TDBEngine> OpenSQLiteDatabase(const std::string& FileName,
                                                         const TEngineOptions& Options);
// The shared engine: a PostgreSQL server, named by a libpq connection URI or key=value string.
// A string libpq refuses is refused, its password masked; connecting gives up after 10 s
// unless the string (or PGCONNECT_TIMEOUT) sets another connect_timeout.
FONORA_API std::unique_ptr<TDBEngine> OpenPostgreSQLDatabase(const std::string& ConnectionString,
                                                             const TEngineOptions& Options);

// What a database name is (engines/ConnectionStrings.cpp). A name that starts with
// postgres:// or postgresql:// (any case), or whose first token has the form keyword=, is a
// PostgreSQL connection string, never a file name; so is a name that only starts like such a
// URI (postgres:, postgresql:/, postgresq://, "postgres //", any scheme://), which is refused.
// A name starting with / or ./ is a file.
FONORA_API bool IsPostgreSQLConnectionString(const std::string& Name);
// Why a connection string cannot be one ("" when it may be): it starts like a URI but is none.
FONORA_API std::string ConnectionStringProblem(const std::string& Name);
// What must never be shown of a connection string: its hidden values (Whole), and the pieces of
// them that a server echoes when it cuts a nested connection string short (Cut: hidden where
// such a cut ends, before a closing quote or at the end of a line).
struct FONORA_API TConnectionSecrets {
  std::vector<std::string> Whole, Cut;
};
// The connection string with every password, and every value of a keyword libpq does not
// know as one it shows, replaced by ***; nested connection strings (in dbname) included.
// Other names come back as they are. Secrets, when given, receives what to scrub from the
// messages that come back (ScrubSecrets).
FONORA_API std::string MaskPostgreSQLPassword(const std::string& ConnectionString,
                                              TConnectionSecrets* Secrets = nullptr);
// Text with every occurrence of a secret, and every cut piece where a cut ends, replaced by ***
// (secrets that overlap or lie inside one another are hidden as one).
FONORA_API std::string ScrubSecrets(const std::string& Text, const TConnectionSecrets& Secrets);
// Masks a connection string's passwords in Text itself, never making it longer (for the
// process's own argument memory, so that the process list does not show them; keep a copy of
// the argument first). Answers whether anything was masked.
FONORA_API bool MaskPasswordInPlace(char* Text);
// A message (libpq's words are several lines, indented with tabs) as the lines to show: control
// characters shown as \xNN (tabs as blanks), continuation lines indented by two spaces, empty
// lines dropped.
FONORA_API std::vector<std::string> MessageLines(const std::string& Message);
// The one form of a message that carries a server's words: our headline and a colon, then each
// line of Words on a line of its own, indented by two spaces (as MessageLines gives them).
FONORA_API std::string ServerMessage(const std::string& Headline, const std::string& Words);

// The engine table's answers for a database name (engines/Engines.cpp).
// The engine that serves Name ("sqlite", "postgresql").
FONORA_API std::string EngineNameOf(const std::string& DatabaseName);
FONORA_API std::unique_ptr<TDBEngine> OpenDatabase(const std::string& DatabaseName,
                                                   const TEngineOptions& Options);
// Whether the database is there to be opened without creating it (for a server: always).
FONORA_API bool DatabaseExists(const std::string& DatabaseName);
// The name fit for messages, logs and output: a password in it is masked.
FONORA_API std::string DisplayDatabaseName(const std::string& DatabaseName);
// The files that make up the database on this machine (none for a server): writing over any of
// them destroys it.
FONORA_API std::vector<std::string> DatabaseFiles(const std::string& DatabaseName);
// An SQLite database's files: the database itself and its write-ahead log, shared-memory and
// rollback journal beside it, named from the given path and from the file it leads to.
FONORA_API std::vector<std::string> SQLiteDatabaseFiles(const std::string& FileName);

}  // namespace fonora
