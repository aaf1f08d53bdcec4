// SPDX-License-Identifier: MIT
// The WAVE header (see WaveHeader.h): writing it chunk by chunk through the chunk service,
// finishing its sizes and counts, composing a finished header in memory, and reading one with
// the accept and refuse rules of the stored layout.
#include "platform/mmio/WaveHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace fonora {
namespace {

constexpr FOURCC kWave = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kJunk = mmioFOURCC('J', 'U', 'N', 'K');
constexpr FOURCC kWide = mmioFOURCC('d', 's', '6', '4');
// A size field of a long file that the "ds64" chunk holds instead.
constexpr uint32_t kSizeInWide = 0xFFFFFFFF;
// A format record holds at most its 18 fixed bytes and 65535 extra bytes.
constexpr uint32_t kLongestRecord = 18 + 0xFFFF;
// The byte rate's place in the record.
constexpr DWORD kRateOffset = 8;

// Repeats mmioRead until Count bytes have arrived, as a procedure may deliver fewer at a time. On
// false the buffer may be partly filled and the position has moved.
bool ReadExact(HMMIO H, uint8_t* P, uint32_t Count) {
  while (Count > 0) {
    const int32_t n = mmioRead(H, P, static_cast<int32_t>(Count));
    if (n <= 0) return false;
    P += n;
    Count -= static_cast<uint32_t>(n);
  }
  return true;
}

// Overwrites bytes at an absolute place and leaves the position just after them; a caller that
// goes on writing elsewhere must seek back itself.
bool WriteBytesAt(HMMIO H, DWORD At, const uint8_t* Bytes, int32_t Count) {
  return mmioSeek(H, static_cast<int32_t>(At), SEEK_SET) == int32_t(At) &&
         mmioWrite(H, Bytes, Count) == Count;
}

bool WriteAt(HMMIO H, DWORD At, uint32_t Value) {
  uint8_t field[4];
  PutLE32(field, Value);
  return WriteBytesAt(H, At, field, 4);
}

void PutLE64(uint8_t* P, uint64_t V) {
  PutLE32(P, static_cast<uint32_t>(V));
  PutLE32(P + 4, static_cast<uint32_t>(V >> 32));
}

// The upper half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t GetLE64(const uint8_t* P) { return GetLE32(P) | (uint64_t(GetLE32(P + 4)) << 32); }

// A file held in a growing vector (adwInfo[0]), for composing headers in memory.
LRESULT VectorIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2) {
  auto* bytes = reinterpret_cast<std::vector<uint8_t>*>(Info->adwInfo[0]);
  const int64_t at = Info->lDiskOffset;
  switch (Msg) {
    case MMIOM_OPEN:
    case MMIOM_CLOSE:
      return 0;
    case MMIOM_WRITE:
    case MMIOM_WRITEFLUSH: {
      const auto n = static_cast<size_t>(lParam2);
      // Grows the vector only when the write reaches past its end, so writing over an earlier size
      // field keeps the bytes that follow. Growing may move the storage, so data() is taken afresh
      // on each call.
      if (bytes->size() < size_t(at) + n) bytes->resize(size_t(at) + n);
      std::memcpy(bytes->data() + at, reinterpret_cast<const void*>(lParam1), n);
      Info->lDiskOffset += static_cast<int32_t>(n);
      return static_cast<LRESULT>(n);
    }
    case MMIOM_READ: {
      const auto n =
          static_cast<int32_t>(std::clamp<int64_t>(int64_t(bytes->size()) - at, 0, lParam2));
      if (n > 0) std::memcpy(reinterpret_cast<void*>(lParam1), bytes->data() + at, size_t(n));
      Info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      const int64_t base = lParam2 == SEEK_SET   ? 0
                           : lParam2 == SEEK_END ? int64_t(bytes->size())
                                                 : at;
      const int64_t to = base + static_cast<int32_t>(lParam1);
      if (to < 0 || to > std::numeric_limits<int32_t>::max()) return -1;
      Info->lDiskOffset = static_cast<int32_t>(to);
      return Info->lDiskOffset;
    }
    default:
      return -1;
  }
}

}  // namespace

