// SPDX-License-Identifier: MIT
// The limits of a take from the stored byte rate: the value limit and the WAVE file's largest
// size as given, the free space from statvfs; header room is left in each.
#include "session/TakeLimits.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <climits>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {

// Room for the header, the format's extra bytes, fact and list chunks.
constexpr int64_t kHeaderRoom = int64_t{64} * 1024;
// The largest WAVE file: 32-bit RIFF sizes, as the file service writes them.
constexpr int64_t kLargestWaveFile = int64_t(INT32_MAX);

std::string SizeText(int64_t Bytes) {
  if (Bytes >= (int64_t(1) << 30)) return Format("%.1f GB", double(Bytes) / 1e9);
  return Format("%.0f MB", double(Bytes) / 1e6);
}

std::string Grouped(int64_t N) {
  std::string digits = std::to_string(N), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace

std::vector<TakeLimit> TakeLimitsFor(int64_t StoredBytesPerSec, const TakeLimitInputs& Inputs) {
  std::vector<TakeLimit> limits;
  const int64_t rate = StoredBytesPerSec;
  if (rate <= 0) return limits;
  auto add = [&](TakeLimit::Kind Kind, std::string What, int64_t Bytes) {
    const int64_t room = std::max<int64_t>(0, Bytes - kHeaderRoom);
    limits.push_back({Kind, std::move(What), Bytes, room * 1000 / rate});
  };
  if (Inputs.valueBytes > 0)
    add(TakeLimit::kValue,
        Format("%s (%s bytes)",
               Inputs.valueName.empty() ? std::string("the largest value") : Inputs.valueName,
               Grouped(Inputs.valueBytes)),
        Inputs.valueBytes);
  if (!Inputs.longFile)
    add(TakeLimit::kWaveFile, "the largest WAVE file (2 GiB)", kLargestWaveFile);
  if (Inputs.serverBytes > 0) add(TakeLimit::kServer, Inputs.serverName, Inputs.serverBytes);
  struct statvfs fs {};
  if (!Inputs.diskFolder.empty() && ::statvfs(Inputs.diskFolder.c_str(), &fs) == 0) {
    const int64_t free = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
    add(TakeLimit::kFreeSpace,
        Format("the free space in %s (%s)", Inputs.diskFolder, SizeText(free)), free);
  }
  std::stable_sort(limits.begin(), limits.end(),
                   [](const TakeLimit& A, const TakeLimit& B) { return A.ms < B.ms; });
  return limits;
}

int64_t LimitWarningMs(int64_t LimitMs) {
  return std::max<int64_t>(0, LimitMs - std::max<int64_t>(int64_t{10} * 60 * 1000, LimitMs / 10));
}

std::string TakeLengthText(int64_t Ms) {
  const int64_t s = std::max<int64_t>(0, Ms) / 1000;
  if (s >= 3600)
    return Format("%lld h %02lld min %02lld s", (long long)(s / 3600), (long long)(s / 60 % 60),
                  (long long)(s % 60));
  if (s >= 60) return Format("%lld min %02lld s", (long long)(s / 60), (long long)(s % 60));
  return Format("%lld s", (long long)s);
}

std::string TakeLimitsText(const std::vector<TakeLimit>& Limits) {
  std::string text;
  for (const TakeLimit& l : Limits)
    text += (text.empty() ? "can run " : ", ") + TakeLengthText(l.ms) + " before " + l.what;
  return text;
}

}  // namespace fonora
