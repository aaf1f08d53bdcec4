// SPDX-License-Identifier: MIT
// The WAVE stream: the header read or written around the data chunk, the data as a window
// stream, and the end of a written file (its sizes) completed by Finish or the destructor.
#include "riff/TVxMMIOWaveStream.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "acm/Acm.h"
#include "platform/mmio/WaveHeader.h"

namespace fonora {

namespace {

std::unique_ptr<TVxRiffChunk> ChunkOf(const MMCKINFO& Info) {
  auto chunk = std::make_unique<TVxRiffChunk>(Info.ckid, Info.fccType);
  *chunk->ChunkInfo() = Info;
  return chunk;
}

}  // namespace

TVxMMIOWaveStream::TVxMMIOWaveStream(std::unique_ptr<TVxMMIOStream> AMMIOStream,
                                     std::unique_ptr<TVxRiffChunk> ARiffChunk,
                                     std::unique_ptr<TVxRiffChunk> ADataChunk,
                                     TVxWaveStreamFormat* AFormat)
    : fMMIOStream(std::move(AMMIOStream)),
      fRiffChunk(std::move(ARiffChunk)),
      fDataChunk(std::move(ADataChunk)),
      fFormat(std::make_unique<TVxWaveStreamFormat>()) {
  fFormat->Assign(AFormat);
  fDataStream = fMMIOStream->ChunkStream(fDataChunk.get());
}

TVxMMIOWaveStream::~TVxMMIOWaveStream() {
  // A failure here cannot be reported from a destructor; callers that need the outcome call
  // Finish first. This class's own Finish: a subclass's part is gone by now.
  TVxMMIOWaveStream::Finish();
  fDataStream.reset();
  fFormat.reset();
  fMMIOStream.reset();
}

bool TVxMMIOWaveStream::Finish() {
  if (fFinished) return true;
  fFinished = true;
  TVxMMIO* mmio = fMMIOStream->MMIO;
  const bool written = (fDataChunk->ChunkInfo()->dwFlags & MMIO_DIRTY) != 0;
  bool ok = true;
  int failure = 0;
  uint64_t samples = 0;
  const bool count = written && fCounted && CountSamples(samples);
  const int64_t fileBytes =
      int64_t(fDataChunk->ChunkInfo()->dwDataOffset) + fDataEnd + (fDataEnd & 1);
  if (written && fLong && fileBytes > fWideAfter) {
    ok = FinishWide(samples, count, failure);
    fDataChunk.reset();
    fRiffChunk.reset();
    SetLastError(failure);
    return ok;
  }
  if (written) {
    // The data chunk ends after the furthest byte written, also when the writer last moved
    // back to rewrite earlier bytes (or the count read it back); finishing takes the data size
    // from the position.
    const int64_t end = int64_t(fDataChunk->ChunkInfo()->dwDataOffset) + fDataEnd;
    bool there;
    try {
      there = end == mmio->Seek(SeekRequestCurrent(0)) ||
              end == mmio->Seek(SeekRequestBeginning(static_cast<int32_t>(end)));
    } catch (const std::exception&) {
      there = false;
    }
    if (!there) {
      ok = false;
      failure = mmio->LastError();
    }
  }
  // Stores the data and RIFF sizes of a written file (and moves a reader past its chunks).
  WaveChunks chunks{*fRiffChunk->ChunkInfo(), *fDataChunk->ChunkInfo(), fRecordAt, fFactAt};
  fDataChunk.reset();
  fRiffChunk.reset();
  int reason = 0;
  if (WaveFinishSizes(mmio->Handle, &chunks, &reason) != MMSYSERR_NOERROR && ok) {
    ok = false;
    failure = reason;
  }
  // The true length for formats of a varying rate: the count and the mean byte rate.
  if (count) {
    errno = 0;
    const uint32_t rate =
        WaveMeanByteRate(uint64_t(fDataEnd), samples, fFormat->WaveFormat()->SamplesPerSec());
    const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(samples, UINT32_MAX));
    if (WaveStoreCount(mmio->Handle, chunks, stored,
                       rate != 0 ? rate : fFormat->WaveFormat()->AvgBytesPerSec()) !=
            MMSYSERR_NOERROR &&
        ok) {
      ok = false;
      failure = errno;
    }
  }
  SetLastError(failure);
  return ok || !written;
}

