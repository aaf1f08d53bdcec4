// SPDX-License-Identifier: MIT
// Thread-message delivery of device notifications.
#include "audio/AudioBackend.h"
#include "platform/sys/WinApi.h"

namespace fonora::audio {

bool PostToThread(DWORD threadId, UINT msg, uintptr_t wParam, intptr_t lParam) {
  return PostThreadMessageA(threadId, msg, wParam, static_cast<LPARAM>(lParam)) != 0;
}

}  // namespace fonora::audio
