// SPDX-License-Identifier: MIT
// RecordingInfoReader: the steps of RecordingInfo::Read (the WAVE reader's header parse and
// description, DescribeWaveFile's count, the codec manager's names) taken one by one, in the
// same order and through the same functions, with the header parsed over the first bytes in
// memory and the format-only steps done once per distinct format record.
#include "session/RecordingInfoReader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

#include "codec/PlayingTime.h"
#include "codec/UVxACM.h"
#include "platform/mmio/Mmio.h"
#include "platform/mmio/WaveHeader.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {

namespace {

// The recording for the header parse, as the WAVE reader's stream procedure sees a plain byte
// stream (one that seeks to any position from 0 to 2^31 - 1 and reads what lies there, nothing
// past its end): seeks are kept here, reads lying within the first bytes (read once before)
// are served from them, and any other read goes to the stream, brought to the position first.
struct TPrefixedFile {
  TStream* Stream = nullptr;
  const uint8_t* Bytes = nullptr;
  int32_t Count = 0;
  int64_t Size = 0;
  int64_t StreamAt = 0;  // where the stream stands (-1: not known)
};

LRESULT PrefixedIOProc(MMIOINFO* Info, UINT Msg, LPARAM lParam1, LPARAM lParam2) {
  auto* f = reinterpret_cast<TPrefixedFile*>(Info->adwInfo[0]);
  const int64_t at = Info->lDiskOffset;
  switch (Msg) {
    case MMIOM_OPEN:
      Info->lDiskOffset = 0;
      return 0;
    case MMIOM_CLOSE:
      return 0;
    case MMIOM_READ: {
      const auto count = static_cast<int32_t>(lParam2);
      int32_t n;
      if (at + count <= f->Count || f->Count == f->Size) {
        // Within the bytes read, or past the end of a value read whole.
        n = static_cast<int32_t>(std::clamp<int64_t>(f->Count - at, 0, count));
        if (n > 0) std::memcpy(reinterpret_cast<void*>(lParam1), f->Bytes + at, size_t(n));
      } else {
        if (f->StreamAt != at)
          f->StreamAt = f->Stream->Seek(static_cast<int32_t>(at), soFromBeginning);
        n = f->StreamAt == at ? f->Stream->Read(reinterpret_cast<void*>(lParam1), count) : -1;
        f->StreamAt = n < 0 ? -1 : at + n;
      }
      if (n > 0) Info->lDiskOffset += n;
      return n;
    }
    case MMIOM_SEEK: {
      if (lParam2 != SEEK_SET && lParam2 != SEEK_CUR && lParam2 != SEEK_END) return 0;
      const int64_t base = lParam2 == SEEK_SET ? 0 : lParam2 == SEEK_END ? f->Size : at;
      const int64_t to = base + static_cast<int32_t>(lParam1);
      if (to < 0 || to > INT32_MAX) return -1;
      Info->lDiskOffset = static_cast<int32_t>(to);
      return Info->lDiskOffset;
    }
    default:
      return -1;
  }
}

}  // namespace

// The format-only steps of a read, in RecordingInfo::Read's order: the reader's format
// (CreateWithFact, the reader's own copy), the description's copy and its check, the copy
// RecordingInfo hands out, the names. A step that raises ends them: the failure is kept and
// raised again at the same point of every read of this record.
struct RecordingInfoReader::Known {
  bool loaded = false;  // the record is a usable format (else: no readable WAVE file)
  std::optional<Exception> formatFailure;
  std::unique_ptr<TVxWaveStreamFormat> reader, described;
  bool valid = false;
  bool counted = false;  // its data may tell its own length (else StreamSamples answers false)
  std::shared_ptr<TVxWaveFormat> format;
  std::optional<Exception> namesFailure;
  std::string formatText, compressorText;
};

RecordingInfoReader::RecordingInfoReader()
    : fPrefix(kPrefixBytes), fFound(std::make_unique<WaveHeaderInfo>()) {}
RecordingInfoReader::~RecordingInfoReader() = default;

const RecordingInfoReader::Known& RecordingInfoReader::KnownOf(const std::vector<uint8_t>& Record) {
  const std::string_view key(reinterpret_cast<const char*>(Record.data()), Record.size());
  // Recordings in a row mostly share their format: the last one found is asked first.
  if (fLastKnown && fLastKnown->first == key) return *fLastKnown->second;
  if (auto it = fKnown.find(key); it != fKnown.end()) {
    fLastKnown = &*it;
    return *it->second;
  }
  fLastKnown = nullptr;
  if (fKnown.size() >= kMaxFormats) fKnown.clear();
  auto k = std::make_unique<Known>();
  std::unique_ptr<TVxWaveFormat> loaded = TVxMMIOWaveStream::RecordFormat(Record);
  k->loaded = loaded != nullptr;
  if (k->loaded) {
    try {
      auto header = TVxWaveStreamFormat::CreateWithFact(loaded.get(), nullptr);
      k->reader = std::make_unique<TVxWaveStreamFormat>();
      k->reader->Assign(header.get());
      k->described = std::make_unique<TVxWaveStreamFormat>();
      k->described->Assign(k->reader.get());
      k->valid = k->described->WaveFormat()->IsValid();
      k->counted = k->valid && HVxACMFormat::TellsStreamSamples(k->described->WaveFormat());
      k->format = TVxWaveFormat::CreateDefault();
      k->format->Assign(k->described->WaveFormat());
    } catch (const Exception& e) {
      k->formatFailure = e;
    }
  }
  if (k->loaded && !k->formatFailure) {
    try {
      TVxWaveFormat* stored = k->described->WaveFormat();
      RVxACMFormatTagDetails tag;
      RVxACMFormatDetails details;
      GetACMFormatTagDetails(stored->FormatTag(), tag);
      GetACMFormatDetails(stored, details);
      k->formatText = Format("%s, %s", tag.Name, details.Name);
      k->compressorText = tag.Name;
    } catch (const Exception& e) {
      k->namesFailure = e;
    }
  }
  fLastKnown = &*fKnown.emplace(std::string(key), std::move(k)).first;
  return *fLastKnown->second;
}

