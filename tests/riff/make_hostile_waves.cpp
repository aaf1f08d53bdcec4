// SPDX-License-Identifier: MIT
// Writes the hostile WAVE files of RiffTestKit.h into a directory (the fuzz corpora take them):
//   make_hostile_waves DIR [PREFIX]
#include <cstdio>
#include <fstream>
#include <string>

#include "riff/RiffTestKit.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_hostile_waves DIR [PREFIX]\n");
    return 2;
  }
  const std::string dir = argv[1], prefix = argc > 2 ? argv[2] : "hostile_";
  for (const auto& w : fonora::test::HostileWaves()) {
    std::ofstream f(dir + "/" + prefix + w.name + ".wav", std::ios::binary);
    f.write(reinterpret_cast<const char*>(w.bytes.data()), std::streamsize(w.bytes.size()));
    if (!f) return 1;
  }
  return 0;
}
