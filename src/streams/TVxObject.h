// SPDX-License-Identifier: MIT
// Root of the library's own class tree.
#pragma once

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// Instances that a class reference must create come from static factory functions of the
// class itself (templated where a descendant must come out).
class FONORA_API TVxObject : public TObject {
 public:
  TVxObject() = default;
};

}  // namespace fonora