bool TVxMMIOWaveStream::FinishWide(uint64_t Samples, bool Counted, int& Failure) {
  TVxMMIO* mmio = fMMIOStream->MMIO;
  const WaveChunks chunks{*fRiffChunk->ChunkInfo(), *fDataChunk->ChunkInfo(), fRecordAt, fFactAt,
                          fWideAt};
  const uint64_t data = uint64_t(fDataEnd);
  const uint64_t fileBytes = chunks.data.dwDataOffset + data + (data & 1);
  // The sample frames the "ds64" chunk states: counted, else those of whole PCM frames, else
  // the count the writer was given.
  TVxWaveFormat* f = fFormat->WaveFormat();
  uint64_t frames = fFormat->Fact()->SampleLength();
  if (Counted)
    frames = Samples;
  else if (f->FormatTag() == WAVE_FORMAT_PCM && f->BlockAlign() > 0)
    frames = data / f->BlockAlign();
  // The data's pad byte, where the data end (the position stands there).
  if (data & 1) {
    const uint8_t pad = 0;
    if (fLong->Write(MakeMemBlockAt(&pad, 1)) != 1) {
      Failure = fLong->LastError();
      return false;
    }
  }
  errno = 0;
  if (WaveStoreWideSizes(mmio->Handle, chunks, fileBytes, data, frames) != MMSYSERR_NOERROR) {
    Failure = errno ? errno : EIO;
    return false;
  }
  if (Counted) {
    const uint32_t rate = WaveMeanByteRate(data, Samples, f->SamplesPerSec());
    // A count past 32 bits is the "ds64" chunk's: the "fact" chunk says so with 0xFFFFFFFF.
    const uint32_t stored = static_cast<uint32_t>(std::min<uint64_t>(Samples, UINT32_MAX));
    if (WaveStoreCount(mmio->Handle, chunks, stored, rate != 0 ? rate : f->AvgBytesPerSec()) !=
        MMSYSERR_NOERROR) {
      Failure = errno ? errno : EIO;
      return false;
    }
  }
  fWide = true;
  return true;
}

bool TVxMMIOWaveStream::CountSamples(uint64_t& Samples) {
  TVxMMIO* mmio = fMMIOStream->MMIO;
  const int64_t dataStart = fDataChunk->ChunkInfo()->dwDataOffset;
  // From the bytes kept of the data's end, else read back from the file (when it reads).
  auto read = [&](uint64_t Offset, uint8_t* Buffer, uint32_t Size) -> int64_t {
    const int64_t from = int64_t(Offset), tailEnd = fTailStart + int64_t(fTail.size());
    if (from >= fTailStart && from + Size <= tailEnd) {
      std::copy_n(fTail.begin() + (from - fTailStart), Size, Buffer);
      return Size;
    }
    // A long file's data are not read back (they may lie past 32-bit positions).
    if (fLong) return -1;
    try {
      if (mmio->Seek(SeekRequestBeginning(static_cast<int32_t>(dataStart + from))) < 0) return -1;
      return mmio->Read(MakeMemBlockAt(Buffer, static_cast<int32_t>(Size)));
    } catch (const std::exception&) {
      return -1;
    }
  };
  return AcmStreamSamples(fFormat->WaveFormat()->Data(), uint64_t(fDataEnd), read, Samples) ==
         MMSYSERR_NOERROR;
}

void TVxMMIOWaveStream::KeepTail(int64_t Position, const uint8_t* Bytes, int64_t Count) {
  const int64_t tailEnd = fTailStart + int64_t(fTail.size());
  if (Position < fTailStart || Position > tailEnd) {
    fTail.clear();
    fTailStart = Position;
  }
  const size_t at = size_t(Position - fTailStart);
  if (fTail.size() < at + size_t(Count)) fTail.resize(at + size_t(Count));
  std::copy_n(Bytes, Count, fTail.begin() + at);
  // Keep at least kKeptTail bytes, trimming in large steps.
  if (fTail.size() > 2 * kKeptTail) {
    const size_t cut = fTail.size() - kKeptTail;
    fTail.erase(fTail.begin(), fTail.begin() + cut);
    fTailStart += int64_t(cut);
  }
}

namespace {

// The format record a header holds, marked fully known; nullptr when it holds no format.
std::unique_ptr<TVxWaveFormat> FormatOfRecord(const std::vector<uint8_t>& Record) {
  TMemoryStream record;
  record.Write(Record.data(), static_cast<int32_t>(Record.size()));
  record.Seek(0, soFromBeginning);
  return TVxWaveFormat::LoadFromStream(&record, static_cast<int32_t>(Record.size()));
}

// The fact of a header: its "fact" chunk's count, else for PCM the whole frames of DataBytes
// (none for a format whose frame is 0 bytes long); nullptr for a compressed file without one.
std::unique_ptr<TVxWaveFact> FactOfHeader(const WaveHeaderInfo& Found, TVxWaveFormat& Format,
                                          uint64_t DataBytes) {
  std::unique_ptr<TVxWaveFact> fact;
  if (Found.factFound) {
    fact = std::make_unique<TVxWaveFact>();
    fact->SetSampleLength(Found.factSamples);
  } else if (Format.FormatTag() == WAVE_FORMAT_PCM) {
    const uint32_t frame = uint32_t(Format.Channels()) * (Format.BitsPerSample() / 8u);
    fact = std::make_unique<TVxWaveFact>();
    fact->SetSampleLength(
        frame == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(DataBytes / frame, UINT32_MAX)));
  }
  return fact;
}

}  // namespace

