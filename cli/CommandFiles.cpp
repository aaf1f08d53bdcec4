// Input files checked before they are read, and output files written under a temporary name
// beside the target that takes the target's name only when the command commits it.
#include "CommandFiles.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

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
}  // namespace

TOutputFile::TOutputFile(std::string Target, bool Overwrite, const std::vector<std::string>& Inputs,
                         const std::vector<std::string>& DatabaseFiles)
    : fTarget(std::move(Target)) {
  const std::string file = ResolveLinks(fTarget);
  // Writing over a file of the open database would replace the database itself, -y or not.
  for (const auto& d : DatabaseFiles)
    if (SameFile(file, d))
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
  std::string pattern = dir + "." + base + ".part-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemp(name.data());
  if (fd < 0) {
    const int err = errno;
    throw Exception(Format("cannot create %s: %s", fTarget, SysErrorMessage(err)));
  }
  if (exists && !fPipe) {
    // The replacement keeps what the replaced file had: its permissions, and its owner where
    // this user may give it.
    if (fchown(fd, target.st_uid, target.st_gid) != 0) {
      // Not allowed (another owner): the file stays this user's.
    }
    fchmod(fd, target.st_mode & 07777);
  } else {
    // mkstemp makes the file private; a new file gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
  }
  close(fd);
  fTemp = name.data();
  fFile = file;
}

TOutputFile::~TOutputFile() {
  if (!fCommitted && !fDirect) ::unlink(fTemp.c_str());
}

void TOutputFile::Commit() {
  if (fDirect) {
    fCommitted = true;
    return;
  }
  if (fPipe) {
    TFileStream from(fTemp, fmOpenRead);
    TFileStream to(fFile, fmOpenWrite);
    std::vector<uint8_t> buf(1 << 16);
    for (;;) {
      const int32_t n = from.Read(buf.data(), int32_t(buf.size()));
      if (n < 0)
        throw Exception(Format("cannot read %s: %s", fTemp, SysErrorMessage(from.LastError())));
      if (n == 0) break;
      if (to.Write(buf.data(), n) != n) throw Exception(WriteFailure(fTarget, to.LastError()));
    }
    ::unlink(fTemp.c_str());
    fCommitted = true;
    return;
  }
  if (std::rename(fTemp.c_str(), fFile.c_str()) != 0) {
    const int err = errno;
    throw Exception(Format("cannot write %s: %s", fTarget, SysErrorMessage(err)));
  }
  fCommitted = true;
}
}  // namespace fonora::cli
