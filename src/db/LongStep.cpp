// SPDX-License-Identifier: MIT
// The runner of long database steps (see LongStep.h).
#include "db/LongStep.h"

#include <utility>

namespace fonora {
namespace {
TLongStepRunner& Runner() {
  static TLongStepRunner runner;
  return runner;
}
}  // namespace

void SetLongStepRunner(TLongStepRunner R) { Runner() = std::move(R); }

void RunLongStep(TLongStep& Step, const std::function<void()>& Body) {
  if (const TLongStepRunner& r = Runner())
    r(Step, Body);
  else
    Body();
}

}  // namespace fonora
