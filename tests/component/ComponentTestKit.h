// SPDX-License-Identifier: MIT
// The component at work in a test: a private directory (also the cache directory, so that
// temporary recording files and spilled blob data land there), an SQLite database holding the
// demo table, the virtual sound backend, and a TTable, TDataSource and TVxFonora bound to
// "Voice" as the demo binds them. Events are delivered on the test's thread.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "audio/AudioTestKit.h"
#include "component/DemoTable.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "platform/sys/Thread.h"
#include "support/Deliveries.h"
#include "support/SyncThreadEnvironment.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::comptest {

inline std::string ReadFileBytes(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fonora-comp-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    fEnv.reset(new test::ScopedEnv({{"XDG_CACHE_HOME", fDir.c_str()},
                                    {"FONORA_AUDIO", "virtual"},
                                    {"FONORA_VIRTUAL_INPUT", "tone:440"},
                                    {"FONORA_VIRTUAL_OUTPUT", "null"},
                                    {"FONORA_VIRTUAL_PACE", "fast"}}));
    fPath = fDir + "/songs.db";
    {
      TTable t;
      t.SetDatabaseName(fPath);
      t.SetTableName(kDemoTableName);
      CreateDemoTable(t);
      t.Open();
      for (const char* name : {"first", "second", "third"}) {
        t.Append();
        t.FieldByName("Name")->SetAsString(name);
        t.Post();
      }
    }
    SetExceptionHook([this](std::exception_ptr E) {
      try {
        std::rethrow_exception(E);
      } catch (const std::exception& e) {
        fErrors.push_back(e.what());
      }
    });
    Bind();
  }

  void TearDown() override {
    fRoot.reset();
    CheckSynchronize(0);
    SetExceptionHook(nullptr);
    fEnv.reset();
    std::filesystem::remove_all(fDir);
  }

  // A table, data source and component, as the demo makes them.
  virtual TTable* MakeTable(TComponent* Owner) { return new TTable(Owner); }
  void Bind() {
    fRoot = std::make_unique<TComponent>();
    fTable = MakeTable(fRoot.get());
    fTable->SetDatabaseName(fPath);
    fTable->SetTableName(kDemoTableName);
    fTable->SetBusyTimeoutMS(200);
    fSource = new TDataSource(fRoot.get());
    fSource->SetDataSet(fTable);
    fFonora = new TVxFonora(fRoot.get());
    fFonora->SetDataSource(fSource);
    fFonora->SetDataField("Voice");
    fTable->Open();
  }

  // Records Milliseconds of the virtual tone (limit reached, then Stop), as the demo's stop
  // button does on OnRecorded.
  void Record(int32_t Milliseconds) {
    fFonora->SetMaxRecordingTime(Milliseconds);
    std::atomic<bool> reached{false};
    fFonora->SetOnRecorded([&](TObject*) { reached = true; });
    ASSERT_TRUE(fFonora->StartRecording());
    ASSERT_TRUE(test::PumpUntil([&] { return reached.load() || !fErrors.empty(); }));
    fFonora->SetOnRecorded(nullptr);
    fFonora->Stop();
    ASSERT_TRUE(fErrors.empty()) << fErrors.front();
  }

  // The stored bytes of the current record's Voice, from a second connection.
  std::string StoredVoice(const std::string& Name) {
    TTable t;
    t.SetDatabaseName(fPath);
    t.SetTableName(kDemoTableName);
    t.SetReadOnly(true);
    t.Open();
    for (t.First(); !t.Eof(); t.Next())
      if (t.FieldByName("Name")->AsString() == Name) return t.FieldByName("Voice")->AsString();
    return "<no record>";
  }

  // Runs every delivery posted so far.
  void Drain() { test::DrainDeliveries(); }

  std::string fDir, fPath;
  std::unique_ptr<test::ScopedEnv> fEnv;
  std::unique_ptr<TComponent> fRoot;
  TTable* fTable = nullptr;
  TDataSource* fSource = nullptr;
  TVxFonora* fFonora = nullptr;
  std::vector<std::string> fErrors;
};

}  // namespace fonora::comptest
