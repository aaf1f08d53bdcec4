// SPDX-License-Identifier: MIT
// A take found after a crash is outside input: its header may be cut anywhere, and its sidecar
// (and so the format record) may come from anyone who can write the cache folder. Input: a
// two-byte length, that many bytes of format record, then the take's bytes. Whatever they
// are, the rebuild either refuses the format with a reason or reads back as a whole WAVE file:
// its RIFF size matches, its data chunk holds whole blocks taken from the take where the take's
// data starts, and nothing is read from beyond the take.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/rtl/SysUtils.h"
#include "recovery/TakeRebuild.h"

using namespace fonora;

namespace {

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The take, written where the rebuild reads it (one file per fuzzing process).
std::string WriteTake(const uint8_t* Bytes, size_t Size) {
  static const std::string path = "/tmp/fonora-fuzz-take-" + std::to_string(::getpid());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  if (fd < 0 || ::write(fd, Bytes, Size) != static_cast<ssize_t>(Size)) std::abort();
  ::close(fd);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t formatBytes = std::min<size_t>(data[0] | data[1] << 8, size - 2);
  const std::vector<uint8_t> format(data + 2, data + 2 + formatBytes);
  const uint8_t* take = data + 2 + formatBytes;
  const size_t takeBytes = size - 2 - formatBytes;
  const std::string path = WriteTake(take, takeBytes);

  RebuiltWave plan;
  try {
    plan = PlanRebuildOfFile(format, path);
  } catch (const Exception& e) {
    if (e.Message().empty()) std::abort();
    return 0;
  }
  if (plan.dataOffset < 0 || plan.dataBytes < 0 ||
      plan.dataOffset + plan.dataBytes > static_cast<int64_t>(takeBytes))
    std::abort();

  RebuiltWaveStream stream(path, plan);
  std::vector<uint8_t> file(static_cast<size_t>(plan.TotalBytes()) + 1);
  const int32_t got = stream.Read(file.data(), static_cast<int32_t>(file.size()));
  if (got != plan.TotalBytes()) std::abort();
  file.resize(static_cast<size_t>(got));
  if (file.size() < 44 || std::memcmp(file.data(), "RIFF", 4) != 0 ||
      std::memcmp(file.data() + 8, "WAVE", 4) != 0 || Le32(file.data() + 4) + 8 != file.size())
    std::abort();
  const size_t header = plan.header.size();
  if (Le32(file.data() + header - 4) != plan.dataBytes) std::abort();
  if (plan.dataBytes > 0 &&
      std::memcmp(file.data() + header, take + plan.dataOffset, plan.dataBytes) != 0)
    std::abort();
  return 0;
}
