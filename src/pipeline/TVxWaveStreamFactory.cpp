// SPDX-License-Identifier: MIT
// The pipeline factory (see TVxWaveStreamFactory.h): the builder that owns the streams of one
// chain while it is built (WAVE reader or writer, conversion steps along the codec manager's
// path, thread stage) and destroys them all on any refusal; the factory's settings and its two
// builds, which report what a stored file holds through the caller's record; and the stored
// format of a file without a chain. A read chain may start in the middle of the data: the
// reader is placed at a block or frame start and the decoded sound before the place asked is
// dropped while the chain is built.
#include "pipeline/TVxWaveStreamFactory.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "codec/PlayingTime.h"
#include "codec/TVxACMConversionStream.h"
#include "codec/UVxACM.h"
#include "formats/TVxWaveFormatList.h"
#include "riff/TVxMMIOWaveStream.h"
#include "threads/TVxThreadStream.h"

namespace fonora {

// --- TVxStreamFactory ------------------------------------------------------------------------

TVxStreamFactory::TVxStreamFactory(TVxTStream* TargetStream)
    : fCurrentFormat(TVxWaveFormat::CreateDefault()), fTargetStream(TargetStream) {}

TVxStreamFactory::~TVxStreamFactory() {
  // Only an interrupted build (an exception on the way) leaves streams here.
  ClearStreams();
}

void TVxStreamFactory::AddStream(std::unique_ptr<TVxStream> Stream) {
  Check(Stream != nullptr);
  TVxStream* s = Stream.get();
  fStreams.Add(s);
  (void)Stream.release();  // the list owns it now
  fCurrent = s;
  fCurrentFormat->Assign(s->GetFormat());
}

void TVxStreamFactory::ClearStreams() {
  while (fStreams.Count() > 0) {
    auto* s = static_cast<TVxStream*>(fStreams.Last());
    fStreams.Delete(fStreams.Count() - 1);
    delete s;
  }
  fCurrent = nullptr;
  fCurrentFormat->Assign(nullptr);
}

void TVxStreamFactory::AddThreadStream(int32_t Milliseconds) {
  if (fCurrent == nullptr) return;
  const int32_t bytes = fCurrentFormat->MSToBytes(Milliseconds);
  if (auto thread = CreateThreadStream(fCurrent, bytes)) AddStream(std::move(thread));
}

std::unique_ptr<TVxStream> TVxStreamFactory::TakeResult() {
  if (fStreams.Count() == 0) return nullptr;
  std::unique_ptr<TVxStream> result;
  if (fStreams.Count() == 1) {
    result.reset(fCurrent);
  } else {
    result = std::make_unique<TVxCombinedStream>(&fStreams);
  }
  fStreams.Clear();
  fCurrent = nullptr;
  return result;
}

std::unique_ptr<TVxMMIOWaveStream> TVxStreamFactory::CreateSourceStream() {
  return TVxMMIOWaveStream::OpenReadStream(fTargetStream);
}

std::unique_ptr<TVxStream> TVxStreamFactory::CreateDestinationStream(TVxWaveStreamFormat* Format) {
  if (fLongFileBytes > 0)
    return TVxMMIOWaveStream::OpenLongWriteStream(fTargetStream, Format, fLongFileBytes);
  return TVxMMIOWaveStream::OpenWriteStream(fTargetStream, Format);
}

// --- Starting in the middle -----------------------------------------------------------------

namespace {

// Places Reader at the block or frame start from which decoding reaches the sample frame at
// PositionMS; Drop receives the frames decoded before it. A position at or past the end
// places the reader at the end. False when the data cannot be entered there.
bool PlaceReader(TVxMMIOWaveStream& Reader, int64_t PositionMS, int64_t& Drop) {
  TVxWaveFormat* format = TVxWaveStreamFormat::FormatOf(&Reader)->WaveFormat();
  const int64_t dataBytes = Reader.DataStream()->Cursor().Size;
  const int64_t sample = PositionMS * int64_t(format->SamplesPerSec()) / 1000;
  auto seek = [&](int64_t Offset) {
    return Offset <= INT32_MAX && Reader.Seek(TVxSeekRequest{int32_t(Offset), sorBeginning});
  };
  const TVxCodedReader read = CodedReaderOf(Reader);
  RVxDecodeStart start;
  if (!HVxACMFormat::FindDecodeStart(format, sample, dataBytes, read, start)) return false;
  if (start.Byte >= dataBytes) {
    Drop = 0;
    return seek(dataBytes);
  }
  Drop = sample - start.Sample;
  return seek(start.Byte);
}

}  // namespace

bool TVxWaveStreamFactory::DropFrames(TVxStreamFactory& F, int64_t Frames, uint32_t StoredRate) {
  // The chain's last format may run at another rate than the stored one.
  TVxWaveFormat* out = F.CurrentFormat();
  const uint32_t rate = out->SamplesPerSec();
  const int64_t frameBytes = out->BlockAlign();
  if (rate == 0 || StoredRate == 0 || frameBytes <= 0) return false;
  int64_t bytes = (Frames * rate + StoredRate / 2) / StoredRate * frameBytes;
  std::vector<uint8_t> scratch(size_t(std::min<int64_t>(bytes, int64_t{64} * 1024)));
  while (bytes > 0) {
    int32_t want = int32_t(std::min<int64_t>(bytes, int64_t(scratch.size())));
    int32_t r = F.Current()->Read(MakeMemBlockAt(scratch.data(), want));
    if (r < 0) return false;
    if (r == 0) break;  // the data ends before the position: nothing is left to play
    bytes -= r;
  }
  return true;
}

// --- TVxWaveStreamFactory --------------------------------------------------------------------

TVxWaveStreamFactory::TVxWaveStreamFactory() : fTargetFormat(TVxWaveFormat::CreateDefault()) {
  Reset();
}

TVxWaveStreamFactory::~TVxWaveStreamFactory() = default;

void TVxWaveStreamFactory::Reset() {
  fTargetFormat->Assign(nullptr);
  fRealtime = false;
  fMultithreaded = false;
  fBufferSizeMS = 3000;
  fLongFileBytes = 0;
}

void TVxWaveStreamFactory::SetTargetFormat(TVxWaveFormat* Format) { fTargetFormat->Assign(Format); }

void TVxWaveStreamFactory::SetBufferSizeMS(int32_t Milliseconds) {
  fBufferSizeMS = Milliseconds;
  fMultithreaded = true;
}

TVxACMStreamOptions TVxWaveStreamFactory::ConversionOptions() const {
  return fRealtime ? 0 : StreamOptionBit(asoNonRealtime);
}

std::unique_ptr<TVxStream> TVxWaveStreamFactory::CreateReadStream(TVxTStream* Source,
                                                                  RVxWaveFileInfo* Stored) {
  TVxReadStreamFactory f(Source);
  return BuildReadChain(f, Stored);
}

std::unique_ptr<TVxStream> TVxWaveStreamFactory::CreateReadStreamAt(TVxTStream* Source,
                                                                    int64_t PositionMS,
                                                                    RVxWaveFileInfo* Stored) {
  Check(PositionMS >= 0);
  TVxReadStreamFactory f(Source);
  return BuildReadChain(f, Stored, PositionMS);
}

std::unique_ptr<TVxStream> TVxWaveStreamFactory::CreateWriteStream(
    TVxTStream* Destination, TVxWaveStreamFormat* InputFormat) {
  TVxWriteStreamFactory f(Destination);
  f.SetLongFileBytes(fLongFileBytes);
  return BuildWriteChain(f, InputFormat);
}

namespace {
// The wave format at the device end of a built chain, a copy; nullptr without one.
std::unique_ptr<TVxWaveFormat> DeviceEndFormat(TVxStream* Chain) {
  TVxWaveStreamFormat* f = Chain ? TVxWaveStreamFormat::FormatOf(Chain) : nullptr;
  if (f == nullptr) return nullptr;
  auto copy = TVxWaveFormat::CreateDefault();
  copy->Assign(f->WaveFormat());
  return copy;
}
}  // namespace

RVxChain TVxWaveStreamFactory::CreateReadChain(TVxTStream* Source, int64_t PositionMS) {
  RVxChain c;
  c.Stream = PositionMS > 0 ? CreateReadStreamAt(Source, PositionMS, &c.Stored)
                            : CreateReadStream(Source, &c.Stored);
  c.Format = DeviceEndFormat(c.Stream.get());
  return c;
}

RVxChain TVxWaveStreamFactory::CreateWriteChain(TVxTStream* Destination,
                                                TVxWaveStreamFormat* InputFormat) {
  TVxWriteStreamFactory f(Destination);
  f.SetLongFileBytes(fLongFileBytes);
  RVxChain c;
  c.Stream = BuildWriteChain(f, InputFormat, &c.Stored);
  if (!c.Stream) c.Stored = RVxWaveFileInfo{};
  c.Format = DeviceEndFormat(c.Stream.get());
  return c;
}

std::unique_ptr<TVxStream> TVxWaveStreamFactory::BuildReadChain(TVxStreamFactory& F,
                                                                RVxWaveFileInfo* Stored,
                                                                int64_t PositionMS) {
  auto source = F.CreateSourceStream();
  if (!source) return nullptr;
  // The playing time by the one rule of reports (framed streams counted), which leaves the
  // reader at the start of its data.
  if (Stored != nullptr) *Stored = DescribeWaveFile(*source);
  // Sample frames (at the stored rate) that the chain decodes before the position asked.
  int64_t drop = 0;
  uint32_t storedRate = 0;
  if (PositionMS > 0) {
    storedRate = TVxWaveStreamFormat::FormatOf(source.get())->WaveFormat()->SamplesPerSec();
    if (!PlaceReader(*source, PositionMS, drop)) return nullptr;
  }
  F.AddStream(std::move(source));
  AddDecodingSteps(F);
  if (drop > 0 && F.Current() != nullptr && !DropFrames(F, drop, storedRate)) F.ClearStreams();
  if (fMultithreaded) F.AddThreadStream(fBufferSizeMS);
  return F.TakeResult();
}

void TVxWaveStreamFactory::AddDecodingSteps(TVxStreamFactory& F) {
  if (!fTargetFormat->IsDefined()) return;
  auto path = HVxACMFormat::FindConversionPath(F.CurrentFormat(), fTargetFormat.get());
  if (!path) {
    F.ClearStreams();
    return;
  }
  for (int32_t i = 0; i < path->Count(); ++i) {
    auto conv =
        TVxACMConversionStream::CreateReader(F.Current(), path->Formats(i), ConversionOptions());
    if (!conv) {
      F.ClearStreams();
      return;
    }
    F.AddStream(std::move(conv));
  }
}

RVxChain TVxWaveStreamFactory::CreateDecodeChain(std::unique_ptr<TVxStream> Source) {
  TVxReadStreamFactory f(nullptr);
  RVxChain c;
  if (TVxWaveStreamFormat* stored = TVxWaveStreamFormat::FormatOf(Source.get())) {
    c.Stored.Format = std::make_unique<TVxWaveStreamFormat>();
    c.Stored.Format->Assign(stored);
  }
  f.AddStream(std::move(Source));
  AddDecodingSteps(f);
  if (fMultithreaded) f.AddThreadStream(fBufferSizeMS);
  c.Stream = f.TakeResult();
  c.Format = DeviceEndFormat(c.Stream.get());
  return c;
}

std::unique_ptr<TVxStream> TVxWaveStreamFactory::BuildWriteChain(TVxStreamFactory& F,
                                                                 TVxWaveStreamFormat* InputFormat,
                                                                 RVxWaveFileInfo* Stored) {
  auto w = std::make_unique<TVxWaveStreamFormat>();
  w->Assign(InputFormat);
  TVxWaveFormat* in = w->WaveFormat();
  TVxWaveFact* fact = w->Fact();

  // The stored format: the input itself, or the end of the conversion path.
  TVxWaveFormat* final = nullptr;
  std::unique_ptr<TVxWaveFormatList> path;
  if (!fTargetFormat->IsDefined()) {
    final = in;
  } else {
    path = HVxACMFormat::FindConversionPath(in, fTargetFormat.get());
    if (path && path->Count() == 0) {
      path.reset();  // nothing to convert: the input is stored as it is
      final = in;
    } else if (path) {
      final = path->Formats(path->Count() - 1);
    }
  }

  if (final != nullptr) {
    auto d = TVxWaveStreamFormat::CreateWithFact(final, fact);
    auto dest = F.CreateDestinationStream(d.get());
    if (Stored != nullptr) Stored->Format = std::move(d);
    d.reset();
    if (dest) {
      F.AddStream(std::move(dest));
      bool whole = true;
      if (path) {
        // Each encoder takes the format of the step before and writes its own step's format
        // into the stream added before it, so the front of the chain accepts the input.
        for (int32_t i = path->Count() - 1; i >= 0; --i) {
          TVxWaveFormat* s = i == 0 ? in : path->Formats(i - 1);
          auto conv = TVxACMConversionStream::CreateWriter(s, F.Current(), ConversionOptions());
          if (!conv) {
            F.ClearStreams();
            whole = false;
            break;
          }
          F.AddStream(std::move(conv));
        }
      }
      if (whole && fMultithreaded) F.AddThreadStream(fBufferSizeMS);
    }
  }
  return F.TakeResult();
}

std::unique_ptr<TVxWaveStreamFormat> HVxWaveStreamFactory::ReadStreamFormat(TVxTStream* Source) {
  return TVxMMIOWaveStream::ReadStreamFormat(Source);
}

// The thread stages of the two builders.
std::unique_ptr<TVxStream> TVxReadStreamFactory::CreateThreadStream(TVxStream* Stream,
                                                                    int32_t Bytes) {
  return TVxThreadStream::CreateReader(Stream, Bytes);
}

std::unique_ptr<TVxStream> TVxWriteStreamFactory::CreateThreadStream(TVxStream* Stream,
                                                                     int32_t Bytes) {
  return TVxThreadStream::CreateWriter(Stream, Bytes);
}

}  // namespace fonora
