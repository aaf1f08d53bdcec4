// SPDX-License-Identifier: MIT
// The file a take (a recording on its way into the database) is collected in: opened without
// following symbolic links, owner-only, a regular file or nothing, and remembered by name and
// identity so that only the very file opened is ever deleted, whatever the name leads to by
// then. A name the application gave is created or emptied; a name the program chose itself is
// created exclusively, the next free name of its pattern taken when it exists, so that two
// recordings never share one file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/ExclusiveFile.h"

namespace fonora {

class TakeFile {
 public:
  // The names the program gives its own take files in Folder (which ends in '/'), in the order
  // they are tried: Attempt 0 is "__REC__.tmp"; the next kRandomDraws are "__rec__.N" with N
  // drawn from 100 to 599; the last 500 are "__rec__.100" to "__rec__.599" in turn, so that a
  // search for a free one always ends.
  static std::string CandidateName(const std::string& Folder, int Attempt);
  static constexpr int kRandomDraws = 64;
  static constexpr int kCandidateCount = 1 + kRandomDraws + 500;
  // Whether anything is at Name, a dangling symbolic link included.
  static bool NameTaken(const std::string& Name);
  // A pseudo-random integer 0 <= n < Range from a generator seeded per process, so that names
  // drawn from it differ between processes started together.
  static int32_t RandomNumber(int32_t Range);

  // Opens Name (given by the application) for reading and writing: created, or emptied when
  // it exists; never through a symbolic link; refused when it is no regular file. Raises
  // "Cannot create file NAME. REASON". The stream owns the descriptor.
  std::unique_ptr<TStream> OpenNamed(const std::string& Name);
  // Creates the first free name of NameFor(0), NameFor(1)... exclusively and owner-only.
  // Raises as CreateExclusiveFile does. Name() then tells the name taken.
  std::unique_ptr<TStream> CreateOwn(const TCandidateName& NameFor, int MaxAttempts);

  // The file opened last, opened again for reading only (its own descriptor, standing at the
  // start), when its name still leads to that very file. Raises "Cannot open file NAME. REASON"
  // otherwise, or when no file is open.
  std::unique_ptr<TStream> OpenForReading() const;
  // The name of the file opened last; empty when none (or after Delete).
  const std::string& Name() const { return fName; }
  // Deletes the file opened last when its name still leads to that very file; failures are
  // ignored. Forgets it either way.
  void Delete();

 private:
  void Remember(const std::string& Name, int Handle);

  std::string fName;
  uint64_t fDev = 0, fIno = 0;
};

}  // namespace fonora
