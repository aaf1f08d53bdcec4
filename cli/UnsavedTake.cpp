// SPDX-License-Identifier: MIT
// Keeping a take that could not be stored: each take gets its own exclusive, owner-only file,
// so two failures in the same second keep two takes; a place that refuses (not writable, full)
// is given up for the next, and the file written only half is removed.
#include "UnsavedTake.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <ctime>
#include <string_view>
#include <vector>

#include "CommandRun.h"
#include "Messages.h"
#include "component/DemoTable.h"
#include "db/DBEngine.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {
namespace {

std::string CurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  if (::getcwd(buf.data(), buf.size()) == nullptr)
    throw Exception(Format("cannot find the current directory: %s", SysErrorMessage(errno)));
  return buf.data();
}

std::string UnsavedDirectory() {
  const std::string dir = FonoraDataDir() + "/unsaved";
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw Exception(Format("Cannot create folder %s: %s", dir, SysErrorMessage(errno)));
  return dir;
}

// Writes the take into a new file in Dir; answers its name, or raises with the reason.
std::string KeepIn(const std::string& Dir, const std::string& Name,
                   const std::function<void(TStream*)>& Write) {
  auto file = CreateExclusiveFile(Dir + "/" + Name);
  TWatchedStream watched(file.get(), false);
  try {
    Write(&watched);
    if (!file->Sync()) throw Exception(WriteFailure(file->FileName(), errno));
  } catch (const std::exception& e) {
    const int err = watched.WriteError();
    file->Discard();
    if (err != 0) throw Exception(WriteFailure(file->FileName(), err));
    throw;
  }
  return file->FileName();
}

// A shell word: quoted unless it is made of characters the shell takes literally.
std::string ShellWord(const std::string& Text) {
  bool plain = !Text.empty();
  for (unsigned char c : Text)
    if (!(std::isalnum(c) || std::string_view("@%+=:,./_-").find(char(c)) != std::string::npos))
      plain = false;
  if (plain) return Text;
  std::string q = "'";
  for (char c : Text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

std::string UnsavedTakeName(const std::string& Table, int64_t Key) {
  std::string table;
  for (unsigned char c : Table) table += std::isalnum(c) || c == '_' || c == '-' ? char(c) : '_';
  char stamp[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
  return Format("fonora-unsaved-%s-%lld-%s.wav", table, static_cast<long long>(Key), stamp);
}

std::string KeepUnsavedTake(const std::string& Table, int64_t Key,
                            const std::function<void(TStream*)>& Write, std::string* Refused) {
  const std::string name = UnsavedTakeName(Table, Key);
  if (Refused != nullptr) Refused->clear();
  std::string here;
  try {
    return KeepIn(CurrentDirectory(), name, Write);
  } catch (const std::exception& e) {
    here = MessageOf(e);
  }
  try {
    std::string kept = KeepIn(UnsavedDirectory(), name, Write);
    if (Refused != nullptr) *Refused = here;
    return kept;
  } catch (const std::exception& e) {
    throw Exception(here + "; " + MessageOf(e));
  }
}

std::string ImportCommand(const std::string& Database, const std::string& Table,
                          const std::string& Field, int64_t Key, const std::string& File) {
  std::string command = "fonora db import " + ShellWord(DisplayDatabaseName(Database)) + " " +
                        std::to_string(Key) + " " + ShellWord(File);
  if (Table != kDemoTableName) command += " --table " + ShellWord(Table);
  if (Field != kDemoVoiceField) command += " --field " + ShellWord(Field);
  return command;
}

}  // namespace fonora::cli
