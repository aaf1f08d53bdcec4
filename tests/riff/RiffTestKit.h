// SPDX-License-Identifier: MIT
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
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(s[i]));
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

// Hostile WAVE files: each is small, names what it tries, and must be refused or read without
// hanging, growing memory or reading past its bytes. The reader tests and the fuzz corpora
// (tests/riff/make_hostile_waves writes them out) share this one list.
struct HostileWave {
  const char* name;
  std::vector<uint8_t> bytes;
};

inline std::vector<HostileWave> HostileWaves() {
  const auto fmt = PcmRecord(1, 8000, 8);
  const auto gsm = CodecRecord(0x31, 1, 8000, 1625, 65, 0, {0x40, 0x01});
  std::vector<uint8_t> zeros(4096, 0);
  std::vector<uint8_t> longFmt = fmt;
  longFmt.resize(70000);  // longer than any format record
  return {
      // Zero-sized chunks without end before any RIFF chunk, as a device of zeros reads.
      {"zeros", zeros},
      // A RIFF chunk that claims 4 GiB, holding only zero-sized chunks.
      {"riff_of_zero_chunks", RiffBytes::Riff(zeros, "WAVE", 0xFFFFFFFF).b},
      // A "fmt " chunk declaring 64 MB, and one really longer than any record.
      {"fmt_declares_64mb",
       RiffBytes::Riff(RiffBytes().Chunk("fmt ", fmt, 64 << 20).Chunk("data", Ramp(64)).b).b},
      {"fmt_longer_than_any_record",
       RiffBytes::Riff(RiffBytes().Chunk("fmt ", longFmt).Chunk("data", Ramp(64)).b).b},
      // Sizes that claim far more than the file holds.
      {"data_claims_100mb",
       RiffBytes::Riff(RiffBytes().Chunk("fmt ", fmt).Id("data").U32(100000000).Raw(Ramp(800)).b,
                       "WAVE", 0x7FFFFFF0)
           .b},
      {"fact_claims_more", RiffBytes::Riff(RiffBytes()
                                               .Chunk("fmt ", gsm)
                                               .Chunk("fact", Le32(0xFFFFFFFF))
                                               .Id("data")
                                               .U32(0xFFFFFFF0)
                                               .Raw(Ramp(130))
                                               .b)
                               .b},
      // Formats that describe no sound.
      {"zero_channels",
       RiffBytes::Riff(
           RiffBytes()
               .Chunk("fmt ", RiffBytes().U16(1).U16(0).U32(8000).U32(8000).U16(1).U16(8).b)
               .Chunk("data", Ramp(64))
               .b)
           .b},
      {"rate_4294967295",
       RiffBytes::Riff(
           RiffBytes()
               .Chunk("fmt ",
                      RiffBytes().U16(1).U16(1).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(1).U16(8).b)
               .Chunk("data", Ramp(64))
               .b)
           .b},
      {"zero_block_align",
       RiffBytes::Riff(
           RiffBytes()
               .Chunk("fmt ", RiffBytes().U16(1).U16(1).U32(8000).U32(8000).U16(0).U16(8).b)
               .Chunk("data", Ramp(64))
               .b)
           .b},
      // An extra-byte count running past its chunk, and the longest count there is.
      {"extra_count_past_chunk", RiffBytes::Riff(RiffBytes()
                                                     .Chunk("fmt ", RiffBytes()
                                                                        .U16(0x11)
                                                                        .U16(1)
                                                                        .U32(8000)
                                                                        .U32(4055)
                                                                        .U16(256)
                                                                        .U16(4)
                                                                        .U16(0xFFFF)
                                                                        .U16(505)
                                                                        .b)
                                                     .Chunk("data", Ramp(64))
                                                     .b)
                                     .b},
      // A long file whose "ds64" sizes claim far more than it holds, and one whose "ds64"
      // chunk is too short to hold them.
      {"rf64_sizes_claim_more", RiffBytes()
                                    .Id("RF64")
                                    .U32(0xFFFFFFFF)
                                    .Id("WAVE")
                                    .Chunk("ds64", RiffBytes()
                                                       .U32(0)
                                                       .U32(0x10000000)
                                                       .U32(0)
                                                       .U32(0x100)
                                                       .U32(0xFFFFFFFF)
                                                       .U32(0xFFFFFFFF)
                                                       .U32(0)
                                                       .b)
                                    .Chunk("fmt ", fmt)
                                    .Id("data")
                                    .U32(0xFFFFFFFF)
                                    .Raw(Ramp(64))
                                    .b},
      {"rf64_ds64_short", RiffBytes()
                              .Id("RF64")
                              .U32(0xFFFFFFFF)
                              .Id("WAVE")
                              .Chunk("ds64", Le32(64))
                              .Chunk("fmt ", fmt)
                              .Chunk("data", Ramp(64))
                              .b},
  };
}

}  // namespace fonora::test
