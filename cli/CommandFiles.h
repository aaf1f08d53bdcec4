// SPDX-License-Identifier: MIT
// The files fonora commands read and write. An input must be a seekable regular file of at most
// 2 GiB. An output appears only when complete and never replaces an input, a file of the open
// database, or an existing file without -y.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace fonora::cli {

// Opens an input file for reading. Refuses, naming the file: a directory; anything but a
// regular file (a device or a pipe: a seekable file is needed); a file over 2 GiB.
std::unique_ptr<TFileStream> OpenInputFile(const std::string& Name);
// Whether the open file Fd lies on a file system of the kernel's own (proc, sysfs, debugfs and
// the like), whose files report sizes that are not what they read.
bool OnPseudoFileSystem(int Fd);

// The size past which rec and convert make their WAVE file RF64: 2 GiB less one byte, the
// largest classic file Fonora reads. FONORA_TEST_RF64_AFTER=BYTES lowers it, so that tests can
// make small long files.
int64_t LongFileBytes();

// An output file. A new or existing regular target is written under a temporary name beside
// it (".NAME.part-XXXXXX", owner-only and locked while it is written) and takes the target's
// name only at Commit, so that a failed or interrupted command leaves nothing half-written;
// the file gets its final permissions at Commit: an existing target's (and owner, where
// allowed), else the usual ones for a new file. Part files of this user left in the folder by
// a command that was killed (no process holds their lock any more) are removed first.
// A symbolic link is written through to the file it names. An existing device is written
// directly; an existing pipe receives the finished file at Commit. Refused, naming the target,
// before anything is written: the target is one of Inputs (by identity, whatever the path or
// link) or one of DatabaseFiles (the same, or the same name in the same folder when one of the
// two does not exist yet), whatever Overwrite says; an existing regular file without Overwrite;
// a directory.
class TOutputFile {
 public:
  TOutputFile(std::string Target, bool Overwrite, const std::vector<std::string>& Inputs = {},
              const std::vector<std::string>& DatabaseFiles = {});
  // Deletes the temporary file unless it was committed.
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  const std::string& Target() const { return fTarget; }
  // The file written meanwhile: the temporary file, or the device itself.
  const std::string& TempName() const { return fTemp; }
  // A stream that writes the output: through the temporary file's descriptor as it was created
  // (never reopened or truncated), or into the device. Ask once; it must go before Commit.
  std::unique_ptr<TStream> Stream();
  // The temporary file's descriptor (-1 when writing goes into a device or pipe directly).
  int Fd() const { return fFd; }
  // True when writing goes directly into an existing device or pipe (nothing to read back).
  bool Direct() const { return fDirect; }
  // The bytes of the file written so far, past 2 GiB too; 0 when writing goes directly into a
  // device or pipe.
  int64_t WrittenBytes() const;
  // Gives the temporary file the target's name; raises naming the target on failure.
  void Commit();

 private:
  std::string fTarget, fFile, fTemp;  // as given, with links followed, written meanwhile
  bool fDirect = false;
  bool fPipe = false;  // the target is a pipe, fed from the finished file at Commit
  bool fCommitted = false;
  int fFd = -1;         // the temporary file, open (and locked) until Commit or the end
  mode_t fMode = 0600;  // what the file gets at Commit
};

}  // namespace fonora::cli
