// SPDX-License-Identifier: MIT
// Thread-message delivery of device notifications.
#include "audio/AudioBackend.h"
#include "platform/sys/WinApi.h"

namespace fonora::audio {

bool PostToThread(DWORD ThreadId, UINT Msg, uintptr_t WParam, intptr_t LParam) {
  return PostThreadMessageA(ThreadId, Msg, WParam, static_cast<LPARAM>(LParam)) != 0;
}

}  // namespace fonora::audio