const RecordingInfo& RecordingInfoReader::Read(TStream* Bytes) {
  const int64_t size = Bytes->Size();
  if (size <= 0) return Describe(Bytes, nullptr, 0, size);
  Bytes->Seek(0, soFromBeginning);
  const auto want = static_cast<int32_t>(std::min<int64_t>(size, kPrefixBytes));
  const int32_t got = Bytes->Read(fPrefix.data(), want);
  return Describe(Bytes, fPrefix.data(), got, size);
}

const RecordingInfo& RecordingInfoReader::Read(const void* Bytes, int64_t Size) {
  return Describe(nullptr, static_cast<const uint8_t*>(Bytes), static_cast<int32_t>(Size), Size);
}

const RecordingInfo& RecordingInfoReader::Describe(TStream* Stream, const uint8_t* Bytes,
                                                   int32_t Count, int64_t Size) {
  // The answer of the last read, emptied in place: its texts keep their room.
  RecordingInfo& info = fLast;
  info.format.reset();
  info.dataBytes = info.frames = info.playingMs = -1;
  info.formatText.clear();
  info.compressorText.clear();
  info.loudness.reset();
  info.loudnessProblem.clear();
  info.byteLength = Size;
  if (info.byteLength <= 0) return info;

  // Stream stands where the first read left it.
  TPrefixedFile file{Stream, Bytes, std::max(Count, 0), Size, Count < 0 ? -1 : Count};
  MMIOINFO open{};
  open.pIOProc = &PrefixedIOProc;
  open.adwInfo[0] = reinterpret_cast<uintptr_t>(&file);
  HMMIO h = mmioOpenA(nullptr, &open, MMIO_READ);
  if (h == nullptr) return info;
  WaveHeaderInfo& found = *fFound;
  WaveHeaderStep step;
  try {
    step = WaveReadHeader(h, 0, &found);
  } catch (...) {
    mmioClose(h, 0);
    throw;
  }
  mmioClose(h, 0);
  if (!TVxMMIOWaveStream::AcceptHeader(step)) return info;
  const Known& k = KnownOf(found.record);
  if (!k.loaded) return info;
  if (k.formatFailure) throw *k.formatFailure;

  // The reader's data window: the declared chunk within 32-bit positions, narrowed to the
  // bytes present (TVxRiffChunk::DataRange, LimitData).
  const int64_t start = found.data.dwDataOffset;
  const int64_t room = start > INT32_MAX ? 0 : INT32_MAX - start;
  const int64_t dataBytes = std::min(found.present, std::min<int64_t>(found.data.cksize, room));
  int64_t playingMs =
      TVxMMIOWaveStream::HeaderPlayingMs(k.reader->WaveFormat()->Data(), dataBytes,
                                         found.data.cksize, found.factFound, found.factSamples);
  int64_t streamSamples = -1;
  if (k.counted) {
    // A format whose data tells its own length is counted from the data by the WAVE reader's
    // stream: that reading is RecordingInfo::Read's own.
    bool reads = false;
    const TVxCodedReader none = [&reads](int64_t, uint8_t*, int32_t) -> int64_t {
      reads = true;
      return -1;
    };
    int64_t samples = 0;
    const bool counted =
        HVxACMFormat::StreamSamples(k.described->WaveFormat(), dataBytes, none, samples);
    if (reads) {
      if (Stream) return info = RecordingInfo::Read(Stream, true, false);
      TMemoryStream whole;
      whole.Write(Bytes, Count);
      return info = RecordingInfo::Read(&whole, true, false);
    }
    if (counted) {
      streamSamples = samples;
      playingMs = CountedPlayingMs(k.described->WaveFormat()->Data(), samples, dataBytes);
    }
  }

  TVxWaveFormat* stored = k.described->WaveFormat();
  info.format = k.format;
  info.dataBytes = dataBytes;
  info.playingMs = playingMs;
  if (streamSamples >= 0)
    info.frames = streamSamples;
  else if (found.factFound && found.factSamples != 0)
    info.frames = found.factSamples;
  else if (stored->FormatTag() == WAVE_FORMAT_PCM && stored->BlockAlign() > 0)
    info.frames = dataBytes / stored->BlockAlign();
  if (k.namesFailure) throw *k.namesFailure;
  info.formatText = k.formatText;
  info.compressorText = k.compressorText;
  return info;
}

}  // namespace fonora
