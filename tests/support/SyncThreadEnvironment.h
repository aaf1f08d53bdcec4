// SPDX-License-Identifier: MIT
// Including this header keeps the delivery thread running for the whole test program: it
// starts before the first test and ends after the last. For test programs whose every test
// delivers events; a test that needs the thread only for itself uses a TVxSyncThreadScope.
#pragma once

#include <gtest/gtest.h>

#include "threads/TVxVCLSyncThread.h"

namespace fonora::test {

class SyncThreadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { StartSyncThread(); }
  void TearDown() override { EndSyncThread(); }
};
inline ::testing::Environment* const kSyncThreadEnvironment =
    ::testing::AddGlobalTestEnvironment(new SyncThreadEnvironment);

}  // namespace fonora::test
