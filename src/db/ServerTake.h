// SPDX-License-Identifier: MIT
// A take kept on a PostgreSQL server while it is recorded: a large object that no record points
// at yet, written in pieces that are each committed, and registered in the table fonora_takes
// (object, table, field, record, role, host, process, started, last piece, bytes, and the take's
// description for a recovery). The recording connection holds a session advisory lock on the
// take for as long as it lives: a take whose lock can be taken belongs to no live recorder.
//
// Contract: every call raises an Exception naming the database and what failed; a failed call
// leaves what was committed before it. A take object is thread-compatible (one thread at a time;
// the recording's feed and the main thread take turns through its own lock). A post points a
// record at the take through TBlobSource::ServerObject, which removes the take's row in the
// posting transaction: a take whose row is gone was posted, and Remove leaves it alone.
//
// A listener follows a take in progress from any connection whose role may read the take's
// object (the recorder's role, a member of it, or a role the table grants SELECT to, which the
// take grants it at the start): the bytes the feed has committed, and how the take ended. A
// post and a removal each send a notice on the channel fonora_takes ("posted OID", "removed
// OID") in their transaction, so a listener tells them apart once the row is gone; a row whose
// lock is free belongs to a recorder that is gone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/DBEngine.h"

namespace fonora {

// The row of a take on the server.
struct TServerTakeRow {
  std::string object;  // the large object's oid
  std::string table, field;
  std::optional<int64_t> key;
  std::string role, host;
  int64_t process = 0;
  std::string started, lastPiece;  // the server's timestamps, as text
  int64_t bytes = 0;               // committed so far
  std::string description;         // the take's sidecar record (JSON), for a recovery
};

class TServerTake {
 public:
  virtual ~TServerTake() = default;
  virtual const std::string& Object() const = 0;
  // Writes Count bytes at Pos into the object and stamps the row's last piece and size, in one
  // committed transaction.
  virtual void WriteAt(int64_t Pos, const void* Data, int32_t Count) = 0;
  // Cuts the object to Size bytes (committed).
  virtual void Truncate(int64_t Size) = 0;
  // Reads up to Count bytes at Pos; answers the bytes read.
  virtual int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) = 0;
  virtual int64_t Size() = 0;
  // Removes the take (object and row) unless a post took it; answers whether it was removed.
  virtual bool Remove() = 0;
  // Ends this connection (the lock goes with it) and leaves the take for a recovery.
  virtual void Leave() = 0;
};

// How a followed take stands.
enum class TServerTakeState : uint8_t {
  stRecording,     // its recorder holds it and sends pieces
  stPosted,        // a post stored it into its record
  stRemoved,       // it was discarded (cancelled, replaced by a new take, or stored elsewhere)
  stRecorderGone,  // its recorder's connection is gone: it waits for a recovery
};

// What a listener saw in one look at the take.
struct TServerTakeProgress {
  TServerTakeState state = TServerTakeState::stRecording;
  // The bytes of the WAVE file that are committed; once the take ended, its final size (the
  // finished file after a post).
  int64_t committed = 0;
  // Milliseconds since the last piece was committed (while recording).
  int64_t ageMs = 0;
};

// A take followed by a listener, on a connection of its own. One thread at a time.
class TServerTakeListener {
 public:
  virtual ~TServerTakeListener() = default;
  virtual const TServerTakeRow& Row() const = 0;
  // One look at the take. A take whose row is gone is asked for its notice for up to a second;
  // without one it counts as removed.
  virtual TServerTakeProgress Look() = 0;
  // Reads up to Count bytes at Pos of the take's WAVE file (of the record's value once a post
  // copied it into a bytea field and removed the object); answers the bytes read, 0 when the
  // bytes are gone.
  virtual int32_t ReadAt(int64_t Pos, void* Buffer, int32_t Count) = 0;
};

// What keeps a take on the server while it records into Field of Table, and how large it may
// grow: a large object (4 TB) for an oid field, or, for a bytea field, which the post fills from
// it, the field's 1 GiB. Bytes 0 when it cannot be told (the field or the server is not there).
struct TServerTakeBound {
  int64_t bytes = 0;
  std::string what;  // "the large object on the server (4 TB)"
};
TServerTakeBound ServerTakeBound(const std::string& Database, const std::string& Table,
                                 const std::string& Field);

// Whether takes of this database can be kept on its server (PostgreSQL).
bool ServerTakesPossible(const std::string& Database);
// Makes a new take on the server of Database (a connection string) for Row's table, field and
// key (role, host, process, started and last piece are filled in here), on a connection of its
// own that holds the take's lock.
std::unique_ptr<TServerTake> CreateServerTake(const std::string& Database,
                                              const TServerTakeRow& Row);
// The takes of Database whose recorder is gone (their lock is free), oldest first.
std::vector<TServerTakeRow> OrphanedServerTakes(const std::string& Database);
// Opens the orphaned take Object of Database, holding its lock; nullptr when it is gone or its
// recorder still holds it. Raises when this role may not remove it (neither the recording role
// nor a member of it, nor a superuser).
std::unique_ptr<TServerTake> AdoptServerTake(const std::string& Database,
                                             const std::string& Object);
// The takes in progress into Field of the record Key of Table, the newest first.
std::vector<TServerTakeRow> ServerTakesInProgress(const std::string& Database,
                                                  const std::string& Table,
                                                  const std::string& Field, int64_t Key);
// Follows the take Object of Database. Raises when it is no longer in progress, and, naming
// the role, the object and its owner, when this role may not read it.
std::unique_ptr<TServerTakeListener> ListenToServerTake(const std::string& Database,
                                                        const std::string& Object);

}  // namespace fonora
