// SPDX-License-Identifier: MIT
// Loads a wave format record and a fact from arbitrary bytes, as a WAVE file's "fmt " and
// "fact" chunks or a stored format property deliver them. Input: a little-endian 32-bit
// count, then the stream's bytes. A loaded record must save back exactly its stored form.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "platform/rtl/Classes.h"

using namespace fonora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const auto count = static_cast<int32_t>(GetLE32(data));
  TMemoryStream in;
  in.WriteBuffer(data + 4, static_cast<int32_t>(size - 4));

  in.SetPosition(0);
  if (auto f = TVxWaveFormat::LoadFromStream(&in, count)) {
    const int32_t n = f->ByteCount();
    // A record without its extra-byte count (16 bytes, not PCM) is taken as having none.
    if (n > f->Size() || n > std::max(count, 18)) std::abort();
    TMemoryStream out;
    if (!f->SaveToStream(&out) || out.Size() != n) std::abort();
    if (std::memcmp(out.Memory(), data + 4, static_cast<size_t>(std::min(n, count))) != 0)
      std::abort();
    f->AvgBytesPerSec();
    f->BlockAlign();
    try {
      f->MSToBytes(1000);  // raises only when the byte rate does not fit 32 bits signed
    } catch (const Exception&) {
      if (f->AvgBytesPerSec() <= uint32_t(INT32_MAX)) std::abort();
    }
    f->SetChannels(2);  // drops the derived fields; a PCM record derives them again
    f->IsValid();
  }

  in.SetPosition(0);
  if (auto fact = TVxWaveFact::LoadFromStream(count, &in)) {
    if (count < 4 || fact->SampleLength() != GetLE32(data + 4)) std::abort();
  }
  return 0;
}
