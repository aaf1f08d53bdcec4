// SPDX-License-Identifier: MIT
// Decoding for measurement: one read chain to PCM, read in pieces of 64 KiB.
#include "session/DecodedSound.h"

#include <vector>

#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

// Sound flows from the read chain through one reused 64 KiB buffer to the callbacks: Begin runs
// once before any data, then Piece after each read until one answers 0. Piece must copy whatever
// it keeps, because the next read overwrites the buffer. PcmSample32 stands apart and shifts a
// sample's bytes to the top of 32 bits.
void ReadDecodedSound(TVxTStream* Source, const std::function<void(TVxWaveFormat& Pcm)>& Begin,
                      const std::function<void(const uint8_t* Data, int32_t Bytes)>& Piece) {
  TVxWaveStreamFactory factory;
  std::unique_ptr<TVxWaveFormat> pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  factory.SetTargetFormat(pcm.get());
  RVxChain chain = factory.CreateReadChain(Source);
  if (!chain.Stream || !chain.Format) throw Exception("the recording cannot be decoded");
  Begin(*chain.Format);
  std::vector<uint8_t> buffer(1 << 16);
  for (;;) {
    const int32_t n = chain.Stream->Read(MakeMemBlockAt(buffer.data(), int32_t(buffer.size())));
    if (n < 0) throw Exception("reading or decoding the recording failed");
    if (n == 0) break;
    Piece(buffer.data(), n);
  }
}

int32_t PcmSample32(const uint8_t* P, uint16_t Bits) {
  switch (Bits) {
    case 8:
      // Unsigned bytes are centred first, so 128 gives 0 and 255 gives 0x7F000000; the shift is
      // unsigned because the centred value may be negative.
      return int32_t(uint32_t(int32_t(P[0]) - 128) << 24);
    case 16:
      return int32_t(uint32_t(P[0]) << 16 | uint32_t(P[1]) << 24);
    case 24:
      return int32_t(uint32_t(P[0]) << 8 | uint32_t(P[1]) << 16 | uint32_t(P[2]) << 24);
    default:
      return int32_t(uint32_t(P[0]) | uint32_t(P[1]) << 8 | uint32_t(P[2]) << 16 |
                     uint32_t(P[3]) << 24);
  }
}

}  // namespace fonora
