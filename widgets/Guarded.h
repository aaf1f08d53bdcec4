// SPDX-License-Identifier: MIT
// Runs a Qt slot or event handler so that no exception passes through Qt's event loop: an
// exception the handler raises goes to the main thread's exception handling (HandleException,
// which an application points at a message box).
#pragma once

#include <functional>

namespace fonora {

void guarded(const std::function<void()>& handler);

}  // namespace fonora
