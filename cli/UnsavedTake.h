// SPDX-License-Identifier: MIT
// Where a recording that could not be stored in its record is kept: a file of its own, never
// one that exists (a new name on collision), owner-only, in the current directory or, when that
// cannot take it, in the user's data directory ($XDG_DATA_HOME/fonora/unsaved/). The message
// that reports it gives the file's absolute path and the command that puts the take back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/rtl/Classes.h"

namespace fonora::cli {

// The file name a take of record Key in Table is kept under:
// fonora-unsaved-TABLE-KEY-YYYYmmdd-HHMMSS.wav, the table name reduced to letters, digits, '_'
// and '-' so that no table name can lead elsewhere.
std::string UnsavedTakeName(const std::string& Table, int64_t Key);

// Writes a take through Write into a new file named UnsavedTakeName, in the current directory
// or else in the data directory; answers the file's absolute path. When the take went to the
// data directory, Refused (if given) receives why the current directory could not keep it (a
// full disk, no permission), else it is emptied. Raises with the reason of each place tried (the
// system's reason included) when neither can keep it; a half-written file is removed.
std::string KeepUnsavedTake(const std::string& Table, int64_t Key,
                            const std::function<void(TStream*)>& Write,
                            std::string* Refused = nullptr);

// The command that stores a kept take back: fonora db import DB KEY FILE (with --table and
// --field when they are not the demo's), the password in DB masked and each argument quoted for
// the shell where it needs it.
std::string ImportCommand(const std::string& Database, const std::string& Table,
                          const std::string& Field, int64_t Key, const std::string& File);

}  // namespace fonora::cli
