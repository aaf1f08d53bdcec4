// SPDX-License-Identifier: MIT
// Bringing a server's orphaned takes (db/ServerTake.h: takes whose recording connection is
// gone, told by their advisory lock being free) to this workstation, as takes the recovery
// finds like any other: each becomes a take file in a folder with its sidecar (made from the
// description the recorder registered), so that storing, saving and discarding it follow the
// same rules as a local take (into its record only while that is at the version the take began
// with, else into a new record with its kept values).
//
// Contract: a server's take is removed only once its file and sidecar are on this disk,
// flushed; a failure keeps it on the server and says why. A take a recorder still holds is
// never touched. A take of which this workstation still has the local take it was copied from
// (the same recording), at least as long, is only removed from the server.
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

struct FetchedServerTakes {
  std::vector<std::string> takes;     // the take files made (their paths)
  std::vector<std::string> problems;  // what could not be fetched, and why
};

// Fetches the orphaned takes of Database (a PostgreSQL connection string) into Folder.
// Another database gives nothing. Raises only when the server cannot be reached.
FONORA_API FetchedServerTakes FetchServerTakes(const std::string& Database,
                                               const std::string& Folder);

}  // namespace fonora
