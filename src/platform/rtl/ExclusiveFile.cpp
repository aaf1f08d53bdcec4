// SPDX-License-Identifier: MIT
// Exclusive, owner-only file creation with a new name on collision. O_EXCL with O_CREAT makes
// the check for an existing name and the creation one step, so that no other process can slip
// a file or a link in between; O_NOFOLLOW refuses a link even where O_EXCL alone would not.
#include "platform/rtl/ExclusiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/SysUtils.h"

namespace fonora {

TExclusiveFile::TExclusiveFile(int Handle, std::string FileName)
    : THandleStream(Handle), fFileName(std::move(FileName)) {}

TExclusiveFile::~TExclusiveFile() {
  if (fHandle >= 0) ::close(fHandle);
}

bool TExclusiveFile::Sync() { return fHandle >= 0 && ::fsync(fHandle) == 0; }

void TExclusiveFile::Discard() {
  if (fHandle < 0) return;
  struct stat own {
  }, named{};
  const bool same = ::fstat(fHandle, &own) == 0 && ::lstat(fFileName.c_str(), &named) == 0 &&
                    own.st_dev == named.st_dev && own.st_ino == named.st_ino;
  ::close(fHandle);
  fHandle = -1;
  if (same) ::unlink(fFileName.c_str());
}

std::string NumberedFileName(const std::string& FileName, int Attempt) {
  if (Attempt <= 0) return FileName;
  const size_t slash = FileName.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = FileName.rfind('.');
  // A leading dot names a hidden file, not an extension.
  if (dot == std::string::npos || dot <= base) dot = FileName.size();
  return FileName.substr(0, dot) + Format("-%d", Attempt + 1) + FileName.substr(dot);
}

std::unique_ptr<TExclusiveFile> CreateExclusiveFile(const TCandidateName& NameFor,
                                                    int MaxAttempts) {
  std::string name;
  for (int attempt = 0; attempt < MaxAttempts; ++attempt) {
    name = NameFor(attempt);
    const int fd =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0) {
      // The mode given to open passes through the umask, which can only take bits away; a
      // file that is ours alone stays so whatever the umask.
      return std::make_unique<TExclusiveFile>(fd, name);
    }
    if (errno != EEXIST) {
      const int err = errno;
      throw Exception(Format("Cannot create file %s. %s", name, SysErrorMessage(err)));
    }
  }
  throw Exception(
      Format("Cannot create file %s. %d names of this pattern are taken", name, MaxAttempts));
}

std::unique_ptr<TExclusiveFile> CreateExclusiveFile(const std::string& FileName, int MaxAttempts) {
  return CreateExclusiveFile([&](int Attempt) { return NumberedFileName(FileName, Attempt); },
                             MaxAttempts);
}

}  // namespace fonora