// Lays down the chunks in the order RIFF, reserved room if asked for, format, fact if present,
// data. It starts at the current position and answers the step that failed, or ok. The offsets
// stored in Chunks are what the later functions need to fill in sizes and counts. With a 16-byte
// record and neither reserve nor fact, the record is at 20, the data header at 36 and the data at
// 44.
WaveHeaderStep WaveWriteHeader(HMMIO Handle, const uint8_t* Record, uint32_t RecordSize,
                               const WaveFactChunk& Fact, WaveChunks* Chunks, UINT Flags) {
  *Chunks = WaveChunks{};
  // Must be set before mmioCreateChunk, which writes the form type as part of the header.
  Chunks->riff.fccType = kWave;
  if (mmioCreateChunk(Handle, &Chunks->riff, MMIO_CREATERIFF) != MMSYSERR_NOERROR)
    return WaveHeaderStep::riff;

  // The reserved chunk comes directly after the RIFF header because WaveReadHeader expects "ds64"
  // there in a long file. WaveStoreWideSizes can later write over it in place, header included,
  // without moving what follows.
  if (Flags & WAVE_RESERVE_WIDE) {
    MMCKINFO junk{};
    junk.ckid = kJunk;
    const uint8_t zeros[kWaveWideChunkBytes] = {};
    if (mmioCreateChunk(Handle, &junk, 0) != MMSYSERR_NOERROR ||
        mmioWrite(Handle, zeros, kWaveWideChunkBytes) != int32_t(kWaveWideChunkBytes) ||
        mmioAscend(Handle, &junk, 0) != MMSYSERR_NOERROR)
      return WaveHeaderStep::riff;
    // The data offset, 8 bytes past the chunk's header. It stays 0 when no room was reserved,
    // which WaveStoreWideSizes refuses.
    Chunks->wideAt = junk.dwDataOffset;
  }

  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  if (mmioCreateChunk(Handle, &fmt, 0) != MMSYSERR_NOERROR) return WaveHeaderStep::format;
  Chunks->recordAt = fmt.dwDataOffset;
  // The size is checked first because mmioWrite takes a signed 32-bit count. The ascend then
  // stores the record's size and adds the pad byte if it is odd.
  if (RecordSize > uint32_t(std::numeric_limits<int32_t>::max()) ||
      mmioWrite(Handle, Record, static_cast<int32_t>(RecordSize)) != int32_t(RecordSize) ||
      mmioAscend(Handle, &fmt, 0) != MMSYSERR_NOERROR)
    return WaveHeaderStep::format;

  if (Fact.present) {
    MMCKINFO fact{};
    fact.ckid = kFact;
    uint8_t count[4];
    PutLE32(count, Fact.samples);
    if (mmioCreateChunk(Handle, &fact, 0) != MMSYSERR_NOERROR || mmioWrite(Handle, count, 4) != 4 ||
        mmioAscend(Handle, &fact, 0) != MMSYSERR_NOERROR)
      return WaveHeaderStep::fact;
    Chunks->factAt = fact.dwDataOffset;
  }

  // The data chunk is left open, as is the RIFF chunk around it: both descriptors stay marked
  // MMIO_DIRTY until WaveFinishSizes ascends from them. The position is now at the first byte of
  // sample data.
  Chunks->data.ckid = kData;
  if (mmioCreateChunk(Handle, &Chunks->data, 0) != MMSYSERR_NOERROR) return WaveHeaderStep::data;
  return WaveHeaderStep::ok;
}

// Must be called with the position at the end of the data, because mmioAscend measures from there.
// Both chunks are tried even if the first fails, and the result and errno are those of the first
// failure.
MMRESULT WaveFinishSizes(HMMIO Handle, WaveChunks* Chunks, int* Errno) {
  MMRESULT first = MMSYSERR_NOERROR;
  // The data chunk goes first: its ascend may add a pad byte, which the RIFF size has to include.
  for (MMCKINFO* chunk : {&Chunks->data, &Chunks->riff}) {
    // Cleared before each ascend, so a value left by an earlier call is not reported as the cause.
    errno = 0;
    const MMRESULT r = mmioAscend(Handle, chunk, 0);
    if (r != MMSYSERR_NOERROR && first == MMSYSERR_NOERROR) {
      first = r;
      if (Errno) *Errno = errno;
    }
  }
  return first;
}

