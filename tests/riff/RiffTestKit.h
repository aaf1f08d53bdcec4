// Building RIFF byte sequences for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fonora::test {

struct RiffBytes {
  std::vector<uint8_t> b;

  RiffBytes& Raw(const std::vector<uint8_t>& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
  RiffBytes& Id(const char* s) {
    b.insert(b.end(), s, s + 4);
    return *this;
  }
  RiffBytes& U16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  RiffBytes& U32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    return *this;
  }
  // A chunk with its body; Declared overrides the size field; a pad byte follows an odd body.
  RiffBytes& Chunk(const char* id, const std::vector<uint8_t>& body, int64_t Declared = -1) {
    Id(id).U32(Declared < 0 ? uint32_t(body.size()) : uint32_t(Declared)).Raw(body);
    if (body.size() & 1) b.push_back(0);
    return *this;
  }
  // "RIFF", the size of what follows (or Declared), Form, then Body.
  static RiffBytes Riff(const std::vector<uint8_t>& Body, const char* Form = "WAVE",
                        int64_t Declared = -1) {
    RiffBytes r;
    r.Id("RIFF")
        .U32(Declared < 0 ? uint32_t(Body.size() + 4) : uint32_t(Declared))
        .Id(Form)
        .Raw(Body);
    return r;
  }
};

// A PCM format record (16 bytes).
inline std::vector<uint8_t> PcmRecord(uint16_t Channels, uint32_t Rate, uint16_t Bits) {
  const uint16_t align = uint16_t(Channels * (Bits / 8));
  return RiffBytes().U16(1).U16(Channels).U32(Rate).U32(Rate * align).U16(align).U16(Bits).b;
}

// A non-PCM record with its extra bytes.
inline std::vector<uint8_t> CodecRecord(uint16_t Tag, uint16_t Channels, uint32_t Rate,
                                        uint32_t Avg, uint16_t Align, uint16_t Bits,
                                        const std::vector<uint8_t>& Extra) {
  return RiffBytes()
      .U16(Tag)
      .U16(Channels)
      .U32(Rate)
      .U32(Avg)
      .U16(Align)
      .U16(Bits)
      .U16(uint16_t(Extra.size()))
      .Raw(Extra)
      .b;
}

inline std::vector<uint8_t> Le32(uint32_t v) { return RiffBytes().U32(v).b; }

inline std::vector<uint8_t> Ramp(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 1);
  return v;
}

}  // namespace fonora::test
