// SPDX-License-Identifier: MIT
// The WAVE reading and conversion of the virtual input device (FONORA_VIRTUAL_INPUT=file:...),
// which takes any file a user names.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/AudioBackend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fonora::audio;
  std::vector<uint8_t> file(data, data + size);
  WaveData wave;
  std::string why;
  if (!ParseWave(file, "input.wav", &wave, &why)) return 0;
  // Keep a run fast: convert only short sounds.
  if (wave.data.size() > 16384) wave.data.resize(16384 - 16384 % wave.blockAlign);
  if (wave.data.empty()) return 0;
  for (PcmFormat f : {PcmFormat{2, 44100, 16, 4, 176400}, PcmFormat{1, 8000, 24, 3, 24000}}) {
    std::vector<uint8_t> out;
    if (ConvertTo(wave, f, &out, &why) && out.size() % f.blockAlign != 0) __builtin_trap();
  }
  return 0;
}
