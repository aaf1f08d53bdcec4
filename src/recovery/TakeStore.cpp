// Storing and saving found takes (see TakeStore.h). The take is read through the stream that
// presents its finished file, and it is removed only once the copy is known to be safe.
#include "recovery/TakeStore.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// The piece size of the copy into the record.
constexpr int32_t kCopyBlock = 8000;

void FlushFolderOf(const std::string& File) {
  const size_t slash = File.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : File.substr(0, slash));
  if (const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
    ::fsync(d);
    ::close(d);
  }
}

}  // namespace

std::string TakeTimeText(std::time_t T) {
  std::tm tm{};
  localtime_r(&T, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

StoredTake StoreTake(HeldTake& Take, const std::string& Database) {
  const TakeRecord& r = Take.Record();
  if (!TakeBelongsTo(r, TakeDatabaseOf(Database)))
    throw Exception(Format("take \"%s\" belongs to \"%s\", not to \"%s\"", Take.Id(), r.database,
                           DisplayDatabaseName(Database)));
  if (Take.Plan().dataBytes == 0) throw Exception(Format("take %s holds no sound", Take.Id()));
  TTable table;
  table.SetDatabaseName(Database);
  table.SetTableName(r.table);
  table.Open();
  TField* field = table.FindField(r.field);
  if (field == nullptr || !field->IsBlob())
    throw Exception(Format("%s: field '%s' is not a blob field", r.table, r.field));
  const bool found = r.key && table.Locate(*r.key);
  if (found) {
    table.Edit();
  } else {
    table.Append();
    if (TField* name = table.FindField("Name"))
      name->SetAsString("Recovered " + TakeTimeText(r.started));
  }
  {
    RebuiltWaveStream wave(Take.TakePath(), Take.Plan());
    std::unique_ptr<TStream> blob = table.CreateBlobStream(field, bmWrite);
    std::vector<uint8_t> block(kCopyBlock);
    for (int32_t n; (n = wave.Read(block.data(), kCopyBlock)) > 0;)
      blob->WriteBuffer(block.data(), n);
  }
  table.Post();
  StoredTake stored{r.table, table.RecordKey().value_or(-1), !found};
  Take.Remove();
  return stored;
}

void SaveTakeAs(HeldTake& Take, const std::string& File) {
  std::unique_ptr<TExclusiveFile> file = CreateExclusiveFile(File, 1);
  try {
    WriteRebuiltWave(Take.TakePath(), Take.Plan(), file->Handle());
  } catch (...) {
    file->Discard();
    throw;
  }
  file.reset();
  FlushFolderOf(File);
  Take.Remove();
}

}  // namespace fonora
