// SPDX-License-Identifier: MIT
// Input files checked before they are read, and output files written under a temporary name
// beside the target that takes the target's name only when the command commits it.
#include "CommandFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "Messages.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {

std::unique_ptr<TFileStream> OpenInputFile(const std::string& Name) {
  struct stat st {};
  if (::stat(Name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    throw Exception(
        Format("%s: not a regular file: a seekable file is needed (not a pipe or device)", Name));
  // Directories and files over 2 GiB are refused by the file stream itself.
  return std::make_unique<TFileStream>(Name, fmOpenRead);
}

bool OnPseudoFileSystem(int Fd) {
  struct statfs fs {};
  if (::fstatfs(Fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
      return true;
    default:
      return false;
  }
}

namespace {
// The file a path names once symbolic links are followed, also when the last link dangles
// (writing then creates the file it names). Gives up after 40 links, as the system does.
std::string ResolveLinks(std::string Path) {
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st {};
    if (::lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return Path;
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = ::readlink(Path.c_str(), buf.data(), PATH_MAX);
    if (n < 0) return Path;
    std::string link(buf.data(), size_t(n));
    if (!link.empty() && link[0] == '/') {
      Path = link;
    } else {
      const size_t slash = Path.rfind('/');
      Path = (slash == std::string::npos ? "" : Path.substr(0, slash + 1)) + link;
    }
  }
  throw Exception(Format("%s: %s", Path, SysErrorMessage(ELOOP)));
}
}  // namespace

namespace {
// Whether Name has the form of a part file: "." NAME ".part-" and six characters of mkstemp.
bool IsPartFileName(const std::string& Name) {
  const size_t at = Name.rfind(".part-");
  if (Name.size() < 2 || Name[0] != '.' || at == std::string::npos || at < 1 ||
      Name.size() - at != 12)
    return false;
  for (size_t i = at + 6; i < Name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(Name[i]))) return false;
  return true;
}

// Removes part files in Dir that this user's commands left when they were killed: regular
// files of this user in the part-file form that no process holds locked. A file younger than a
// few seconds is left alone (its command may be between making it and locking it).
void RemoveStalePartFiles(const std::string& Dir) {
  DIR* d = ::opendir(Dir.c_str());
  if (d == nullptr) return;
  const time_t now = ::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (!IsPartFileName(name)) continue;
    const std::string path = Dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {
    }, again{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        now - st.st_mtime > 5 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &again) == 0 && again.st_dev == st.st_dev &&
        again.st_ino == st.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(d);
}

// The folder part of a path ("." for a bare name) and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  if (slash == std::string::npos) return {".", Path};
  return {slash == 0 ? "/" : Path.substr(0, slash), Path.substr(slash + 1)};
}

// Whether A and B are one file: by identity when both exist, else the same name in the same
// folder (which writing would make one file).
bool SameFile(const std::string& A, const std::string& B) {
  struct stat a {
  }, b{};
  const bool hasA = ::stat(A.c_str(), &a) == 0, hasB = ::stat(B.c_str(), &b) == 0;
  if (hasA && hasB) return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  const auto [dirA, nameA] = SplitPath(A);
  const auto [dirB, nameB] = SplitPath(B);
  struct stat da {
  }, db{};
  return nameA == nameB && ::stat(dirA.c_str(), &da) == 0 && ::stat(dirB.c_str(), &db) == 0 &&
         da.st_dev == db.st_dev && da.st_ino == db.st_ino;
}
// Whether Path is the write-ahead log, shared memory or rollback journal of the database file
// Database under another of its names (a hard link): SQLite names them after the path a
// connection opened, so every name of the file has its own, all of them live.
bool IsSideFileOf(const std::string& Path, const std::string& Database) {
  struct stat db {
  }, base{};
  if (::stat(Database.c_str(), &db) != 0 || !S_ISREG(db.st_mode)) return false;
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string s = suffix;
    if (Path.size() <= s.size() || Path.compare(Path.size() - s.size(), s.size(), s) != 0) continue;
    const std::string stem = Path.substr(0, Path.size() - s.size());
    if (::stat(stem.c_str(), &base) == 0 && base.st_dev == db.st_dev && base.st_ino == db.st_ino)
      return true;
  }
  return false;
}
}  // namespace

