// SPDX-License-Identifier: MIT
// Files this process makes for itself and nobody else: created exclusively (never an existing
// file, never through a symbolic link), readable and writable by the owner alone (0600). When
// the wanted name is taken, the next free name of the same pattern is used, so that two writers
// never share a file and neither replaces what the other wrote.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// An open file that CreateExclusiveFile made; owns its descriptor and closes it when destroyed.
class FONORA_API TExclusiveFile : public THandleStream {
 public:
  TExclusiveFile(int Handle, std::string FileName);
  ~TExclusiveFile() override;
  // The name the file was created with.
  const std::string& FileName() const { return fFileName; }
  // Forces what was written to the disk; false (errno set) when the system cannot.
  bool Sync();
  // Closes and deletes the file, when its name still leads to this very file (for a write that
  // failed half-way). The object stays usable only for FileName().
  void Discard();

 private:
  std::string fFileName;
};

// Candidate names: NameFor(0) is the wanted name, NameFor(1), NameFor(2)... the ones tried after
// it when it is taken.
using TCandidateName = std::function<std::string(int Attempt)>;

// Creates the first free name of NameFor(0), NameFor(1)... (at most MaxAttempts of them),
// exclusively and owner-only. Raises "Cannot create file NAME. REASON" when a name fails for
// another reason than being taken (a missing or read-only folder, a full disk), or when every
// candidate is taken.
FONORA_API std::unique_ptr<TExclusiveFile> CreateExclusiveFile(const TCandidateName& NameFor,
                                                               int MaxAttempts = 1000);
// The same for one wanted name: "dir/take.wav", then "dir/take-2.wav", "dir/take-3.wav"...
// (the number goes before the last extension, if the name has one).
FONORA_API std::unique_ptr<TExclusiveFile> CreateExclusiveFile(const std::string& FileName,
                                                               int MaxAttempts = 1000);
// The numbered form of FileName that CreateExclusiveFile tries at Attempt (0: FileName itself).
std::string NumberedFileName(const std::string& FileName, int Attempt);

}  // namespace fonora
