// SPDX-License-Identifier: MIT
// Run-time services (see SysUtils.h): the base exception, printf-style formatting, file and
// directory helpers, the per-user cache directory and pseudo-random numbers.
#include "platform/rtl/SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

namespace fonora {

namespace detail {
std::string VFormat(const char* Fmt, ...) {
  va_list ap;
  va_start(ap, Fmt);
  va_list ap2;
  va_copy(ap2, ap);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, Fmt, ap);
  va_end(ap);
  std::string out;
  if (n < 0) {
    va_end(ap2);
    return out;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    out.assign(small, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), Fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}
}  // namespace detail

bool FileExists(const std::string& FileName) {
  struct stat st;
  return ::stat(FileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DeleteFile(const std::string& FileName) { return ::unlink(FileName.c_str()) == 0; }

std::string FileTooLargeText() { return "too large: files over 2 GiB are not supported"; }

std::string SysErrorMessage(int Error) {
  char buf[256];
  // GNU strerror_r returns the message pointer.
  const char* msg = strerror_r(Error, buf, sizeof buf);
  return msg ? std::string(msg) : std::string();
}

namespace {
std::mutex gRandomLock;
std::mt19937& RandomEngine() {
  // The fixed seed makes each run draw the same sequence until Randomize is called.
  static std::mt19937 engine(12345u);
  return engine;
}
}  // namespace

void Randomize() {
  std::lock_guard<std::mutex> lock(gRandomLock);
  RandomEngine().seed(std::random_device{}());
}

int32_t Random(int32_t Range) {
  if (Range <= 0) return 0;
  std::lock_guard<std::mutex> lock(gRandomLock);
  std::uniform_int_distribution<int32_t> dist(0, Range - 1);
  return dist(RandomEngine());
}

std::string FonoraCacheDir() {
  std::string base;
  // A relative path is ignored as if the variable were unset, and HOME is tried next.
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.cache";
  } else {
    throw Exception("Cannot find the cache directory: neither XDG_CACHE_HOME nor HOME is set");
  }
  ::mkdir(base.c_str(), 0700);  // may exist already
  std::string dir = base + "/fonora";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(Format("Cannot create directory %s: %s", dir, SysErrorMessage(errno)));
  struct stat st;
  // lstat looks at the name itself, so a symbolic link is refused even when it leads to a
  // directory.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw Exception(Format("%s is not a directory owned by this user", dir));
  // Tightens a directory that existed with wider rights: 0755 & 0077 leaves 0055, so it is set to
  // 0700.
  if ((st.st_mode & 0077) != 0) ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string FonoraDataDir() {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.local/share";
  } else {
    throw Exception("Cannot find the data directory: neither XDG_DATA_HOME nor HOME is set");
  }
  // The base folders as the usual per-user location has them, then ours.
  for (size_t slash = base.find('/', 1);; slash = base.find('/', slash + 1)) {
    const std::string part = slash == std::string::npos ? base : base.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      throw Exception(Format("Cannot create folder %s: %s", part, SysErrorMessage(errno)));
    if (slash == std::string::npos) break;
  }
  std::string dir = base + "/fonora";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(Format("Cannot create folder %s: %s", dir, SysErrorMessage(errno)));
  return dir;
}

}  // namespace fonora
