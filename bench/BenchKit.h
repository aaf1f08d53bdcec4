// SPDX-License-Identifier: MIT
// What the benchmarks share: peak resident memory measured from a chosen point.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

namespace fonora::bench {

// A value of this process's /proc/self/status line KEY (in kB), "0" when there is none.
inline std::string StatusKB(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return line.substr(std::strlen(key));
  return "0";
}

// Peak resident memory is measured from here: the kernel's high-water mark is reset.
struct TPeakMemory {
  int64_t start;
  TPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    start = std::stoll(StatusKB("VmRSS:"));
  }
  double GrowthMB() const { return (std::stoll(StatusKB("VmHWM:")) - start) / 1024.0; }
};

}  // namespace fonora::bench
