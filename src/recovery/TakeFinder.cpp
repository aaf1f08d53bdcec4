// SPDX-License-Identifier: MIT
// Finding takes. A sidecar counts when it is a regular file of this user whose name ends in
// ".take"; it is opened without following links, locked without waiting (a held lock means a
// live recording: skipped, never read), and checked to still be the file of that name after the
// lock was won (a finder that raced with a Remove would otherwise hold a deleted sidecar).
#include "recovery/TakeFinder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

bool EndsWith(const std::string& S, const std::string& Suffix) {
  return S.size() > Suffix.size() &&
         S.compare(S.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

std::vector<std::string> NamesIn(const std::string& Folder) {
  std::vector<std::string> names;
  DIR* d = ::opendir(Folder.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

HeldTake::~HeldTake() {
  if (fLockFd >= 0) ::close(fLockFd);
}

void HeldTake::Remove() {
  if (fLockFd < 0) return;
  ::unlink(fTakePath.c_str());
  ::unlink(fSidecarPath.c_str());
  ::close(fLockFd);
  fLockFd = -1;
}

TakeSearch TakeSearch::In(const std::vector<std::string>& Folders) {
  TakeSearch found;
  for (const std::string& folder : Folders) {
    for (const std::string& name : NamesIn(folder)) {
      if (!EndsWith(name, kSidecarSuffix)) continue;
      const std::string sidecar = folder + "/" + name;
      // Open for writing: a lock on a shared (NFS) folder is a write lock.
      const int fd = ::open(sidecar.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) continue;
      struct stat st, now;
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        continue;
      }
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
          ++found.live;
        else
          found.problems.push_back(
              Format("%s: cannot be locked: %s (left as it is)", sidecar, SysErrorMessage(errno)));
        ::close(fd);
        continue;
      }
      if (::lstat(sidecar.c_str(), &now) != 0 || now.st_ino != st.st_ino ||
          now.st_dev != st.st_dev) {
        ::close(fd);
        continue;
      }
      std::string reason;
      std::optional<TakeRecord> record = ReadSidecar(fd, reason);
      const std::string stem = name.substr(0, name.size() - std::string(kSidecarSuffix).size());
      if (record && record->take != stem) {
        record.reset();
        reason = "it names another file than the one beside it";
      }
      std::unique_ptr<HeldTake> take(new HeldTake());
      take->fLockFd = fd;
      take->fSidecarPath = sidecar;
      take->fTakePath = folder + "/" + stem;
      if (record) {
        try {
          take->fPlan = PlanRebuildOfFile(record->format, take->fTakePath);
        } catch (const Exception& e) {
          record.reset();
          reason = e.Message();
        }
      }
      if (!record) {
        found.problems.push_back(Format("%s: %s (left as it is)", sidecar, reason));
        continue;  // the take is released again, untouched
      }
      take->fRecord = std::move(*record);
      found.takes.push_back(std::move(take));
    }
  }
  std::stable_sort(found.takes.begin(), found.takes.end(), [](const auto& A, const auto& B) {
    return A->Record().started < B->Record().started;
  });
  return found;
}

std::string DefaultTakeFolder() { return FonoraCacheDir(); }

std::string RescueFolder() {
  try {
    return FonoraDataDir() + "/unsaved";
  } catch (const Exception&) {
    return "";  // no data directory: no rescue files either
  }
}

std::vector<RescueFile> FindRescueFiles(const std::string& Folder) {
  std::vector<RescueFile> files;
  if (Folder.empty()) return files;
  for (const std::string& name : NamesIn(Folder)) {
    if (!EndsWith(name, ".wav")) continue;
    const std::string path = Folder + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    files.push_back({path, static_cast<int64_t>(st.st_size), st.st_mtime});
  }
  std::stable_sort(files.begin(), files.end(), [](const RescueFile& A, const RescueFile& B) {
    return A.modified < B.modified;
  });
  return files;
}

}  // namespace fonora
