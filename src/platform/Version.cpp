// SPDX-License-Identifier: MIT
// The library's version as compiled into it (see Version.h).
#include "platform/Version.h"

namespace fonora {

const char* Version() { return FONORA_VERSION; }

}  // namespace fonora
