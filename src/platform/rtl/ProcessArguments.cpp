// SPDX-License-Identifier: MIT
// Overwriting arguments in place: the strings argv points to are the memory /proc/PID/cmdline
// reads, so changing their bytes (never their addresses or lengths) changes what ps shows.
#include "platform/rtl/ProcessArguments.h"

#include <algorithm>
#include <cstring>

namespace fonora {
namespace {
bool Overwrite(char* Arg, size_t Offset, const std::string& Masked) {
  const size_t room = std::strlen(Arg + Offset);
  if (Masked.size() > room) return false;
  std::copy_n(Masked.data(), Masked.size(), Arg + Offset);
  std::memset(Arg + Offset + Masked.size(), 0, room - Masked.size());
  return true;
}
}  // namespace

int MaskArguments(int argc, char** argv,
                  const std::function<std::string(const std::string&)>& Mask) {
  int masked = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const std::string m = Mask(arg); m != arg) {
      masked += Overwrite(argv[i], 0, m);
      continue;
    }
    const size_t eq = arg.find('=');
    if (arg.rfind("--", 0) != 0 || eq == std::string::npos) continue;
    const std::string value = arg.substr(eq + 1);
    if (const std::string m = Mask(value); m != value) masked += Overwrite(argv[i], eq + 1, m);
  }
  return masked;
}

}  // namespace fonora
