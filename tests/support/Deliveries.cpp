// SPDX-License-Identifier: MIT
// Pumping the main thread's call queue, and draining it up to a marker.
#include "support/Deliveries.h"

#include <atomic>
#include <memory>

#include "platform/sys/Thread.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::test {

bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout) {
  return CheckSynchronizeUntil(Done, static_cast<uint32_t>(Timeout.count()));
}

bool DrainDeliveries() {
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  PostNotifyEvent(nullptr, [arrived](TObject*) { arrived->store(true); });
  return PumpUntil([&] { return arrived->load(); });
}

}  // namespace fonora::test
