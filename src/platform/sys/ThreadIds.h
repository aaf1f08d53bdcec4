// SPDX-License-Identifier: MIT
// Thread identifiers handed out by the platform layer, for TThread, which must know its new
// thread's identifier before that thread runs (ThreadID is readable right after creation).
#pragma once

#include "platform/sys/WinApi.h"

namespace fonora::sysdetail {

// A fresh identifier, never handed out before.
DWORD NewThreadId();
// Makes Id the calling thread's identifier; call first thing on a new thread.
void AdoptThreadId(DWORD Id);

}  // namespace fonora::sysdetail
