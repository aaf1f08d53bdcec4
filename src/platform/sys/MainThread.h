// SPDX-License-Identifier: MIT
// The main thread's call queue, as a program runs it. Device and worker threads queue calls for
// the main thread (event deliveries, Synchronize); they run only when the main thread runs the
// queue: in its event loop (SetWakeMainThread's hook schedules CheckSynchronize there) or, in a
// program without one, in CheckSynchronize or CheckSynchronizeUntil while it waits. What a queued
// call raises and nobody handles goes to the exception hook.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>

#include "platform/Export.h"

namespace fonora {

// Runs the calls queued by Synchronize, in the order queued, on the main thread. When none is
// queued, waits up to Timeout milliseconds for one. True when any call ran. Raises when called
// from another thread.
FONORA_API bool CheckSynchronize(int32_t Timeout = 0);

// Runs queued calls on the main thread until Done() answers true or TimeoutMs have passed;
// answers Done()'s last value. Done is checked after every call run and at least every few
// milliseconds. For the command-line tool and tests, which have no event loop of their own.
FONORA_API bool CheckSynchronizeUntil(const std::function<bool()>& Done, uint32_t TimeoutMs);

// Called (on the queuing thread) whenever a call is queued for the main thread, so that an
// event loop can schedule CheckSynchronize. nullptr removes the hook.
FONORA_API void SetWakeMainThread(std::function<void()> Hook);

// How the main thread reports an exception that nobody else handles (for instance one raised
// by a delivered event handler). The default writes one line to stderr; an application
// installs its own (a message box); nullptr restores the default.
using TExceptionHook = std::function<void(std::exception_ptr)>;
FONORA_API void SetExceptionHook(TExceptionHook Hook);
FONORA_API void HandleException(const std::exception_ptr& E);

}  // namespace fonora
