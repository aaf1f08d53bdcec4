// SPDX-License-Identifier: MIT
// The sidecar of a take: JSON text written once, exclusively and owner-only, and read back
// strictly (every field checked for its type and range; the take's name must be a plain base
// name so that a sidecar cannot name a file outside its folder).
#include "recovery/TakeRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// The parser accepts this number alone, so raising it makes sidecars that carry the old one
// unreadable. Fields that may be absent are handled one by one in ParseSidecarText instead.
constexpr int kSidecarVersion = 1;
// A version at its limit of 16 KiB fills 32 KiB as hexadecimal, half of this.
constexpr size_t kMaxSidecarBytes = size_t{64} * 1024;

// Two lower-case digits a byte, high half first: 0x1F gives "1f".
std::string Hex(const std::vector<uint8_t>& Bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : Bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Undoes Hex and also takes capitals: "a7" gives 10 * 16 + 7 = 167. Empty text gives an empty
// vector, not a failure, so an empty recordVersion reads back as an unknown version.
std::optional<std::vector<uint8_t>> FromHex(const std::string& Text) {
  if (Text.size() % 2 != 0) return std::nullopt;
  auto nibble = [](char C) -> int {
    if (C >= '0' && C <= '9') return C - '0';
    if (C >= 'a' && C <= 'f') return C - 'a' + 10;
    if (C >= 'A' && C <= 'F') return C - 'A' + 10;
    return -1;
  };
  std::vector<uint8_t> out;
  for (size_t i = 0; i < Text.size(); i += 2) {
    const int hi = nibble(Text[i]), lo = nibble(Text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return out;
}

// Written in UTC to the whole second, so FromUtcText gets the same time back whatever zone the
// reader is in.
std::string UtcText(std::time_t T) {
  std::tm tm{};
  gmtime_r(&T, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::optional<std::time_t> FromUtcText(const std::string& Text) {
  std::tm tm{};
  const char* end = strptime(Text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  // strptime stops after the last thing it matched, so text left over behind the Z has to be
  // refused here.
  if (end == nullptr || *end != '\0') return std::nullopt;
  // timegm reads the fields as UTC; mktime would shift them by the local zone.
  return timegm(&tm);
}

// A slash or ".." could lead out of the folder, "." names the folder itself, and a NUL would cut
// the name short in a C call.
bool IsPlainBaseName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\0') == std::string::npos;
}

// Flushing a file does not by itself make its folder entry last, so the folder is flushed too. A
// folder that cannot be opened is passed over without an error.
void FlushFolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  // "a/b.take" gives "a" and "b.take" gives "."; "/b.take" needs its own case because the part
  // before its slash is empty.
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : Path.substr(0, slash));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string SidecarPathOf(const std::string& TakePath) { return TakePath + kSidecarSuffix; }

std::string DatabaseIdentity(const std::string& DatabaseName) {
  if (EngineNameOf(DatabaseName) != "sqlite") return DisplayDatabaseName(DatabaseName);
  // realpath allocates the result, which is freed here once copied. It fails for a file that does
  // not exist yet, and the absolute path is then put together below without resolving links.
  if (char* real = ::realpath(DatabaseName.c_str(), nullptr)) {
    std::string path = real;
    std::free(real);
    return path;
  }
  if (!DatabaseName.empty() && DatabaseName[0] == '/') return DatabaseName;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return DatabaseName;
  return std::string(cwd) + "/" + DatabaseName;
}

// An SQLite file is known by its path alone and is not opened here, so its id stays empty and
// TakeBelongsTo compares names.
TakeDatabase TakeDatabaseOf(const std::string& DatabaseName) {
  TakeDatabase d{DatabaseIdentity(DatabaseName), ""};
  if (EngineNameOf(DatabaseName) == "sqlite") return d;
  try {
    TEngineOptions o;
    o.ReadOnly = true;
    // The engine is a temporary, so it is gone when this statement ends and only the id is kept.
    d.id = OpenDatabase(DatabaseName, o)->DatabaseId();
  } catch (const Exception&) {
  }
  return d;
}

TakeDatabase TakeDatabaseOf(const TTable& Table) {
  TakeDatabase d{DatabaseIdentity(Table.DatabaseName()), ""};
  try {
    if (Table.Active()) d.id = Table.DatabaseId();
  } catch (const Exception&) {
  }
  return d;
}

// When both ids are known they decide alone: equal names do not rescue differing ids.
bool TakeBelongsTo(const TakeRecord& R, const TakeDatabase& D) {
  if (!R.databaseId.empty() && !D.id.empty()) return R.databaseId == D.id;
  return R.database == D.name;
}

std::string HostName() {
  // Zero filled and passed one byte short, so the text is terminated even when the host name is
  // cut.
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

std::string SidecarText(const TakeRecord& R) {
  nlohmann::ordered_json j;
  j["version"] = kSidecarVersion;
  j["take"] = R.take;
  j["kind"] = R.journal ? "journal" : "file";
  j["database"] = R.database;
  if (!R.databaseId.empty()) j["database_id"] = R.databaseId;
  j["table"] = R.table;
  j["field"] = R.field;
  // A record without a key is written as null, not left out, because the parser takes a missing
  // key for damage.
  j["key"] = R.key ? nlohmann::ordered_json(*R.key) : nlohmann::ordered_json(nullptr);
  // In hexadecimal: a version may hold any bytes, and must come back exactly.
  j["recordVersion"] = Hex(std::vector<uint8_t>(R.version.begin(), R.version.end()));
  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  for (const auto& [name, value] : R.values) values[name] = value;
  j["values"] = values;
  j["format"] = Hex(R.format);
  j["started"] = UtcText(R.started);
  j["pid"] = R.pid;
  j["host"] = R.host;
  // Names from a database may hold invalid UTF-8; they must not make the writer throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<TakeRecord> ParseSidecarText(const std::string& Text, std::string& Reason) {
  // The false turns exceptions off: bad JSON comes back as a discarded value, tested next.
  nlohmann::json j = nlohmann::json::parse(Text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    Reason = "not a take description (no JSON object)";
    return std::nullopt;
  }
  // Answers null both for a missing field and for one of another type. The pointer leads into j,
  // so it holds only while j lives unchanged.
  auto str = [&](const char* K) -> const std::string* {
    auto it = j.find(K);
    return it != j.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
  };
  auto version = j.find("version");
  if (version == j.end() || !version->is_number_integer() || *version != kSidecarVersion) {
    Reason = "unknown take description version";
    return std::nullopt;
  }
  TakeRecord r;
  const std::string *take = str("take"), *kind = str("kind"), *db = str("database"),
                    *table = str("table"), *field = str("field"), *format = str("format"),
                    *started = str("started"), *host = str("host");
  if (!take || !kind || !db || !table || !field || !format || !started || !host) {
    Reason = "a field is missing or of the wrong type";
    return std::nullopt;
  }
  if (!IsPlainBaseName(*take)) {
    Reason = "the take's name is not a plain file name";
    return std::nullopt;
  }
  if (*kind != "file" && *kind != "journal") {
    Reason = "unknown take kind";
    return std::nullopt;
  }
  auto bytes = FromHex(*format);
  // Counted in decoded bytes, from 14 to 65553. A sidecar read from disk meets the 64 KiB limit on
  // its text first.
  if (!bytes || bytes->size() < 14 || bytes->size() > 0xFFFF + 18) {
    Reason = "the format record is damaged";
    return std::nullopt;
  }
  auto when = FromUtcText(*started);
  if (!when) {
    Reason = "the start time is damaged";
    return std::nullopt;
  }
  auto key = j.find("key");
  if (key == j.end() || !(key->is_null() || key->is_number_integer())) {
    Reason = "the record key is damaged";
    return std::nullopt;
  }
  auto pid = j.find("pid");
  if (pid == j.end() || !pid->is_number_integer()) {
    Reason = "the process id is damaged";
    return std::nullopt;
  }
  // Sidecars written before these were kept carry neither: an unknown version, no values.
  if (auto v = j.find("recordVersion"); v != j.end()) {
    // Text that is not a string and bad hexadecimal both end as no value, so one check refuses
    // them.
    auto bytes = v->is_string() ? FromHex(v->get<std::string>()) : std::nullopt;
    if (!bytes || bytes->size() > kMaxVersionBytes) {
      Reason = "the record version is damaged";
      return std::nullopt;
    }
    r.version.assign(bytes->begin(), bytes->end());
  }
  if (auto v = j.find("values"); v != j.end()) {
    if (!v->is_object()) {
      Reason = "the record's values are damaged";
      return std::nullopt;
    }
    // One value that is not a string refuses the whole sidecar. The parsed object is sorted by
    // key, so values come back in order of name, not in the order they were written.
    for (auto it = v->begin(); it != v->end(); ++it) {
      if (!it.value().is_string()) {
        Reason = "the record's values are damaged";
        return std::nullopt;
      }
      r.values.emplace_back(it.key(), it.value().get<std::string>());
    }
  }
  r.take = *take;
  r.journal = *kind == "journal";
  r.database = *db;
  // Takes written before databases kept an id have none.
  if (const std::string* id = str("database_id")) r.databaseId = *id;
  r.table = *table;
  r.field = *field;
  if (!key->is_null()) r.key = key->get<int64_t>();
  r.format = std::move(*bytes);
  r.started = *when;
  r.pid = pid->get<int64_t>();
  r.host = *host;
  return r;
}

// The caller owns the descriptor returned. It is open for reading too, so ReadSidecar can use it
// although writing left its position at the end.
int CreateSidecar(const std::string& SidecarPath, const TakeRecord& Record) {
  const int fd =
      ::open(SidecarPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, since building the message could change errno.
    const int err = errno;
    throw Exception(Format("Cannot create file %s. %s", SidecarPath, SysErrorMessage(err)));
  }
  const std::string text = SidecarText(Record);
  size_t done = 0;
  while (done < text.size()) {
    // write may take only part of the text, so the loop goes on from what is done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write of zero bytes sets no errno, so it is reported as a full disk. The code is taken
      // before close and unlink can overwrite it.
      const int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(SidecarPath.c_str());
      throw Exception(Format("Cannot write file %s. %s", SidecarPath, SysErrorMessage(err)));
    }
    done += static_cast<size_t>(n);
  }
  // A take found after a power cut is only of use when its description survived too.
  ::fsync(fd);
  FlushFolderOf(SidecarPath);
  return fd;
}

// pread with its own offset reads from the start wherever the descriptor stands, and leaves that
// position alone.
std::optional<TakeRecord> ReadSidecar(int Fd, std::string& Reason) {
  std::string text;
  char buf[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(Fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Reason = SysErrorMessage(errno);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
    // Checked after each piece, so a huge file is given up after at most 65536 + 4096 bytes in
    // memory.
    if (text.size() > kMaxSidecarBytes) {
      Reason = "too large for a take description";
      return std::nullopt;
    }
  }
  return ParseSidecarText(text, Reason);
}

}  // namespace fonora
