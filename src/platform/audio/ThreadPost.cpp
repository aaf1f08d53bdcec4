// Thread-message delivery of device notifications.
#include "platform/audio/AudioBackend.h"

namespace fonora::audio {

bool PostToThread(DWORD ThreadId, UINT Msg, uintptr_t WParam, intptr_t LParam) { return false; }

}  // namespace fonora::audio
