// SPDX-License-Identifier: MIT
// Helpers for the device-thread tests: the delivery thread for the whole program and event
// pumping (the shared test support), and streams that fail.
#pragma once

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "audio/AudioTestKit.h"
#include "platform/rtl/Classes.h"
#include "platform/sys/Thread.h"
#include "support/Deliveries.h"
#include "support/SyncThreadEnvironment.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::test {

// A stream whose writes and reads fail: writes take nothing, reads raise.
class BrokenStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { throw Exception("Source read failed"); }
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Seek(int32_t, uint16_t) override { return 0; }
};

}  // namespace fonora::test
