// SPDX-License-Identifier: MIT
// Records three seconds from the default sound input into a new record of an SQLite table,
// stores it, and plays it back from the table on the default output.
//
//   record_play DATABASE.db      (the table "takes" is created when it is missing)
#include <fonora/component/Fonora.h>
#include <fonora/db/DBTables.h>
#include <fonora/platform/Version.h>
#include <fonora/platform/sys/MainThread.h>
#include <fonora/threads/EventDelivery.h>

#include <cstdio>

using namespace fonora;

// Runs the main thread's call queue (device events arrive through it) until Done is set.
static void WaitFor(const bool& Done) {
  while (!CheckSynchronizeUntil([&] { return Done; }, 1000)) {
  }
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: record_play DATABASE.db   (fonora %s)\n", Version());
    return 2;
  }
  try {
    TVxSyncThreadScope delivery;  // hands device events to this thread
    TComponent owner;             // frees the table, source and recorder in reverse order
    auto* table = new TTable(&owner);
    table->SetDatabaseName(argv[1]);
    table->SetTableName("takes");
    table->FieldDefs().Add("Name", ftString, 100);
    table->FieldDefs().Add("Voice", ftBlob);
    if (!table->Exists()) table->CreateTable();
    table->Open();
    auto* source = new TDataSource(&owner);
    source->SetDataSet(table);
    auto* recorder = new TVxFonora(&owner);
    recorder->SetDataSource(source);
    recorder->SetDataField("Voice");

    bool recorded = false, played = false;
    recorder->SetOnRecorded([&](TObject*) { recorded = true; });
    recorder->SetOnPlayed([&](TObject*) { played = true; });
    recorder->SetMaxRecordingTime(3000);  // milliseconds

    table->Append();
    table->FieldByName("Name")->SetAsString("three seconds");
    if (!recorder->StartRecording()) throw Exception("no usable sound input");
    WaitFor(recorded);
    recorder->Stop();
    table->Post();  // the recording goes into the Voice field
    std::string format;
    recorder->GetFormatText(format);
    std::printf("stored %.1f s as %s\n", recorder->GetDuration() / 1000, format.c_str());

    if (!recorder->Play()) throw Exception("the stored recording cannot be played");
    WaitFor(played);
    std::printf("played\n");
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "record_play: %s\n", e.what());
    return 1;
  }
}
