// SPDX-License-Identifier: MIT
// fonora db recover: takes of recordings that never ended (the program was killed, the power
// went) and the files of posts that failed. Without an action it lists them: each take with its
// id, start time, length, format, database and target record, then the rescue files. Actions
// put takes back: --all stores every take of DATABASE into its record (a new record when that
// one was deleted), --store stores the named ones, --save writes one as a finished WAVE file,
// --discard deletes takes. A take is deleted only after it was stored (the database's commit
// returned), saved (the file flushed to disk) or discarded; a take a running recording holds
// is never touched.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>

#include "CommandFiles.h"
#include "CommandRun.h"
#include "Commands.h"
#include "Messages.h"
#include "WaveInfo.h"
#include "db/DBEngine.h"
#include "platform/rtl/FailureText.h"
#include "recovery/ServerTakeFetch.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeStore.h"

namespace fonora::cli {
namespace {

// Length and format of the finished file a take rebuilds into, as `info` reports files.
std::string Describe(const HeldTake& Take) {
  if (Take.Plan().dataBytes == 0) return "no sound";
  try {
    RebuiltWaveStream wave(Take.TakePath(), Take.Plan());
    WaveInfo info;
    std::string reason;
    if (!InspectWave(&wave, info, reason)) return "unreadable format (" + reason + ")";
    const std::string format =
        info.formatName.empty() ? info.tagName : info.tagName + ", " + info.formatName;
    return Format("%.3f s, %s", info.durationMs / 1000.0, format);
  } catch (const Exception& e) {
    return e.Message();
  }
}

std::string Target(const TakeRecord& R) {
  return Format(
      "%s.%s, %s", R.table, R.field,
      R.key ? Format("key %lld", static_cast<long long>(*R.key)) : std::string("new record"));
}

struct TRecoverOptions {
  std::string Database;
  bool All = false, Overwrite = false;
  std::vector<std::string> Store, Discard, Save, Folders;
};

// Takes whose recording their record holds already (the program died right after the post)
// are removed rather than offered: those of Database, or without it those of every SQLite
// database the takes name (a server's takes are checked once its connection string is given).
void RemoveStored(TakeSearch& Found, const std::string& Database) {
  std::vector<std::string> databases;
  if (!Database.empty()) {
    databases.push_back(Database);
  } else {
    for (const auto& t : Found.takes) {
      const std::string& d = t->Record().database;
      if (EngineNameOf(d) == "sqlite" && DatabaseExists(d) &&
          std::find(databases.begin(), databases.end(), d) == databases.end())
        databases.push_back(d);
    }
  }
  for (const std::string& d : databases)
    for (const std::string& id : RemoveStoredTakes(Found, d))
      Note(Format("fonora db recover: take %s was stored already; removed", Quoted(id)));
}

void List(TakeSearch& Found, const std::string& Database) {
  RemoveStored(Found, Database);
  const TakeDatabase database = Database.empty() ? TakeDatabase{} : TakeDatabaseOf(Database);
  int shown = 0;
  for (const auto& t : Found.takes) {
    const TakeRecord& r = t->Record();
    if (!Database.empty() && !TakeBelongsTo(r, database)) continue;
    std::cout << Quoted(t->Id(), 200) << "  " << TakeTimeText(r.started) << "  " << Describe(*t)
              << "  " << Quoted(r.database, 400) << "  " << Quoted(Target(r), 200) << "\n";
    ++shown;
  }
  for (const RescueFile& f : FindRescueFiles(RescueFolder())) {
    std::cout << "unsaved file " << Quoted(f.path, 400) << "  " << TakeTimeText(f.modified) << "  "
              << BytesText(f.bytes) << "\n";
    ++shown;
  }
  if (shown == 0) Note("fonora db recover: nothing to recover");
}

HeldTake* FindId(const TakeSearch& Found, const std::string& Id) {
  for (const auto& t : Found.takes)
    if (t->Id() == Id) return t.get();
  throw Exception(Format("no take %s to recover (see fonora db recover)", Quoted(Id)));
}

// Stores the take into its record of Database (a new record when that one is gone or was
// changed since); the take is removed once the post returned.
void Store(HeldTake& Take, const std::string& Database) {
  if (Take.Plan().dataBytes == 0)
    throw Exception(Format("take %s holds no sound; discard it with --discard %s",
                           Quoted(Take.Id()), Take.Id()));
  const std::string id = Take.Id();
  const StoredTake stored = StoreTake(Take, Database);
  const long long key = stored.key;
  if (stored.alreadyStored)
    Note(Format("fonora db recover: take %s was stored already in %s, key %lld; removed",
                Quoted(id), Quoted(stored.table), key));
  else if (stored.newRecord)
    Note(Format("fonora db recover: take %s stored into %s, key %lld (a new record: %s)",
                Quoted(id), Quoted(stored.table), key, stored.why));
  else
    Note(Format("fonora db recover: take %s stored into %s, key %lld", Quoted(id),
                Quoted(stored.table), key));
}

// Writes the take as a finished WAVE file; the take is removed once the file is on disk.
void Save(HeldTake& Take, const std::string& File, bool Overwrite) {
  struct stat st;
  const bool exists = ::stat(File.c_str(), &st) == 0;
  if (exists && !Overwrite)
    throw Exception(Format("%s: already exists; add -y (--overwrite) to replace it", File));
  if (!exists) {
    SaveTakeAs(Take, File);
    Note(Format("fonora db recover: take %s saved as %s", Take.Id(), File));
    return;
  }
  TOutputFile out(File, true, {Take.TakePath(), Take.SidecarPath()});
  if (out.Fd() >= 0) {
    WriteRebuiltWave(Take.TakePath(), Take.Plan(), out.Fd());
  } else {
    const int fd = ::open(out.TempName().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      throw Exception(Format("cannot write %s: %s", File, SysErrorMessage(err)));
    }
    try {
      WriteRebuiltWave(Take.TakePath(), Take.Plan(), fd);
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
  }
  out.Commit();
  if (out.Direct()) {
    Note(Format("fonora db recover: take %s written to %s and kept", Take.Id(), File));
    return;
  }
  const size_t slash = File.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : File.substr(0, slash + 1);
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
  Take.Remove();
  Note(Format("fonora db recover: take %s saved as %s", Take.Id(), File));
}

void Recover(const TRecoverOptions& O) {
  const bool acting = O.All || !O.Store.empty() || !O.Save.empty() || !O.Discard.empty();
  if ((O.All || !O.Store.empty()) && O.Database.empty())
    throw UsageError("--all and --store need the DATABASE to store into");
  std::vector<std::string> folders = O.Folders;
  folders.insert(folders.begin(), DefaultTakeFolder());
  // Takes a dead workstation left on the server come here first, and are found as ours.
  if (!O.Database.empty()) {
    const FetchedServerTakes fetched = FetchServerTakes(O.Database, DefaultTakeFolder());
    for (const std::string& p : fetched.problems) Note("fonora db recover: " + p);
    for (const std::string& t : fetched.takes)
      Note("fonora db recover: a take left on the server is kept in " + t + " now");
  }
  TakeSearch found = TakeSearch::In(folders);
  for (const std::string& p : found.problems) Note("fonora db recover: " + p);
  if (found.live > 0)
    Note(Format("fonora db recover: %d take(s) in use by a running recording, left alone",
                found.live));
  if (!acting) {
    List(found, O.Database);
    return;
  }
  // Every id is checked before anything is changed.
  std::vector<HeldTake*> store, discard, skipped;
  for (const auto& id : O.Store) store.push_back(FindId(found, id));
  for (const auto& id : O.Discard) discard.push_back(FindId(found, id));
  HeldTake* save = O.Save.empty() ? nullptr : FindId(found, O.Save[0]);
  if (O.All) {
    const TakeDatabase database = TakeDatabaseOf(O.Database);
    for (const auto& t : found.takes) {
      if (!TakeBelongsTo(t->Record(), database)) continue;
      if (t->Plan().dataBytes > 0)
        store.push_back(t.get());
      else
        skipped.push_back(t.get());
    }
    if (store.empty() && skipped.empty())
      Note("fonora db recover: no take of this database to store");
  }
  int failures = 0;
  // A take of the database that --all cannot store is named, and makes the command fail.
  for (HeldTake* t : skipped) {
    Fail("db recover", Format("take %s holds no sound (its header never reached the disk); "
                              "skipped: save it with --save or discard it with --discard %s",
                              Quoted(t->Id()), t->Id()));
    ++failures;
  }
  auto attempt = [&](const std::function<void()>& Body) {
    try {
      Body();
    } catch (const std::exception& e) {
      Fail("db recover", MessageOf(e) + "; the take is kept");
      ++failures;
    }
  };
  std::map<HeldTake*, bool> done;
  for (HeldTake* t : store) {
    if (done[t]) continue;
    done[t] = true;
    attempt([&] { Store(*t, O.Database); });
  }
  if (save) attempt([&] { Save(*save, O.Save[1], O.Overwrite); });
  for (HeldTake* t : discard) {
    t->Remove();
    Note(Format("fonora db recover: take %s discarded", t->Id()));
  }
  if (failures > 0) throw Exception(Format("%d take(s) could not be recovered", failures));
}

}  // namespace

void NoteRecoverableTakes(const std::string& Database) {
  try {
    const TakeDatabase database = TakeDatabaseOf(Database);
    int count = 0;
    for (const auto& t : TakeSearch::In({DefaultTakeFolder()}).takes)
      if (TakeBelongsTo(t->Record(), database)) ++count;
    if (count > 0)
      Note(
          Format("fonora db record: %d recording(s) of this database from an earlier run can be "
                 "put back: fonora db recover %s",
                 count, DisplayDatabaseName(Database)));
  } catch (const std::exception&) {
    // A note only: a cache folder that cannot be read does not stop the recording.
  }
}

void SetupDbRecover(CLI::App& Db) {
  auto* sub = Db.add_subcommand(
      "recover", "List and restore takes of recordings that never ended, and unsaved files");
  auto o = std::make_shared<TRecoverOptions>();
  sub->add_option("DATABASE", o->Database,
                  "the database whose takes to list or store (default: list every take)");
  sub->add_flag("--all", o->All, "store every take of DATABASE into its record");
  sub->add_option("--store", o->Store, "store these takes (by id) into their records")
      ->expected(1, -1);
  sub->add_option("--save", o->Save, "write take ID as a finished WAVE file")
      ->expected(2)
      ->type_name("ID FILE");
  sub->add_option("--discard", o->Discard, "delete these takes (by id)")->expected(1, -1);
  sub->add_option("--dir", o->Folders,
                  "look for takes in this folder too (a temporary file named elsewhere)");
  sub->add_flag("-y,--overwrite", o->Overwrite, "--save may replace an existing file");
  sub->add_flag_callback(
      "-q,--quiet", [] { SetQuiet(true); }, "no progress or summary on stderr");
  sub->footer(
      "Takes are kept in the cache folder (${XDG_CACHE_HOME:-~/.cache}/fonora) while they are "
      "recorded; unsaved files in ${XDG_DATA_HOME:-~/.local/share}/fonora/unsaved. A take is "
      "deleted only once it was stored, saved or discarded.\n");
  sub->callback([o] { RunCommand("db recover", [&] { Recover(*o); }); });
}

}  // namespace fonora::cli