// Fills in values known only after encoding, then returns to where it was, so it can be called
// before WaveFinishSizes without disturbing the measured sizes. A place of 0 means the field was
// not written and is left out.
MMRESULT WaveStoreCount(HMMIO Handle, const WaveChunks& Chunks, uint32_t Samples,
                        uint32_t AvgBytesPerSec) {
  const int32_t here = mmioSeek(Handle, 0, SEEK_CUR);
  if (here < 0) return MMIOERR_CANNOTSEEK;
  bool ok = Chunks.factAt == 0 || WriteAt(Handle, Chunks.factAt, Samples);
  ok = ok &&
       (Chunks.recordAt == 0 || WriteAt(Handle, Chunks.recordAt + kRateOffset, AvgBytesPerSec));
  // Seeks back even when a write failed; a failure to return is reported in preference to the
  // failed write.
  if (mmioSeek(Handle, here, SEEK_SET) != here) return MMIOERR_CANNOTSEEK;
  return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

// Turns a finished RIFF file into its 64-bit form by overwriting the first 8 bytes, the reserved
// chunk and the size field of the data chunk. It needs a header written with WAVE_RESERVE_WIDE at
// the start of the file. The position is not restored.
MMRESULT WaveStoreWideSizes(HMMIO Handle, const WaveChunks& Chunks, uint64_t FileBytes,
                            uint64_t DataBytes, uint64_t Samples) {
  // Each subtraction below needs at least 8, or 4 for the data size field; smaller values would
  // wrap around, as the types are unsigned.
  if (Chunks.wideAt < 8 || Chunks.data.dwDataOffset < 8 || FileBytes < 8)
    return MMSYSERR_INVALPARAM;
  uint8_t form[8];
  PutLE32(form, mmioFOURCC('R', 'F', '6', '4'));
  PutLE32(form + 4, kSizeInWide);
  uint8_t wide[8 + kWaveWideChunkBytes] = {};
  PutLE32(wide, kWide);
  PutLE32(wide + 4, kWaveWideChunkBytes);
  PutLE64(wide + 8, FileBytes - 8);
  PutLE64(wide + 16, DataBytes);
  PutLE64(wide + 24, Samples);  // the table's length after it stays 0
  const bool ok = WriteBytesAt(Handle, 0, form, sizeof form) &&
                  WriteBytesAt(Handle, Chunks.wideAt - 8, wide, sizeof wide) &&
                  WriteAt(Handle, Chunks.data.dwDataOffset - 4, kSizeInWide);
  return ok ? MMSYSERR_NOERROR : MMIOERR_CANNOTWRITE;
}

// Bytes per second averaged over the whole length, rounded to nearest and held at UINT32_MAX. For
// 418 bytes, 1152 samples and a rate of 44100 the quotient is 16001.5625, giving 16002. No samples
// give 0 rather than a division by zero.
uint32_t WaveMeanByteRate(uint64_t DataBytes, uint64_t Samples, uint32_t Rate) {
  if (Samples == 0) return 0;
  const long double rate = static_cast<long double>(DataBytes) * Rate / Samples;
  return static_cast<uint32_t>(std::min<long double>(rate + 0.5L, UINT32_MAX));
}

// Runs WaveWriteHeader against a vector, so the layout is the same as in a file, and then patches
// the two sizes as if DataBytes of data followed. The result ends where the data would begin.
std::vector<uint8_t> WaveHeaderBytes(const std::vector<uint8_t>& Record, const WaveFactChunk& Fact,
                                     uint32_t DataBytes) {
  std::vector<uint8_t> bytes;
  MMIOINFO info;
  info.pIOProc = &VectorIOProc;
  info.adwInfo[0] = reinterpret_cast<uintptr_t>(&bytes);
  HMMIO h = mmioOpenA(nullptr, &info, MMIO_WRITE | MMIO_CREATE);
  WaveChunks chunks;
  const WaveHeaderStep step =
      WaveWriteHeader(h, Record.data(), static_cast<uint32_t>(Record.size()), Fact, &chunks);
  mmioClose(h, 0);
  if (step != WaveHeaderStep::ok) return {};  // only a record past 2 GiB cannot be held
  // The sizes a finished file stores: the data's, and everything after the RIFF size field up
  // to the data's pad byte.
  PutLE32(bytes.data() + chunks.data.dwDataOffset - 4, DataBytes);
  // With a 44-byte header and 1001 data bytes this stores 44 - 8 + 1001 + 1 = 1038.
  PutLE32(bytes.data() + 4, static_cast<uint32_t>(bytes.size() - 8 + DataBytes + (DataBytes & 1)));
  return bytes;
}

// Reads through mmioMemoryIOProc without copying Head. If Head holds just the beginning of a file,
// the file size seen by WaveReadHeader is that of Head, and Info->present counts the data bytes
// held there.
WaveHeaderStep WaveReadHeaderBytes(const std::vector<uint8_t>& Head, UINT Flags,
                                   WaveHeaderInfo* Info) {
  MMIOINFO io;
  io.pIOProc = &mmioMemoryIOProc;
  io.adwInfo[0] = reinterpret_cast<uintptr_t>(Head.data());
  io.adwInfo[1] = Head.size();
  HMMIO h = mmioOpenA(nullptr, &io, MMIO_READ);
  if (h == nullptr) {
    *Info = WaveHeaderInfo{};
    return WaveHeaderStep::unsized;  // more than 2 GiB held
  }
  const WaveHeaderStep step = WaveReadHeader(h, Flags, Info);
  mmioClose(h, 0);
  return step;
}

bool WaveFileStart(const uint8_t* Bytes, size_t Count) {
  // Fewer than four bytes cannot be compared with an id, so they are not ruled out, and Bytes is
  // not read.
  if (Count < 4) return true;
  return std::memcmp(Bytes, "RIFF", 4) == 0 || std::memcmp(Bytes, "RF64", 4) == 0 ||
         std::memcmp(Bytes, "BW64", 4) == 0;
}

// Finds the RIFF chunk in one of three ways (64-bit sizes, unfinished, ordinary), then searches it
// for format, fact and data in that order. On success Info is filled and the position is at the
// first data byte. On failure the step tells how far it got, and Info may be partly filled.
WaveHeaderStep WaveReadHeader(HMMIO Handle, UINT Flags, WaveHeaderInfo* Info) {
  // A reused record keeps its room.
  std::vector<uint8_t> record = std::move(Info->record);
  record.clear();
  *Info = WaveHeaderInfo{};
  Info->record = std::move(record);
  // The size bounds the RIFF chunk and the data below; a file that cannot seek to its end is
  // refused.
  const int32_t fileSize = mmioSeek(Handle, 0, SEEK_END);
  if (fileSize < 0) return WaveHeaderStep::unsized;
  MMCKINFO& riff = Info->riff;
  uint8_t start[12];
  if (mmioSeek(Handle, 0, SEEK_SET) != 0) return WaveHeaderStep::riff;
  const bool began = ReadExact(Handle, start, 12);
  if (began && (std::memcmp(start, "RF64", 4) == 0 || std::memcmp(start, "BW64", 4) == 0)) {
    // A long file: its sizes are in the "ds64" chunk that opens it.
    uint8_t wide[8 + kWaveWideChunkBytes];
    if (std::memcmp(start + 8, "WAVE", 4) != 0 || !ReadExact(Handle, wide, sizeof wide) ||
        std::memcmp(wide, "ds64", 4) != 0 || GetLE32(wide + 4) < kWaveWideChunkBytes)
      return WaveHeaderStep::riff;
    Info->wide = true;
    Info->wideDataBytes = GetLE64(wide + 16);
    Info->wideSamples = GetLE64(wide + 24);
    // The RIFF chunk as far as its 64-bit size says, within the file.
    const uint64_t size = std::min<uint64_t>(GetLE64(wide + 8), uint64_t(fileSize) - 8);
    riff = MMCKINFO{GetLE32(start), static_cast<DWORD>(size), kWave, 8, 0};
    // Back to the first chunk inside the form. The searches then step over "ds64" like any other
    // chunk, whatever its length.
    if (mmioSeek(Handle, 12, SEEK_SET) != 12) return WaveHeaderStep::riff;
  } else if ((Flags & WAVE_UNFINISHED) && began &&
             std::memcmp(start, "RIFF\0\0\0\0WAVE", 12) == 0) {
    // A take still being written: its RIFF chunk reaches as far as the file does.
    riff = MMCKINFO{FOURCC_RIFF, static_cast<DWORD>(fileSize - 8), kWave, 8, 0};
  } else {
    riff.fccType = kWave;
    if (mmioSeek(Handle, 0, SEEK_SET) != 0 ||
        mmioDescend(Handle, &riff, nullptr, MMIO_FINDRIFF) != MMSYSERR_NOERROR)
      return WaveHeaderStep::riff;
  }

  // The whole record must be there; the ascend skips whatever a longer chunk holds beyond it.
  MMCKINFO fmt{};
  fmt.ckid = kFmt;
  if (mmioDescend(Handle, &fmt, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
    return WaveHeaderStep::format;
  // Limits the memory taken for a declared size, which may be anything up to 4 GiB. A record cut
  // off by the end of the file fails in ReadExact.
  Info->record.resize(std::min(fmt.cksize, kLongestRecord));
  if (!ReadExact(Handle, Info->record.data(), static_cast<uint32_t>(Info->record.size())) ||
      mmioAscend(Handle, &fmt, 0) != MMSYSERR_NOERROR)
    return WaveHeaderStep::format;

  // Kept because a failed search for the fact chunk has already stepped over the data chunk;
  // without returning here, the data would not be found.
  const int32_t afterFormat = mmioSeek(Handle, 0, SEEK_CUR);
  MMCKINFO fact{};
  fact.ckid = kFact;
  if (mmioDescend(Handle, &fact, &riff, MMIO_FINDCHUNK) == MMSYSERR_NOERROR) {
    uint8_t count[4];
    // A fact chunk too short for a count is skipped without refusing the file, and factFound stays
    // false.
    if (fact.cksize >= 4 && ReadExact(Handle, count, 4)) {
      Info->factFound = true;
      Info->factSamples = GetLE32(count);
      // In a long file this value is a marker, and the count comes from "ds64", held at the
      // largest 32-bit value.
      if (Info->wide && Info->factSamples == kSizeInWide)
        Info->factSamples =
            static_cast<uint32_t>(std::min<uint64_t>(Info->wideSamples, kSizeInWide));
      Info->factAt = fact.dwDataOffset;
    }
    if (mmioAscend(Handle, &fact, 0) != MMSYSERR_NOERROR) return WaveHeaderStep::fact;
  } else if (afterFormat < 0 || mmioSeek(Handle, afterFormat, SEEK_SET) != afterFormat) {
    return WaveHeaderStep::fact;
  }

  MMCKINFO& data = Info->data;
  data.ckid = kData;
  if (mmioDescend(Handle, &data, &riff, MMIO_FINDCHUNK) != MMSYSERR_NOERROR)
    return WaveHeaderStep::data;
  if (Info->wide && data.cksize == kSizeInWide)
    data.cksize = static_cast<DWORD>(std::min<uint64_t>(Info->wideDataBytes, kSizeInWide));
  // The data bytes really in the file, never more than declared. With data at 44, a declared size
  // of 2000 and a file of 1044 bytes, this is 1000.
  Info->present = std::clamp<int64_t>(int64_t(fileSize) - data.dwDataOffset, 0, data.cksize);
  return WaveHeaderStep::ok;
}

}  // namespace fonora
