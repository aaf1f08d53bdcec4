// SPDX-License-Identifier: MIT
// A recording's sound as integer PCM, for the units that look at every sample (loudness, the
// span of sound): the WAVE file decoded through a read chain and handed over piece by piece,
// and a sample read as a 32-bit integer of the same full scale.
#pragma once

#include <cstdint>
#include <functional>

namespace fonora {

class TVxTStream;
class TVxWaveFormat;

// Decodes the WAVE file in Source (from its start) to PCM: Begin gets the PCM format first,
// then Piece every decoded piece in order. Raises "the recording cannot be decoded" when no
// chain to PCM can be built, and when reading or decoding fails.
void ReadDecodedSound(TVxTStream* Source, const std::function<void(TVxWaveFormat& Pcm)>& Begin,
                      const std::function<void(const uint8_t* Data, int32_t Bytes)>& Piece);

// One little-endian sample of 8 (unsigned), 16, 24 or 32 bits as a 32-bit integer.
int32_t PcmSample32(const uint8_t* P, uint16_t Bits);

}  // namespace fonora
