// SPDX-License-Identifier: MIT
// The conversion stream (see TVxACMConversionStream.h): the reading and writing sides over one
// codec stream, their buffering of whole source blocks, and the end conversions that collect
// everything a codec still holds. Broken contracts raise with an empty message.
#include "codec/TVxACMConversionStream.h"

#include <algorithm>

#include "codec/UVxACM.h"
#include "platform/rtl/SysUtils.h"
#include "riff/UVxWaveStream.h"

namespace fonora {

namespace {

void CheckUsableBlock(const TVxMemBlock& Block) {
  Check(Block.Data != 0 && Block.Data != kNoAddress && Block.Size >= 0);
}

int32_t Pending(const TVxACMStreamBuffer& B) { return BlockNotEmpty(B.Data()) ? B.Data().Size : 0; }

// A bound on the end conversions of one stream: each hands out at least one byte or ends
// the loop, and no codec holds more than a few buffers' worth.
constexpr int kMaxEndConversions = 4096;

}  // namespace

RVxACMConversion InitConversion(bool Writing) {
  RVxACMConversion c;
  c.Writing = Writing;
  c.Format = TVxWaveFormat::CreateDefault();
  return c;
}

void FreeConversion(RVxACMConversion& Conversion) {
  if (Conversion.Stream && Conversion.Header && Conversion.Header->IsPrepared() &&
      !Conversion.Stream->Unprepare(Conversion.Header.get())) {
    // The header stays with the record; the stream closes on destruction.
    throw Exception();
  }
  Conversion.SourceBuffer.reset();
  Conversion.DestinationBuffer.reset();
  Conversion.Header.reset();
  if (Conversion.Stream) {
    std::unique_ptr<TVxACMStream> stream = std::move(Conversion.Stream);
    stream->Close();
  }
  Conversion.Format.reset();
}

TVxACMConversionStream::TVxACMConversionStream(RVxACMConversion Conversion)
    : fConversion(std::move(Conversion)),
      fStreamFormat(TVxWaveStreamFormat::CreateFrom(fConversion.Format.get())) {}

TVxACMConversionStream::~TVxACMConversionStream() {
  if (fConversion.Writing && !fFlushed) Flush();
  fStreamFormat.reset();
  try {
    FreeConversion(fConversion);
  } catch (const Exception&) {
    // A codec manager that will not let go of a header leaves nothing to repair here.
  }
}

std::unique_ptr<TVxACMConversionStream> TVxACMConversionStream::Create(
    bool Writing, TVxStream* Inner, TVxWaveFormat* Source, TVxWaveFormat* Destination,
    TVxACMStreamOptions Options) {
  RVxACMConversion c = InitConversion(Writing);
  c.Inner = Inner;
  c.Format->Assign(Writing ? Source : Destination);
  c.Stream = TVxACMStream::Open(Source, Destination, Options);
  if (!c.Stream) {
    FreeConversion(c);
    return nullptr;
  }
  int32_t s = c.Stream->SourceBufferSize(Source, Destination);
  int32_t d = c.Stream->DestinationBufferSize(Source, Destination);
  c.SourceBuffer = TVxACMStreamBuffer::Create<TVxACMStreamSourceBuffer>(s);
  c.DestinationBuffer = TVxACMStreamBuffer::Create<TVxACMStreamDestinationBuffer>(d);
  c.Header = std::make_unique<TVxACMStreamHeader>();
  c.Header->SetSource(c.SourceBuffer->Memory());
  c.Header->SetDestination(c.DestinationBuffer->Memory());
  if (!c.Stream->Prepare(c.Header.get())) {
    FreeConversion(c);
    return nullptr;
  }
  auto result = std::make_unique<TVxACMConversionStream>(std::move(c));
  result->fSourceBlock = std::max<int32_t>(1, Source->BlockAlign());
  return result;
}

std::unique_ptr<TVxACMConversionStream> TVxACMConversionStream::CreateReader(
    TVxStream* Inner, TVxWaveFormat* Target, TVxACMStreamOptions Options) {
  Check(Inner != nullptr && Target != nullptr);
  TVxWaveStreamFormat* innerFormat = TVxWaveStreamFormat::FormatOf(Inner);
  if (!innerFormat) return nullptr;
  TVxWaveFormat* source = innerFormat->WaveFormat();
  if (!source->IsValid()) return nullptr;
  auto f = HVxACMFormat::SuggestFormat(source, Target);
  if (!f) return nullptr;
  return Create(false, Inner, source, f.get(), Options);
}

std::unique_ptr<TVxACMConversionStream> TVxACMConversionStream::CreateWriter(
    TVxWaveFormat* Source, TVxStream* Inner, TVxACMStreamOptions Options) {
  Check(Inner != nullptr && Source != nullptr);
  TVxWaveStreamFormat* innerFormat = TVxWaveStreamFormat::FormatOf(Inner);
  if (!innerFormat) return nullptr;
  TVxWaveFormat* destination = innerFormat->WaveFormat();
  if (!Source->IsValid() || !destination->IsValid()) return nullptr;
  return Create(true, Inner, Source, destination, Options);
}

TVxFormat* TVxACMConversionStream::GetFormat() { return fStreamFormat.get(); }

void TVxACMConversionStream::TakeResults() {
  TVxACMStreamHeader& h = *fConversion.Header;
  int32_t used = h.SourceLengthUsed(), made = h.DestinationLengthUsed();
  Check(made <= fConversion.DestinationBuffer->Capacity() &&
        used <= fConversion.SourceBuffer->Capacity());
  if (used > 0) fConversion.SourceBuffer->Consume(used);
  fConversion.DestinationBuffer->Fill(made);
}

bool TVxACMConversionStream::ConvertBuffers() {
  fConversion.Header->SetSourceLength(Pending(*fConversion.SourceBuffer));
  if (!fConversion.Stream->Convert(fConversion.Header.get())) return false;
  TVxACMStreamHeader& h = *fConversion.Header;
  Check(h.DestinationLengthUsed() <= fConversion.DestinationBuffer->Capacity() &&
        h.SourceLengthUsed() <= fConversion.SourceBuffer->Capacity());
  fConversion.SourceBuffer->Consume(h.SourceLengthUsed());
  fConversion.DestinationBuffer->Fill(h.DestinationLengthUsed());
  return true;
}

bool TVxACMConversionStream::ReadAndConvert() {
  TVxACMStreamSourceBuffer& in = *fConversion.SourceBuffer;
  while (!fInnerEnded) {
    int32_t r = fConversion.Inner->Read(in.FreeSpace());
    if (r < 0) return PassOn(false, fConversion.Inner);
    if (r == 0) {
      fInnerEnded = true;
      break;
    }
    in.Fill(r);
    // An inner stream may hand out less than asked before its end; a block is converted
    // only once it is whole, so that a short read never reaches the codec as a short block.
    if (Pending(in) >= fSourceBlock || !BlockNotEmpty(in.FreeSpace())) return ConvertBuffers();
  }
  if (fFinished) return true;
  // The inner stream has ended: the rest shorter than a block and whatever the codec still
  // holds come out through the end conversion, one buffer at a time.
  fConversion.Header->SetSourceLength(Pending(*fConversion.SourceBuffer));
  if (!fConversion.Stream->Finish(fConversion.Header.get())) return false;
  TakeResults();
  if (fConversion.Header->DestinationLengthUsed() == 0) fFinished = true;
  return true;
}

int32_t TVxACMConversionStream::Read(const TVxMemBlock& Block) {
  Check(!fConversion.Writing);
  CheckUsableBlock(Block);
  TVxACMStreamDestinationBuffer& out = *fConversion.DestinationBuffer;
  int32_t total = 0;
  while (total < Block.Size) {
    // A conversion may take input without handing anything out yet (a decoder waiting for
    // the rest of a frame); only the end of the inner stream and of the codec ends the data.
    while (Pending(out) == 0 && !fFinished)
      if (!ReadAndConvert()) return -1;
    if (Pending(out) == 0) break;
    int32_t n = std::min(Pending(out), Block.Size - total);
    HVxMemory::Copy(BlockPtr(out.Data()), BlockPtr(Block) + total, n);
    out.Consume(n);
    total += n;
  }
  return total;
}

bool TVxACMConversionStream::WritePending() {
  TVxACMStreamDestinationBuffer& out = *fConversion.DestinationBuffer;
  int32_t count = Pending(out);
  if (count == 0) return true;
  if (fConversion.Inner->Write(out.Data()) != count) return PassOn(false, fConversion.Inner);
  out.Consume(count);
  return true;
}

bool TVxACMConversionStream::ConvertAndWrite() { return ConvertBuffers() && WritePending(); }

int32_t TVxACMConversionStream::Write(const TVxMemBlock& Block) {
  Check(fConversion.Writing);
  CheckUsableBlock(Block);
  TVxACMStreamSourceBuffer& in = *fConversion.SourceBuffer;
  int32_t total = 0;
  while (total < Block.Size) {
    if (!BlockNotEmpty(in.FreeSpace()) && !ConvertAndWrite()) return -1;
    TVxMemBlock free = in.FreeSpace();
    int32_t n = std::min(free.Size, Block.Size - total);
    HVxMemory::Copy(BlockPtr(Block) + total, BlockPtr(free), n);
    in.Fill(n);
    total += n;
  }
  return total;
}

bool TVxACMConversionStream::Finish() { return !fConversion.Writing || fFlushed || Flush(); }

bool TVxACMConversionStream::Flush() {
  fFlushed = true;
  try {
    for (int i = 0; i < kMaxEndConversions; ++i) {
      fConversion.Header->SetSourceLength(Pending(*fConversion.SourceBuffer));
      if (!fConversion.Stream->Finish(fConversion.Header.get())) return false;
      int32_t used = fConversion.Header->SourceLengthUsed();
      int32_t made = fConversion.Header->DestinationLengthUsed();
      TakeResults();
      if (!WritePending()) return false;
      if (made == 0 && (used == 0 || Pending(*fConversion.SourceBuffer) == 0)) return true;
    }
    // The codec kept producing past every reasonable end: what it still holds is lost.
    return false;
  } catch (const Exception&) {
    // The inner stream keeps what reached it.
    return PassOn(false, fConversion.Inner);
  }
}

}  // namespace fonora
