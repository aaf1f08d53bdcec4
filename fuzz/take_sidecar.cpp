// SPDX-License-Identifier: MIT
// A take's sidecar is outside input: the cache folder it sits in may be written by other
// users' processes. Whatever the text, parsing either refuses it with a reason or gives a
// record that writes back to a text parsing to the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "recovery/TakeRecord.h"

using namespace fonora;

namespace {

bool Same(const TakeRecord& A, const TakeRecord& B) {
  return A.take == B.take && A.journal == B.journal && A.database == B.database &&
         A.table == B.table && A.field == B.field && A.key == B.key && A.format == B.format &&
         A.started == B.started && A.pid == B.pid && A.host == B.host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string reason;
  const auto record = ParseSidecarText(text, reason);
  if (!record) {
    if (reason.empty()) std::abort();  // a refusal always says why
    return 0;
  }
  // A take is named by a plain base name only: never a path elsewhere.
  if (record->take.empty() || record->take.find('/') != std::string::npos) std::abort();
  std::string again;
  const auto reread = ParseSidecarText(SidecarText(*record), again);
  if (!reread || !Same(*record, *reread)) std::abort();
  return 0;
}
