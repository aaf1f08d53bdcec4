// SPDX-License-Identifier: MIT
// A program that never starts the delivery thread itself: its first component starts it, so a
// recording's OnRecorded arrives as soon as the program runs its main thread's call queue.
// (This test program has no delivery environment of its own.)
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>

#include "audio/AudioTestKit.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "support/Deliveries.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora {
namespace {

TEST(FirstUse, TheFirstComponentStartsTheDeliveryThread) {
  char tmpl[] = "/tmp/fonora-first-use-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    test::ScopedEnv env({{"XDG_CACHE_HOME", dir.c_str()},
                         {"FONORA_AUDIO", "virtual"},
                         {"FONORA_VIRTUAL_INPUT", "tone:440"},
                         {"FONORA_VIRTUAL_PACE", "fast"}});
    ASSERT_EQ(SyncThread(), nullptr) << "this program starts no delivery thread by itself";
    TComponent root;
    auto* table = new TTable(&root);
    table->SetDatabaseName(dir + "/songs.db");
    table->SetTableName(kDemoTableName);
    CreateDemoTable(*table);
    table->Open();
    table->Append();
    auto* source = new TDataSource(&root);
    source->SetDataSet(table);
    auto* fonora = new TVxFonora(&root);
    EXPECT_NE(SyncThread(), nullptr);
    fonora->SetDataSource(source);
    fonora->SetDataField("Voice");
    fonora->SetMaxRecordingTime(300);
    std::atomic<bool> recorded{false};
    fonora->SetOnRecorded([&](TObject*) { recorded = true; });
    ASSERT_TRUE(fonora->StartRecording());
    EXPECT_TRUE(test::PumpUntil([&] { return recorded.load(); }));
    fonora->Stop();
    table->Post();
    EXPECT_GT(fonora->GetLength(), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fonora
