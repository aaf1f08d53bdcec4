// SPDX-License-Identifier: MIT
// Finding takes left behind by recordings that never ended (a killed program, a power cut), and
// the rescue files of posts that failed. A take is found through its sidecar; it is taken only
// when the sidecar's lock is free, and stays locked by the finder while it is held, so that a
// live recording (here or on another host sharing the folder) and a second finder are never
// touched. Nothing is deleted except through Remove, which the caller uses once the take is
// safe elsewhere or the user discarded it.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "recovery/TakeRebuild.h"
#include "recovery/TakeRecord.h"

namespace fonora {

// A take whose sidecar this process holds locked.
class FONORA_API HeldTake {
 public:
  ~HeldTake();
  HeldTake(const HeldTake&) = delete;
  HeldTake& operator=(const HeldTake&) = delete;

  // The take's id: its file's base name.
  const std::string& Id() const { return fRecord.take; }
  const std::string& TakePath() const { return fTakePath; }
  const std::string& SidecarPath() const { return fSidecarPath; }
  const TakeRecord& Record() const { return fRecord; }
  // The finished file it rebuilds into (no sound when its header never reached the disk).
  const RebuiltWave& Plan() const { return fPlan; }
  // Deletes the take and then its sidecar, and releases it.
  void Remove();

 private:
  friend struct TakeSearch;
  HeldTake() = default;
  int fLockFd = -1;
  std::string fTakePath, fSidecarPath;
  TakeRecord fRecord;
  RebuiltWave fPlan;
};

// What a search found: the takes it holds, in start order; problems with sidecars it could
// read no take from (kept, and named); and how many takes are live (locked by a recording).
struct FONORA_API TakeSearch {
  std::vector<std::unique_ptr<HeldTake>> takes;
  std::vector<std::string> problems;
  int live = 0;
  // Searches the folders (missing ones are skipped). Never raises for what a folder holds.
  static TakeSearch In(const std::vector<std::string>& Folders);
};

// The folder takes are kept in by default: the per-user cache directory.
FONORA_API std::string DefaultTakeFolder();

// A rescue file: a finished WAVE file written when storing a recording failed.
struct FONORA_API RescueFile {
  std::string path;
  int64_t bytes = 0;
  std::time_t modified = 0;
};
// The folder rescue files go to when the current directory takes none:
// the data directory's "unsaved" folder ("" when there is no data directory).
FONORA_API std::string RescueFolder();
// The regular .wav files in Folder, oldest first.
FONORA_API std::vector<RescueFile> FindRescueFiles(const std::string& Folder);

}  // namespace fonora
