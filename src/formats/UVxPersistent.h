// SPDX-License-Identifier: MIT
// Base of the library's assignable classes: the format classes and the published format
// properties.
#pragma once

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// Assign with a source hands over to the source's AssignTo, whose default raises
// "Cannot assign a %s to a %s".
class FONORA_API TVxPersistent : public TPersistent {
 public:
  TVxPersistent() = default;
};

}  // namespace fonora
