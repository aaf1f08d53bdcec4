// SPDX-License-Identifier: MIT
// Common base of the format descriptions streams report (wave formats and wave stream
// formats).
#pragma once

#include "formats/UVxPersistent.h"
#include "platform/Export.h"

namespace fonora {

class FONORA_API TVxFormat : public TVxPersistent {
 public:
  TVxFormat() = default;
};

}  // namespace fonora
