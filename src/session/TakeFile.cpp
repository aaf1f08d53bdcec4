// SPDX-License-Identifier: MIT
// TakeFile: O_NOFOLLOW on every open, O_EXCL for names the program chose, and the device and
// inode of the file opened kept beside its name for the one deletion.
#include "session/TakeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// A file descriptor owned by the stream: closed when the stream goes.
class OwnedHandleStream : public THandleStream {
 public:
  using THandleStream::THandleStream;
  ~OwnedHandleStream() override {
    if (fHandle >= 0) ::close(fHandle);
  }
};

}  // namespace

// With kRandomDraws at 64, attempts 1 to 64 draw a number and may repeat one. The sweep starts at
// attempt 65, where (65 - 64 - 1) % 500 is 0 and gives 100, and reaches 599 at attempt 564.
std::string TakeFile::CandidateName(const std::string& Folder, int Attempt) {
  if (Attempt <= 0) return Folder + "__REC__.tmp";
  if (Attempt <= kRandomDraws) return Folder + "__rec__." + std::to_string(RandomNumber(500) + 100);
  return Folder + "__rec__." + std::to_string(100 + (Attempt - kRandomDraws - 1) % 500);
}

bool TakeFile::NameTaken(const std::string& Name) {
  struct stat st;
  // Failures other than ENOENT, such as a folder that may not be searched, count as taken, because
  // they do not prove the name free.
  return ::lstat(Name.c_str(), &st) == 0 || errno != ENOENT;
}

int32_t TakeFile::RandomNumber(int32_t Range) {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  // Each draw changes the one generator that all threads share. Range must be at least 1, or the
  // distribution's bounds are reversed.
  std::lock_guard guard(lock);
  return std::uniform_int_distribution<int32_t>(0, Range - 1)(generator);
}

std::unique_ptr<TStream> TakeFile::OpenNamed(const std::string& Name) {
  const int fd = ::open(Name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("Cannot create file %s. %s", Name, SysErrorMessage(err)));
  }
  // The stream takes the descriptor before the checks, so that an exception below also closes it.
  auto file = std::make_unique<OwnedHandleStream>(fd);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    throw Exception(Format("Cannot create file %s. Not a regular file", Name));
  // The mode given to open applies only to a file it creates; one that already existed keeps its
  // own until this call.
  if ((st.st_mode & 0077) != 0) ::fchmod(fd, 0600);
  Remember(Name, fd);
  return file;
}

std::unique_ptr<TStream> TakeFile::CreateOwn(const TCandidateName& NameFor, int MaxAttempts) {
  std::unique_ptr<TExclusiveFile> file = CreateExclusiveFile(NameFor, MaxAttempts);
  Remember(file->FileName(), file->Handle());
  return file;
}

void TakeFile::Remember(const std::string& Name, int Handle) {
  struct stat st;
  if (::fstat(Handle, &st) != 0) return;
  fName = Name;
  fDev = st.st_dev;
  fIno = st.st_ino;
}

std::unique_ptr<TStream> TakeFile::OpenForReading() const {
  if (fName.empty()) throw Exception("Cannot open file: no take file is open");
  const int fd = ::open(fName.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("Cannot open file %s. %s", fName, SysErrorMessage(err)));
  }
  auto file = std::make_unique<OwnedHandleStream>(fd);
  struct stat st;
  // O_NOFOLLOW does not notice another regular file put under the same name, so the descriptor
  // just opened is compared with the remembered device and inode.
  if (::fstat(fd, &st) != 0 || uint64_t(st.st_dev) != fDev || uint64_t(st.st_ino) != fIno)
    throw Exception(Format("Cannot open file %s. It is no longer the recording's file", fName));
  return file;
}

void TakeFile::Delete() {
  if (fName.empty()) return;
  struct stat st;
  // lstat looks at a symbolic link itself, so a link now standing at the name does not match even
  // when it leads to the take.
  if (::lstat(fName.c_str(), &st) == 0 && uint64_t(st.st_dev) == fDev &&
      uint64_t(st.st_ino) == fIno)
    ::unlink(fName.c_str());  // a failure to delete is ignored
  fName.clear();
}

}  // namespace fonora
