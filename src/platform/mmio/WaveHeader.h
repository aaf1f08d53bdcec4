// SPDX-License-Identifier: MIT
// The WAVE header over the RIFF chunk service: the one place that knows the stored layout of a
// WAVE file, what is written and what a reader accepts and refuses. The WAVE stream, the
// virtual sound devices' files and the rebuild of crashed takes all go through it.
//
// Written layout: "RIFF" size "WAVE"; "fmt " with the format record as given (the caller gives
// 16 bytes for PCM, else 18 + the extra-byte count), a zero pad byte when it is odd; a "fact"
// chunk with a sample count only when one is asked for; then "data" with the sample bytes and
// a pad byte when their count is odd. No other chunk is written. While a file is open its RIFF
// and data sizes are 0; finishing stores them. Formats whose byte rate is not constant have
// their "fact" chunk reserved at the start and their count and mean byte rate stored when
// the file is finished, so that every reader knows the true length.
//
// Reading: the first "RIFF" chunk of form "WAVE" (anything before it is skipped); in it the
// first "fmt " chunk, whose whole declared record must be present; then a "fact" chunk
// searched from after "fmt " (taken when it holds 4 bytes or more); then the "data" chunk,
// searched from after "fact" when there is one (so a "fact" found only after "data" leaves
// no "data" to find). Chunks with other ids are skipped. Every search ends at the RIFF
// chunk's declared size, so a file whose writer never finished (RIFF size 0) is refused,
// unless the caller reads an unfinished take on purpose (WAVE_UNFINISHED).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/mmio/Mmio.h"

namespace fonora {

// Where a written header's chunks are, for finishing the file.
struct WaveChunks {
  MMCKINFO riff{};
  MMCKINFO data{};
  DWORD recordAt = 0;  // the format record's first byte
  DWORD factAt = 0;    // the fact chunk's count; 0 when the file has none
};

// The fact chunk of a header to write: none, or one holding Samples.
struct WaveFactChunk {
  bool present = false;
  uint32_t samples = 0;
};

// The outcome of writing or reading a header, by the step that failed.
enum class WaveHeaderStep {
  ok,
  riff,     // the "RIFF" chunk could not be written / no RIFF WAVE chunk was found
  format,   // the "fmt " chunk could not be written / none whole was found, or not left
  fact,     // the "fact" chunk could not be written / could not be left
  data,     // the "data" chunk could not be written / none was found after "fmt " ("fact")
  wide,     // reading: the file is RF64 or BW64, a 64-bit form this service does not read
  unsized,  // reading: the file's size cannot be found (a pipe, a device), so nothing can be
            // searched in bounded time
};

// Writes the header at the current position: the RIFF, "fmt " (Record, RecordSize bytes),
// optional "fact" and "data" chunks, leaving the position at the data's start and Chunks
// filled.
WaveHeaderStep WaveWriteHeader(HMMIO Handle, const uint8_t* Record, uint32_t RecordSize,
                               const WaveFactChunk& Fact, WaveChunks* Chunks);
// Stores the data size (the current position less the data's start, and a pad byte when it
// is odd), then the RIFF size. Both are tried; the first failure is the result, with the
// system's reason (errno) for it in *Errno when given.
MMRESULT WaveFinishSizes(HMMIO Handle, WaveChunks* Chunks, int* Errno = nullptr);
// Stores a count of sample frames into the fact chunk and a byte rate into the format record
// (a file with no fact chunk gets the rate alone), keeping the position.
MMRESULT WaveStoreCount(HMMIO Handle, const WaveChunks& Chunks, uint32_t Samples,
                        uint32_t AvgBytesPerSec);

// The mean byte rate of DataBytes that play Samples frames at Rate frames a second, rounded;
// 0 when there are no samples.
uint32_t WaveMeanByteRate(uint64_t DataBytes, uint64_t Samples, uint32_t Rate);

// The whole header of a finished file holding DataBytes sample bytes, as bytes, with the sizes
// stored and, when Fact is present, a fact chunk with its count (the rate stored in the record
// as given).
std::vector<uint8_t> WaveHeaderBytes(const std::vector<uint8_t>& Record, const WaveFactChunk& Fact,
                                     uint32_t DataBytes);

// Reader flag: a RIFF size of 0 reaches the file's end (a take whose writer still runs).
constexpr UINT WAVE_UNFINISHED = 0x0001;

// What a reader found.
struct WaveHeaderInfo {
  MMCKINFO riff{};
  MMCKINFO data{};
  // The format record: the "fmt " chunk's bytes, at most its 18 fixed bytes and 65535 extra
  // bytes (the rest of a longer chunk is skipped).
  std::vector<uint8_t> record;
  bool factFound = false;  // a "fact" chunk of 4 bytes or more
  uint32_t factSamples = 0;
  DWORD factAt = 0;  // the fact count's position
  // The data bytes the file really holds: the declared size, or less where the file ends.
  int64_t present = 0;
};

// Reads the header from the start of the open file; on success the position is at the data's
// start. Any other result leaves the position where the search stopped.
WaveHeaderStep WaveReadHeader(HMMIO Handle, UINT Flags, WaveHeaderInfo* Info);

}  // namespace fonora
