// Helpers for the device-thread tests: event pumping, and streams that fail.
#pragma once

#include <atomic>
#include <functional>

#include <gtest/gtest.h>

#include "audio/AudioTestKit.h"
#include "platform/rtl/Classes.h"
#include "platform/sys/Thread.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::test {

// The event delivery runs for the whole test program.
class SyncThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartSyncThread(); }
  void TearDown() override { EndSyncThread(); }
};
inline ::testing::Environment* const kSyncThreadEnvironment =
    ::testing::AddGlobalTestEnvironment(new SyncThreadEnvironment);

constexpr uint32_t kWait = 20000;  // ms: generous, for a loaded machine

// Runs deliveries on this (the main) thread until Done holds.
inline bool PumpUntil(const std::function<bool()>& Done) {
  return CheckSynchronizeUntil(Done, kWait);
}

// Runs every delivery posted so far: a marker posted now arrives after all of them.
inline bool DrainDeliveries() {
  auto arrived = std::make_shared<std::atomic<bool>>(false);
  PostNotifyEvent(nullptr, [arrived](TObject*) { arrived->store(true); });
  return PumpUntil([&] { return arrived->load(); });
}

// A stream whose writes and reads fail: writes take nothing, reads raise.
class BrokenStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { throw Exception("Source read failed"); }
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Seek(int32_t, uint16_t) override { return 0; }
};

}  // namespace fonora::test
