// SPDX-License-Identifier: MIT
// How long a take can run before something it is stored in is full: the largest value the
// database engine stores, the largest WAVE file (2 GiB, 32-bit sizes), the free space of the
// file system that holds the take's bytes on the way, and, for a take kept on a database server
// while it records, what the server keeps it in (a large object, or a bytea field's 1 GiB). Each
// limit is worked out from the stored format's byte rate at the start of the take; the soonest is
// the one that bites. Also the rule of the warning before it (ten minutes or a tenth of the take's
// length left, whichever comes first) and the texts every surface shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

struct FONORA_API TakeLimit {
  enum Kind { kValue, kWaveFile, kFreeSpace, kServer };
  Kind kind = kWaveFile;
  // What is full when the take reaches it: "the database's largest value (1,000,000,000
  // bytes)", "the largest WAVE file (2 GiB)", "the free space in /home (12.3 GB)", "the bytea
  // field on the server (1 GiB)".
  std::string what;
  // Stored bytes the take may reach, and the milliseconds of sound they hold.
  int64_t bytes = 0;
  int64_t ms = 0;
};

struct FONORA_API TakeLimitInputs {
  // The largest value the take is stored into, and its name ("the database's largest value");
  // 0: none.
  int64_t valueBytes = 0;
  std::string valueName;
  // A folder on the file system that holds the take's bytes while it records; "": none.
  std::string diskFolder;
  // The take is written as a long file (RF64 past 2 GiB), which has no WAVE-file limit.
  bool longFile = false;
  // What a database server keeps the take in while it records, and its largest size; 0: the
  // take is not kept on a server. A take stops at it, as at the value limit.
  int64_t serverBytes = 0;
  std::string serverName;
};

// The limits that apply to a take stored at StoredBytesPerSec, soonest first (none without a
// byte rate).
FONORA_API std::vector<TakeLimit> TakeLimitsFor(int64_t StoredBytesPerSec,
                                                const TakeLimitInputs& Inputs);
// When the warning before a limit LimitMs into the take comes: ten minutes or a tenth of the
// length before it, whichever comes first; 0 for a take shorter than that.
FONORA_API int64_t LimitWarningMs(int64_t LimitMs);
// "1 h 34 min 15 s", "12 min 05 s", "45 s".
FONORA_API std::string TakeLengthText(int64_t Ms);
// "can run 1 h 34 min 15 s before the database's largest value (1,000,000,000 bytes) is full,
// 3 h 22 min 57 s before the largest WAVE file (2 GiB)"; "" without limits.
FONORA_API std::string TakeLimitsText(const std::vector<TakeLimit>& Limits);

}  // namespace fonora
