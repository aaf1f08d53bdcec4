// SPDX-License-Identifier: MIT
// The words that show a failure to a user, the same in the commands, the demo and the main
// thread's default exception handling: the exception's message, or "unexplained failure" when it
// has none (contract checks raise with an empty message; a foreign exception may carry no text).
// Whoever shows it names the operation that failed around it (the command, the window).
#pragma once

#include <exception>
#include <string>

#include "platform/Export.h"

namespace fonora {

class Exception;

FONORA_API std::string MessageOf(const std::exception& E);
FONORA_API std::string MessageOf(const std::exception_ptr& E);
// The message with the system's reason beside it, on one line: "Execute: WaveInAddBuffer()
// failed! (Device unavailable)"; the message alone when there is no reason.
FONORA_API std::string MessageWithDetail(const Exception& E);

}  // namespace fonora
