// SPDX-License-Identifier: MIT
// The process's own command line as others see it (ps, /proc/PID/cmdline). A secret given on
// the command line is overwritten in the argument memory at start-up, as servers and clients
// commonly do, so that it is visible to other users for as short a time as possible. Programs
// copy their arguments before calling this: afterwards argv holds the masked forms.
#pragma once

#include <functional>
#include <string>

#include "platform/Export.h"

namespace fonora {

// For each argument (and the value of each "--option=value" argument) for which Mask answers a
// different text, writes that text over the argument in place: padded with zero bytes when
// shorter; left alone when longer, since an argument cannot grow. Answers how many were masked.
FONORA_API int MaskArguments(int argc, char** argv,
                             const std::function<std::string(const std::string&)>& Mask);

}  // namespace fonora
