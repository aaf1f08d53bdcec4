// SPDX-License-Identifier: MIT
// Helpers for the pipeline tests: sound bytes, WAVE files in memory, draining a chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "pipeline/TVxWaveStreamFactory.h"
#include "streams/TVxTStream.h"

namespace fonora::pipeline_test {

// A recognisable byte pattern (not silence), so that lost or reordered bytes show.
inline std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  return v;
}

inline std::unique_ptr<TVxWaveStreamFormat> StreamFormatOf(TVxWaveFormat* f) {
  return TVxWaveStreamFormat::CreateFrom(f);
}

inline int32_t WriteAll(TVxStream* s, const std::vector<uint8_t>& bytes) {
  return s->Write(MakeMemBlockAt(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// Reads until the stream ends; the bytes, or a failure marker (empty + ok=false).
inline std::vector<uint8_t> ReadAll(TVxStream* s, bool* ok = nullptr) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(3000);  // not a multiple of any block size
  for (;;) {
    int32_t n = s->Read(MakeMemBlockAt(buf.data(), static_cast<int32_t>(buf.size())));
    if (n < 0) {
      if (ok) *ok = false;
      return out;
    }
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
  }
  if (ok) *ok = true;
  return out;
}

// A complete WAVE file of Format holding Bytes, written through an unconverted write chain
// into a new memory stream, which stands at its start afterwards.
inline std::unique_ptr<TVxMemoryStream> MakeWave(TVxWaveFormat* Format,
                                                 const std::vector<uint8_t>& Bytes) {
  auto mem = std::make_unique<TVxMemoryStream>();
  TVxWaveStreamFactory factory;
  auto in = StreamFormatOf(Format);
  {
    auto chain = factory.CreateWriteStream(mem.get(), in.get());
    if (!chain || WriteAll(chain.get(), Bytes) != static_cast<int32_t>(Bytes.size()))
      return nullptr;
  }
  mem->Stream()->Seek(0, 0);
  return mem;
}

}  // namespace fonora::pipeline_test
