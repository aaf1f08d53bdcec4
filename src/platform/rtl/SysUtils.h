// SPDX-License-Identifier: MIT
// Run-time services: the base exception, printf-style formatting, files, random numbers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>

#include "platform/Export.h"

namespace fonora {

// The one base class of every failure the library raises. Contract checks raise
// it with an empty message.
class FONORA_API Exception : public std::exception {
 public:
  Exception() = default;
  explicit Exception(std::string Message) : fMessage(std::move(Message)) {}
  // Message is the operation's own text; Detail, when known, is the system's reason beside it
  // (a sound device's "Device unavailable", say), for a person, on a line of its own.
  Exception(std::string Message, std::string Detail)
      : fMessage(std::move(Message)), fDetail(std::move(Detail)) {}
  const std::string& Message() const noexcept { return fMessage; }
  const std::string& Detail() const noexcept { return fDetail; }
  const char* what() const noexcept override { return fMessage.c_str(); }

 private:
  std::string fMessage;
  std::string fDetail;
};

// Out-of-memory as the platform reports it.
class FONORA_API EOutOfMemory : public Exception {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
};

// Raises a contract violation (empty message) when the condition is false.
inline void Check(bool Condition) {
  if (!Condition) throw Exception();
}

namespace detail {
template <class T>
auto FormatArg(const T& V) {
  if constexpr (std::is_same_v<std::decay_t<T>, std::string>) {
    return V.c_str();
  } else {
    return V;
  }
}
FONORA_API std::string VFormat(const char* Fmt, ...);
}  // namespace detail

// printf-style formatting (%s, %d, %u, %g, %2.4g, ...); std::string arguments are accepted
// for %s.
template <class... Args>
std::string Format(const char* Fmt, const Args&... Values) {
  return detail::VFormat(Fmt, detail::FormatArg(Values)...);
}

FONORA_API bool FileExists(const std::string& FileName);
// Deletes a file; true when it was deleted.
FONORA_API bool DeleteFile(const std::string& FileName);
// The text of an errno value.
FONORA_API std::string SysErrorMessage(int Error);

// Byte streams address files with 32-bit signed positions, so 2 GiB less one byte is the
// largest file they read or write.
constexpr int64_t MaxFileSize = 0x7FFFFFFF;
// The one reason given for a file refused because of its size: over MaxFileSize.
FONORA_API std::string FileTooLargeText();

// Pseudo-random numbers: Random(Range) gives 0 <= n < Range.
FONORA_API void Randomize();
FONORA_API int32_t Random(int32_t Range);

// The per-user cache directory ${XDG_CACHE_HOME:-$HOME/.cache}/fonora, created private (0700)
// when missing. Raises when it cannot be created or is not a private directory of this user.
FONORA_API std::string FonoraCacheDir();
// The per-user data directory ${XDG_DATA_HOME:-$HOME/.local/share}/fonora, created with its
// missing parents, private (0700). Raises naming the folder that cannot be made.
FONORA_API std::string FonoraDataDir();

}  // namespace fonora
