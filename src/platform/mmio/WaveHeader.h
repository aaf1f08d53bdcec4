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
// Long files (EBU Tech 3306): a writer that may pass the 32-bit sizes reserves a "JUNK" chunk
// of a "ds64" chunk's size right after the form type. A file that stays small keeps it as
// padding; one that grows past them becomes "RF64" in place: the reserved chunk turns into
// "ds64" with the 64-bit RIFF size, data size and sample count, and the 32-bit RIFF and data
// sizes become 0xFFFFFFFF.
//
// Reading: the first "RIFF" chunk of form "WAVE" (anything before it is skipped); in it the
// first "fmt " chunk, whose whole declared record must be present; then a "fact" chunk
// searched from after "fmt " (taken when it holds 4 bytes or more); then the "data" chunk,
// searched from after "fact" when there is one (so a "fact" found only after "data" leaves
// no "data" to find). Chunks with other ids are skipped. Every search ends at the RIFF
// chunk's declared size, so a file whose writer never finished (RIFF size 0) is refused,
// unless the caller reads an unfinished take on purpose (WAVE_UNFINISHED). An "RF64" or "BW64"
// file is read the same way, its sizes taken from its "ds64" chunk, which must come first; one
// without it is not readable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Export.h"
#include "platform/mmio/Mmio.h"

namespace fonora {

// Where a written header's chunks are, for finishing the file.
struct WaveChunks {
  MMCKINFO riff{};
  MMCKINFO data{};
  DWORD recordAt = 0;  // the format record's first byte
  DWORD factAt = 0;    // the fact chunk's count; 0 when the file has none
  DWORD wideAt = 0;    // the reserved "JUNK" chunk's data (WAVE_RESERVE_WIDE); 0 when none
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
  unsized,  // reading: the file's size cannot be found (a pipe, a device), so nothing can be
            // searched in bounded time
};

// Writer flag: the "JUNK" chunk that a long file turns into "ds64" (WaveStoreWideSizes).
constexpr UINT WAVE_RESERVE_WIDE = 0x0002;
// The size of a "ds64" chunk without a table: the 64-bit RIFF size, data size and sample
// count, and the table's length.
constexpr uint32_t kWaveWideChunkBytes = 28;

// Writes the header at the current position: the RIFF, with WAVE_RESERVE_WIDE a "JUNK" chunk of
// kWaveWideChunkBytes, "fmt " (Record, RecordSize bytes), optional "fact" and "data" chunks,
// leaving the position at the data's start and Chunks filled.
WaveHeaderStep WaveWriteHeader(HMMIO Handle, const uint8_t* Record, uint32_t RecordSize,
                               const WaveFactChunk& Fact, WaveChunks* Chunks, UINT Flags = 0);
// Stores the data size (the current position less the data's start, and a pad byte when it
// is odd), then the RIFF size. Both are tried; the first failure is the result, with the
// system's reason (errno) for it in *Errno when given.
MMRESULT WaveFinishSizes(HMMIO Handle, WaveChunks* Chunks, int* Errno = nullptr);
// Stores a count of sample frames into the fact chunk and a byte rate into the format record
// (a file with no fact chunk gets the rate alone), keeping the position.
MMRESULT WaveStoreCount(HMMIO Handle, const WaveChunks& Chunks, uint32_t Samples,
                        uint32_t AvgBytesPerSec);

// Turns a finished file of FileBytes bytes (its data's pad byte written) holding DataBytes
// sample bytes into RF64: the form id "RF64", the RIFF and data sizes 0xFFFFFFFF, the reserved
// chunk into "ds64" with FileBytes - 8, DataBytes and Samples. The file must have been written
// with WAVE_RESERVE_WIDE. The position is left in the header.
MMRESULT WaveStoreWideSizes(HMMIO Handle, const WaveChunks& Chunks, uint64_t FileBytes,
                            uint64_t DataBytes, uint64_t Samples);

// The mean byte rate of DataBytes that play Samples frames at Rate frames a second, rounded;
// 0 when there are no samples.
uint32_t WaveMeanByteRate(uint64_t DataBytes, uint64_t Samples, uint32_t Rate);

// The whole header of a finished file holding DataBytes sample bytes, as bytes, with the sizes
// stored and, when Fact is present, a fact chunk with its count (the rate stored in the record
// as given).
std::vector<uint8_t> WaveHeaderBytes(const std::vector<uint8_t>& Record, const WaveFactChunk& Fact,
                                     uint32_t DataBytes);

// Whether a file that begins with Bytes (Count of them) is in a RIFF form the reader reads or
// refuses by its own rules ("RIFF", "RF64", "BW64"), rather than a file of another kind; a file
// of fewer than 4 bytes counts as one (the reader then says it holds no WAVE file).
FONORA_API bool WaveFileStart(const uint8_t* Bytes, size_t Count);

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
  // Its count; in a wide file a count of 0xFFFFFFFF is the "ds64" chunk's (at most 0xFFFFFFFF).
  uint32_t factSamples = 0;
  // An "RF64" or "BW64" file: what its "ds64" chunk says (data.cksize holds the data size, cut
  // at 0xFFFFFFFF).
  bool wide = false;
  uint64_t wideDataBytes = 0;
  uint64_t wideSamples = 0;
  DWORD factAt = 0;  // the fact count's position
  // The data bytes the file really holds: the declared size, or less where the file ends.
  int64_t present = 0;
};

// Reads the header from the start of the open file; on success the position is at the data's
// start. Any other result leaves the position where the search stopped.
WaveHeaderStep WaveReadHeader(HMMIO Handle, UINT Flags, WaveHeaderInfo* Info);
// The same over the first bytes of a file held in memory (Head, read as the whole file).
WaveHeaderStep WaveReadHeaderBytes(const std::vector<uint8_t>& Head, UINT Flags,
                                   WaveHeaderInfo* Info);

}  // namespace fonora
