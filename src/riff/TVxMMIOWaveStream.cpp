// The WAVE stream: the header read or written around the data chunk, the data as a window
// stream, and the end of a written file (its sizes) completed by Finish or the destructor.
#include "riff/TVxMMIOWaveStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace fonora {

namespace {

FOURCC Code(const char* Text) { return TVxMMIO::StringToFOURCC(Text); }

// The "fmt " chunk's record. A record holds at most its 18 fixed bytes and 65535 extra bytes,
// so no more than that is read, in one step; the ascend out of the chunk skips the rest. A chunk
// that claims more than the file holds is refused by the short read.
std::unique_ptr<TVxWaveFormat> LoadFormat(TVxMMIOStream* M, DWORD Size) {
  const DWORD count = std::min<DWORD>(Size, kWaveFormatExSize + 0xFFFF);
  return TVxWaveFormat::LoadFromStream(M->AsTStream(), static_cast<int32_t>(count));
}

// The size of the open file, from its end; raises when it cannot be found.
int64_t FileSize(TVxMMIO* mmio) {
  const int32_t here = mmio->Seek(SeekRequestCurrent(0));
  const int32_t size = mmioSeek(mmio->Handle, 0, SEEK_END);
  if (size < 0)
    throw Exception("its size cannot be found: a seekable file is needed (not a pipe or device)");
  mmio->Seek(SeekRequestBeginning(here));
  return size;
}

// Raises the size refusal for a file in one of the 64-bit forms of WAVE (RF64, BW64): they exist
// for files over 4 GiB, and naming them "not a WAVE file" would mislead.
void RefuseWideForms(TVxMMIO* mmio) {
  const int32_t here = mmio->Seek(SeekRequestCurrent(0));
  char id[4] = {};
  const bool read = mmioSeek(mmio->Handle, 0, SEEK_SET) == 0 && mmioRead(mmio->Handle, id, 4) == 4;
  mmio->Seek(SeekRequestBeginning(here));
  if (read && (std::memcmp(id, "RF64", 4) == 0 || std::memcmp(id, "BW64", 4) == 0))
    throw Exception(FileTooLargeText());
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
  auto step = [&](const std::function<bool()>& Do) {
    bool done;
    try {
      done = Do();
    } catch (const std::exception&) {
      done = false;
    }
    if (!done && ok) {
      ok = false;
      failure = mmio->LastError();
    }
  };
  if (written) {
    // The data chunk ends after the furthest byte written, also when the writer last moved
    // back to rewrite earlier bytes; the ascend takes its size from the position.
    const int64_t end = int64_t(fDataChunk->ChunkInfo()->dwDataOffset) + fDataEnd;
    step([&] {
      return end == mmio->Seek(SeekRequestCurrent(0)) ||
             end == mmio->Seek(SeekRequestBeginning(static_cast<int32_t>(end)));
    });
  }
  // The ascends store the data and RIFF sizes of a written file (and move a reader past its
  // chunks).
  step([&] { return mmio->Ascend(std::move(fDataChunk)); });
  step([&] { return mmio->Ascend(std::move(fRiffChunk)); });
  SetLastError(failure);
  return ok || !written;
}

TVxMMIOWaveStream::Header TVxMMIOWaveStream::ReadHeaderParts(TVxMMIOStream* M) {
  TVxMMIO* mmio = M->MMIO;
  Header h;
  const int64_t fileSize = FileSize(mmio);
  RefuseWideForms(mmio);
  h.Riff = mmio->FindRiff(Code("WAVE"));
  if (!h.Riff) return {};
  auto refuse = [&]() {
    mmio->Ascend(std::move(h.Riff));
    return Header{};
  };

  auto fmtChunk = mmio->FindChunk(h.Riff.get(), Code("fmt "));
  if (!fmtChunk) return refuse();
  // A chunk that cannot be left (its declared end lies beyond any reachable position) makes
  // the file unreadable like any other damage, rather than raising.
  std::unique_ptr<TVxWaveFormat> format = LoadFormat(M, fmtChunk->ChunkInfo()->cksize);
  if (!format || !mmio->Ascend(std::move(fmtChunk))) return refuse();

  std::unique_ptr<TVxWaveFact> fact;
  if (auto factChunk = mmio->FindChunk(h.Riff.get(), Code("fact"))) {
    fact = TVxWaveFact::LoadFromStream(
        static_cast<int32_t>(std::min<DWORD>(factChunk->ChunkInfo()->cksize,
                                             DWORD(std::numeric_limits<int32_t>::max()))),
        M->AsTStream());
    if (!mmio->Ascend(std::move(factChunk))) return refuse();
    h.FactStored = fact != nullptr;
  }

  h.Data = mmio->FindChunk(h.Riff.get(), Code("data"));
  if (!h.Data) return refuse();
  const MMCKINFO* data = h.Data->ChunkInfo();
  h.Present = std::clamp<int64_t>(fileSize - int64_t(data->dwDataOffset), 0, data->cksize);

  if (!fact && format->FormatTag() == WAVE_FORMAT_PCM) {
    // A PCM file without a sample count: the count of whole frames in the data. A format
    // whose frame is 0 bytes long has no count.
    const uint32_t frame = uint32_t(format->Channels()) * (format->BitsPerSample() / 8u);
    fact = std::make_unique<TVxWaveFact>();
    fact->SetSampleLength(frame == 0 ? 0 : h.Data->ChunkInfo()->cksize / frame);
  }
  h.Format = TVxWaveStreamFormat::CreateWithFact(format.get(), fact.get());
  return h;
}

TVxMMIOWaveStream::Header TVxMMIOWaveStream::WriteHeaderParts(TVxMMIOStream* M,
                                                              TVxWaveStreamFormat* Format) {
  TVxMMIO* mmio = M->MMIO;
  auto w = std::make_unique<TVxWaveStreamFormat>();
  w->Assign(Format);
  Header h;
  h.Riff = mmio->CreateRiff(Code("WAVE"));
  auto refuse = [&]() {
    mmio->Ascend(std::move(h.Riff));
    return Header{};
  };

  auto fmtChunk = mmio->CreateChunk(h.Riff.get(), Code("fmt "));
  if (!fmtChunk || !w->WaveFormat()->SaveToStream(M->AsTStream()) ||
      !mmio->Ascend(std::move(fmtChunk)))
    return refuse();

  if (w->Fact()->IsDefined()) {
    auto factChunk = mmio->CreateChunk(h.Riff.get(), Code("fact"));
    if (!factChunk || !w->Fact()->SaveToStream(M->AsTStream()) ||
        !mmio->Ascend(std::move(factChunk)))
      return refuse();
  }

  h.Data = mmio->CreateChunk(h.Riff.get(), Code("data"));
  if (!h.Data) return refuse();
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
  const uint8_t* r = fFormat->WaveFormat()->Data();
  const bool whole = info.DataBytes >= int64_t(fDataChunk->ChunkInfo()->cksize);
  const uint32_t fact = fFactStored && whole ? fFormat->Fact()->SampleLength() : 0;
  info.PlayingMs = PlayingMilliseconds(wfx::FormatTag(r), wfx::SamplesPerSec(r),
                                       wfx::AvgBytesPerSec(r), fact, info.DataBytes);
  return info;
}

std::unique_ptr<TVxWaveStreamFormat> TVxMMIOWaveStream::ReadStreamFormat(TVxStream* Stream) {
  auto reader = OpenReadStream(Stream);
  if (!reader) return nullptr;
  auto result = std::make_unique<TVxWaveStreamFormat>();
  result->Assign(reader->GetFormat());
  return result;
}

int32_t TVxMMIOWaveStream::GetPosition() { return fDataStream->GetPosition(); }

TVxFormat* TVxMMIOWaveStream::GetFormat() { return fFormat.get(); }

int32_t TVxMMIOWaveStream::Read(const TVxMemBlock& Block) { return fDataStream->Read(Block); }

int32_t TVxMMIOWaveStream::Write(const TVxMemBlock& Block) {
  if (fFinished || Block.Size < 0) return -1;
  if (Block.Size == 0) return 0;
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
  fDataEnd = std::max(fDataEnd, position + taken);
  if (n < 0) return -1;
  if (ask < Block.Size && n == ask) SetLastError(EFBIG);
  return n;
}

bool TVxMMIOWaveStream::Seek(const TVxSeekRequest& Request) { return fDataStream->Seek(Request); }

}  // namespace fonora