TOutputFile::TOutputFile(std::string Target, bool Overwrite, const std::vector<std::string>& Inputs,
                         const std::vector<std::string>& DatabaseFiles)
    : fTarget(std::move(Target)) {
  const std::string file = ResolveLinks(fTarget);
  // Writing over a file of the open database would replace the database itself, -y or not.
  for (const auto& d : DatabaseFiles)
    if (SameFile(file, d) || IsSideFileOf(file, d))
      throw Exception(
          Format("%s: is a file of the database (%s); choose another output", fTarget, d));
  struct stat target {};
  const bool exists = ::stat(file.c_str(), &target) == 0;
  if (exists) {
    for (const auto& in : Inputs) {
      struct stat s {};
      if (::stat(in.c_str(), &s) == 0 && s.st_dev == target.st_dev && s.st_ino == target.st_ino)
        throw Exception(Format("%s: is the input file %s; choose another output", fTarget, in));
    }
    if (S_ISDIR(target.st_mode)) throw Exception(Format("%s: is a directory", fTarget));
    if (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode)) {
      // A pipe is not replaced but fed: a WAVE file's sizes are written last, after seeking
      // back, so the file is made beside it and poured into it whole at Commit.
      fPipe = true;
    } else if (!S_ISREG(target.st_mode)) {
      // A device is not replaced but written into.
      fTemp = file;
      fDirect = true;
      return;
    } else if (!Overwrite) {
      throw Exception(Format("%s: already exists; add -y (--overwrite) to replace it", fTarget));
    }
  }
  // The temporary file lives beside the file it replaces, so that the rename stays on one file
  // system; a hidden name keeps it out of the way meanwhile.
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  if (base.empty()) throw Exception(Format("%s: not a file name", fTarget));
  RemoveStalePartFiles(dir.empty() ? "." : dir);
  std::string pattern = dir + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemp makes the file owner-only; it stays so until Commit, and locked while this command
  // lives, so that no later command takes it for a killed one's.
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("cannot create %s: %s", fTarget, SysErrorMessage(err)));
  }
  ::flock(fd, LOCK_EX | LOCK_NB);
  if (exists && !fPipe) {
    // The replacement keeps what the replaced file had: its permissions, and its owner where
    // this user may give it.
    if (fchown(fd, target.st_uid, target.st_gid) != 0) {
      // Not allowed (another owner): the file stays this user's.
    }
    fMode = target.st_mode & 07777;
  } else {
    // A new file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fMode = 0666 & ~mask;
  }
  fFd = fd;
  fTemp = name.data();
  fFile = file;
}

int64_t LongFileBytes() {
  const char* hook = std::getenv("FONORA_TEST_RF64_AFTER");
  if (hook != nullptr && *hook != '\0') {
    char* end = nullptr;
    const long long bytes = std::strtoll(hook, &end, 10);
    if (*end == '\0' && bytes > 0 && bytes < MaxFileSize) return bytes;
  }
  return MaxFileSize;
}

int64_t TOutputFile::WrittenBytes() const {
  struct stat st;
  if (fDirect || fFd < 0 || ::fstat(fFd, &st) != 0) return 0;
  return st.st_size;
}

std::unique_ptr<TStream> TOutputFile::Stream() {
  if (fFd < 0) return std::make_unique<TFileStream>(fTemp, fmCreate);
  return std::make_unique<THandleStream>(fFd);
}

TOutputFile::~TOutputFile() {
  if (!fCommitted && !fDirect) ::unlink(fTemp.c_str());
  if (fFd >= 0) ::close(fFd);
}

void TOutputFile::Commit() {
  if (fDirect) {
    fCommitted = true;
    return;
  }
  if (fPipe) {
    // Read from the descriptor it was written through: a long file passes 2 GiB.
    TFileStream to(fFile, fmOpenWrite);
    std::vector<uint8_t> buf(1 << 16);
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fFd, buf.data(), buf.size(), at);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw Exception(Format("cannot read %s: %s", fTemp, SysErrorMessage(errno)));
      if (got == 0) break;
      const auto n = static_cast<int32_t>(got);
      at += got;
      if (to.Write(buf.data(), n) != n) throw Exception(WriteFailure(fTarget, to.LastError()));
    }
    ::unlink(fTemp.c_str());
    fCommitted = true;
    return;
  }
  // The final permissions only now: while written, nobody else could read the file.
  fchmod(fFd, fMode);
  if (std::rename(fTemp.c_str(), fFile.c_str()) != 0) {
    const int err = errno;
    throw Exception(Format("cannot write %s: %s", fTarget, SysErrorMessage(err)));
  }
  fCommitted = true;
}
}  // namespace fonora::cli
