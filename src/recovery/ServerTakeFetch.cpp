// SPDX-License-Identifier: MIT
// ServerTakeFetch: each orphan is adopted (its lock taken, so that two workstations never fetch
// the same take), read in pieces into a new file, flushed, described by a new sidecar, and only
// then removed from the server.
#include "recovery/ServerTakeFetch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "db/ServerTake.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeRecord.h"

namespace fonora {
namespace {

constexpr int32_t kPiece = 1024 * 1024;

std::string BaseName(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// Fetches one adopted take; answers the take file's path.
std::string Fetch(TServerTake& Take, const TServerTakeRow& Row, const std::string& Folder) {
  std::string reason;
  std::optional<TakeRecord> record = ParseSidecarText(Row.description, reason);
  if (!record) throw Exception("its description cannot be read: " + reason);
  std::unique_ptr<TExclusiveFile> file =
      CreateExclusiveFile(Folder + "/server-take-" + Row.object + ".wav");
  try {
    std::vector<uint8_t> piece(kPiece);
    const int64_t size = Take.Size();
    for (int64_t pos = 0; pos < size;) {
      const int32_t n = Take.ReadAt(pos, piece.data(), kPiece);
      if (n <= 0) throw Exception("the take on the server ended early");
      if (file->Write(piece.data(), n) != n)
        throw Exception(Format("Cannot write file %s", file->FileName()));
      pos += n;
    }
    if (!file->Sync()) throw Exception(Format("Cannot write file %s", file->FileName()));
    record->take = BaseName(file->FileName());
    record->journal = false;
    const int sidecar = CreateSidecar(SidecarPathOf(file->FileName()), *record);
    ::close(sidecar);
  } catch (...) {
    file->Discard();
    throw;
  }
  return file->FileName();
}

// The take of Folder that the server's take was copied from (the same recording: host, process,
// start and target), when this workstation still has it.
const HeldTake* LocalOrigin(const TakeSearch& Local, const std::string& Description) {
  std::string reason;
  const std::optional<TakeRecord> r = ParseSidecarText(Description, reason);
  if (!r) return nullptr;
  for (const auto& t : Local.takes) {
    const TakeRecord& l = t->Record();
    if (l.host == r->host && l.pid == r->pid && l.started == r->started && l.table == r->table &&
        l.field == r->field && l.key == r->key)
      return t.get();
  }
  return nullptr;
}

int64_t FileSize(const std::string& Path) {
  struct stat st {};
  return ::stat(Path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

FetchedServerTakes FetchServerTakes(const std::string& Database, const std::string& Folder) {
  FetchedServerTakes out;
  if (!ServerTakesPossible(Database)) return out;
  const std::vector<TServerTakeRow> orphans = OrphanedServerTakes(Database);
  if (orphans.empty()) return out;
  const TakeSearch local = TakeSearch::In({Folder});
  for (const TServerTakeRow& row : orphans) {
    const std::string what =
        Format("take %s of %s.%s on the server (recorded by %s on %s since %s)", row.object,
               row.table, row.field, row.role, row.host, row.started);
    try {
      std::unique_ptr<TServerTake> take = AdoptServerTake(Database, row.object);
      if (!take) continue;  // fetched by another workstation, or its recorder came back
      // A recording that died here left its own take here too, which holds at least what it
      // sent: one copy is enough, so that the take is not stored twice.
      const HeldTake* origin = LocalOrigin(local, row.description);
      if (origin && FileSize(origin->TakePath()) >= take->Size()) {
        take->Remove();
        out.problems.push_back(what + " is the take " + origin->TakePath() +
                               " of this workstation; removed from the server");
        continue;
      }
      out.takes.push_back(Fetch(*take, row, Folder));
      try {
        take->Remove();
      } catch (const Exception& e) {
        out.problems.push_back(what +
                               " is on this disk now but stays on the server too: " + e.Message());
      }
    } catch (const Exception& e) {
      out.problems.push_back(what + " is kept there: " + e.Message());
    }
  }
  return out;
}

}  // namespace fonora
