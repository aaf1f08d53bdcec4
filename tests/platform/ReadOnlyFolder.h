// SPDX-License-Identifier: MIT
// A folder that this test process cannot write, root included, for the life of the object. A
// user without privileges gets the write permission bits taken from the folder and its files;
// root, to whom permission bits do not apply, gets a read-only bind mount of the folder over
// itself, made in a private mount namespace of the calling thread (so no other process, and
// no other thread of this one, sees it). Tests open their files from the thread that made it.
//
// Problem() is empty when the folder is read-only; otherwise it says why it could not be made
// so (a root without the right to make mounts), and the test should skip with it.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace fonora::test {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string Folder) : fFolder(std::move(Folder)) {
    if (::geteuid() != 0) {
      for (const std::string& f : Files()) ::chmod(f.c_str(), 0444);
      ::chmod(fFolder.c_str(), 0555);
      fChmodded = true;
    } else if (::unshare(CLONE_NEWNS) != 0) {
      fProblem = Why("a private mount namespace");
    } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fProblem = Why("private mounts");
    } else if (::mount(fFolder.c_str(), fFolder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      fProblem = Why("a bind mount");
    } else {
      fMounted = true;
      if (::mount(nullptr, fFolder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) !=
          0)
        fProblem = Why("a read-only remount");
    }
    if (fProblem.empty() && ::access(fFolder.c_str(), W_OK) == 0)
      fProblem = "the folder is still writable";
  }
  ~ReadOnlyFolder() {
    if (fMounted) ::umount2(fFolder.c_str(), MNT_DETACH);
    if (fChmodded) {
      ::chmod(fFolder.c_str(), 0755);
      for (const std::string& f : Files()) ::chmod(f.c_str(), 0644);
    }
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  const std::string& Problem() const { return fProblem; }

 private:
  std::string Why(const char* What) const {
    return std::string("cannot make ") + fFolder + " read-only for root through " + What + ": " +
           std::strerror(errno);
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(fFolder.c_str())) {
      while (dirent* e = ::readdir(d))
        if (e->d_type == DT_REG) files.push_back(fFolder + "/" + e->d_name);
      ::closedir(d);
    }
    return files;
  }

  std::string fFolder;
  std::string fProblem;
  bool fMounted = false;
  bool fChmodded = false;
};

}  // namespace fonora::test