bool TVxMMIOWaveStream::AcceptHeader(WaveHeaderStep Step) {
  switch (Step) {
    case WaveHeaderStep::ok:
      return true;
    case WaveHeaderStep::unsized:
      throw Exception("its size cannot be found: a seekable file is needed (not a pipe or device)");
    default:
      return false;
  }
}

std::unique_ptr<TVxWaveFormat> TVxMMIOWaveStream::RecordFormat(const std::vector<uint8_t>& Record) {
  return FormatOfRecord(Record);
}

TVxMMIOWaveStream::Header TVxMMIOWaveStream::ReadHeaderParts(TVxMMIOStream* M) {
  WaveHeaderInfo found;
  if (!AcceptHeader(WaveReadHeader(M->MMIO->Handle, 0, &found))) return {};
  std::unique_ptr<TVxWaveFormat> format = FormatOfRecord(found.record);
  if (!format) return {};

  Header h;
  // A PCM file without a sample count gets the count of whole frames in the data.
  std::unique_ptr<TVxWaveFact> fact = FactOfHeader(found, *format, found.data.cksize);
  h.FactStored = found.factFound;
  h.Riff = ChunkOf(found.riff);
  h.Data = ChunkOf(found.data);
  h.Present = found.present;
  h.Format = TVxWaveStreamFormat::CreateWithFact(format.get(), fact.get());
  return h;
}

TVxMMIOWaveStream::Header TVxMMIOWaveStream::WriteHeaderParts(TVxMMIOStream* M,
                                                              TVxWaveStreamFormat* Format,
                                                              bool Long) {
  auto w = std::make_unique<TVxWaveStreamFormat>();
  w->Assign(Format);
  // The record as stored (validating first: an incomplete format raises).
  TMemoryStream record;
  if (!w->WaveFormat()->SaveToStream(&record)) return {};
  // A format whose byte rate varies gets its "fact" chunk now and its count at the end.
  const bool counted = AcmVariableRate(w->WaveFormat()->Data());
  const WaveFactChunk fact{w->Fact()->IsDefined() || counted, w->Fact()->SampleLength()};
  WaveChunks chunks;
  switch (WaveWriteHeader(M->MMIO->Handle, record.Memory(), uint32_t(record.Size()), fact, &chunks,
                          Long ? WAVE_RESERVE_WIDE : 0)) {
    case WaveHeaderStep::ok:
      break;
    case WaveHeaderStep::riff:
      throw Exception("");
    default:
      return {};
  }
  Header h;
  h.Riff = ChunkOf(chunks.riff);
  h.Data = ChunkOf(chunks.data);
  h.RecordAt = chunks.recordAt;
  h.FactAt = chunks.factAt;
  h.WideAt = chunks.wideAt;
  h.Counted = counted;
  return h;
}

void TVxMMIOWaveStream::LimitData(int64_t Present) {
  TVxMemBlock window = fDataChunk->DataRange();
  if (Present >= window.Size) return;
  window.Size = static_cast<int32_t>(Present);
  fDataStream = std::make_unique<TVxChildStream>(fMMIOStream.get(), window);
}

RVxWaveFileInfo TVxMMIOWaveStream::Describe() {
  RVxWaveFileInfo info;
  info.Format = std::make_unique<TVxWaveStreamFormat>();
  info.Format->Assign(fFormat.get());
  info.DataBytes = fDataStream->Cursor().Size;
  info.FactStored = fFactStored;
  info.PlayingMs = HeaderPlayingMs(fFormat->WaveFormat()->Data(), info.DataBytes,
                                   fDataChunk->ChunkInfo()->cksize, fFactStored,
                                   fFormat->Fact()->SampleLength());
  return info;
}

int64_t TVxMMIOWaveStream::HeaderPlayingMs(const uint8_t* Record, int64_t DataBytes,
                                           uint32_t DeclaredBytes, bool FactStored,
                                           uint32_t FactSamples) {
  const bool whole = DataBytes >= int64_t(DeclaredBytes);
  const uint32_t fact = FactStored && whole ? FactSamples : 0;
  return PlayingMilliseconds(wfx::FormatTag(Record), wfx::SamplesPerSec(Record),
                             wfx::AvgBytesPerSec(Record), fact, DataBytes);
}

RVxWaveFileInfo TVxMMIOWaveStream::DescribeHead(const std::vector<uint8_t>& Head,
                                                int64_t FileBytes) {
  RVxWaveFileInfo info;
  WaveHeaderInfo found;
  if (WaveReadHeaderBytes(Head, 0, &found) != WaveHeaderStep::ok) return info;
  std::unique_ptr<TVxWaveFormat> format = FormatOfRecord(found.record);
  if (!format) return info;
  // The data as far as the file really holds them, by the 64-bit size of a long file.
  const uint64_t declared = found.wide ? found.wideDataBytes : found.data.cksize;
  info.DataBytes = std::clamp<int64_t>(FileBytes - int64_t(found.data.dwDataOffset), 0,
                                       int64_t(std::min<uint64_t>(declared, INT64_MAX)));
  std::unique_ptr<TVxWaveFact> fact = FactOfHeader(found, *format, uint64_t(info.DataBytes));
  info.FactStored = found.factFound;
  info.Format = TVxWaveStreamFormat::CreateWithFact(format.get(), fact.get());
  const bool whole = uint64_t(info.DataBytes) >= declared;
  uint64_t samples = found.factFound && whole ? found.factSamples : 0;
  if (found.wide && found.factFound && whole && found.factSamples == UINT32_MAX)
    samples = found.wideSamples;
  info.PlayingMs = PlayingMilliseconds(format->FormatTag(), format->SamplesPerSec(),
                                       format->AvgBytesPerSec(), samples, info.DataBytes);
  return info;
}

std::unique_ptr<TVxWaveStreamFormat> TVxMMIOWaveStream::ReadStreamFormat(TVxStream* Stream) {
  auto reader = OpenReadStream(Stream);
  if (!reader) return nullptr;
  auto result = std::make_unique<TVxWaveStreamFormat>();
  result->Assign(reader->GetFormat());
  return result;
}

int32_t TVxMMIOWaveStream::GetPosition() {
  if (fLong) return fDataEnd <= std::numeric_limits<int32_t>::max() ? int32_t(fDataEnd) : -1;
  return fDataStream->GetPosition();
}

TVxFormat* TVxMMIOWaveStream::GetFormat() { return fFormat.get(); }

int32_t TVxMMIOWaveStream::Read(const TVxMemBlock& Block) {
  if (fLong) return -1;
  return fDataStream->Read(Block);
}

int32_t TVxMMIOWaveStream::Write(const TVxMemBlock& Block) {
  if (fFinished || Block.Size < 0) return -1;
  if (Block.Size == 0) return 0;
  if (fLong) {
    // Straight on after the bytes before, past 2 GiB too.
    const int32_t n = fLong->Write(Block);
    SetLastError(fLong->LastError());
    if (n > 0) {
      if (fCounted) KeepTail(fDataEnd, BlockPtr(Block), n);
      fDataEnd += n;
    }
    return n;
  }
  const int64_t position = fDataStream->GetPosition();
  // The file's end (with the pad byte of an odd data size) must stay within 32-bit positions.
  const int64_t room = std::numeric_limits<int32_t>::max() - 1 -
                       int64_t(fDataChunk->ChunkInfo()->dwDataOffset) - position;
  int32_t ask = Block.Size;
  if (room < ask) {
    const int64_t align = std::max<int64_t>(1, fFormat->WaveFormat()->BlockAlign());
    ask = static_cast<int32_t>(std::max<int64_t>(0, room - room % align));
    if (ask == 0) {
      SetLastError(EFBIG);
      return -1;
    }
  }
  int32_t n;
  try {
    n = fDataStream->Write(MakeMemBlock(Block.Data, ask));
    SetLastError(fDataStream->LastError());
  } catch (const std::exception&) {
    // The file layer raises when the stream below refused the bytes; it kept the reason.
    SetLastError(fMMIOStream->MMIO->LastError());
    n = -1;
  }
  // The window has grown by the whole request: bring its position back to the bytes really
  // taken, so that the next write continues right after them.
  const int64_t taken = std::max(n, 0);
  if (taken < Block.Size)
    fDataStream->Seek(SeekRequestBeginning(static_cast<int32_t>(position + taken)));
  if (fCounted && taken > 0) KeepTail(position, BlockPtr(Block), taken);
  fDataEnd = std::max(fDataEnd, position + taken);
  if (n < 0) return -1;
  if (ask < Block.Size && n == ask) SetLastError(EFBIG);
  return n;
}

bool TVxMMIOWaveStream::Seek(const TVxSeekRequest& Request) {
  if (fLong) return false;
  return fDataStream->Seek(Request);
}

}  // namespace fonora
