// SPDX-License-Identifier: MIT
// One conversion of the codec manager (see TVxACMStream.h): the stream header, the source and
// destination buffers, buffer sizing, prepare, convert and finish. Every exception carries an
// empty message.
#include "codec/TVxACMStream.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

// ---- header ----

TVxACMStreamHeader::TVxACMStreamHeader() { fHeader.cbStruct = sizeof fHeader; }

TVxACMStreamHeader::~TVxACMStreamHeader() = default;

void TVxACMStreamHeader::SetSource(const TVxMemBlock& Block) {
  CheckBlockNotEmpty(Block);
  // A prepared header is tied to its buffers, so a new address is accepted only before Prepare or
  // after Unprepare.
  Check(!IsPrepared());
  fHeader.pbSrc = BlockPtr(Block);
  fHeader.cbSrcLength = DWORD(Block.Size);
}

void TVxACMStreamHeader::SetDestination(const TVxMemBlock& Block) {
  CheckBlockNotEmpty(Block);
  Check(!IsPrepared());
  fHeader.pbDst = BlockPtr(Block);
  fHeader.cbDstLength = DWORD(Block.Size);
}

void TVxACMStreamHeader::SetSourceLength(int32_t Count) {
  Check(Count >= 0);
  // A prepared header can take a shorter length, so a partly filled buffer converts without being
  // prepared again. A longer one would let the codec read past the prepared bytes.
  if (IsPrepared()) Check(Count <= fPreparedSourceLength);
  fHeader.cbSrcLength = DWORD(Count);
}

int32_t TVxACMStreamHeader::SourceLengthUsed() const {
  Check(IsPrepared());
  return int32_t(fHeader.cbSrcLengthUsed);
}

int32_t TVxACMStreamHeader::DestinationLengthUsed() const {
  Check(IsPrepared());
  return int32_t(fHeader.cbDstLengthUsed);
}

// ---- buffers ----

TVxACMStreamBuffer::TVxACMStreamBuffer(int32_t Capacity)
    : fMemory(TVxMemChunk::Allocate(Capacity)) {}

TVxACMStreamBuffer::~TVxACMStreamBuffer() = default;

void TVxACMStreamBuffer::SetData(const TVxMemBlock& Block) {
  if (BlockNotEmpty(Block)) Check(BlockContains(fMemory->Block, Block));
  fData = Block;
}

TVxMemBlock TVxACMStreamBuffer::FreeSpace() const {
  // With nothing pending there is no end to start from. For a destination buffer, free space
  // leaves out the consumed front: with 300 to 500 pending out of 1000, only 500 to 1000 is
  // returned.
  if (!BlockNotEmpty(fData)) return fMemory->Block;
  return MakeMemBlockFromTo(BlockEnd(fData), BlockEnd(fMemory->Block));
}

void TVxACMStreamSourceBuffer::Fill(int32_t Count) {
  Check(Count > 0);
  int32_t pending = BlockNotEmpty(fData) ? fData.Size : 0;
  // Subtracting from the capacity, rather than adding Count to the pending size, keeps a huge
  // Count from overflowing the test.
  Check(Count <= Capacity() - pending);
  // Only the mark moves; the bytes must already stand right behind the pending ones. With 100
  // pending and a Count of 400, the block becomes 0 to 500.
  SetData(MakeMemBlock(fMemory->Block.Data, pending + Count));
}

void TVxACMStreamSourceBuffer::Consume(int32_t Count) {
  int32_t pending = BlockNotEmpty(fData) ? fData.Size : 0;
  Check(Count > 0 && Count <= pending);
  int32_t rest = pending - Count;
  // With 1000 bytes pending and 900 used, the last 100 move from offset 900 to 0. The two ranges
  // overlap when the rest is larger than Count, so the move must allow for that.
  if (rest > 0)
    HVxMemory::Move(reinterpret_cast<const void*>(fData.Data + uintptr_t(Count)),
                    reinterpret_cast<void*>(fMemory->Block.Data), rest);
  SetData(rest > 0 ? MakeMemBlock(fMemory->Block.Data, rest) : EmptyMemBlock());
}

void TVxACMStreamDestinationBuffer::Fill(int32_t Count) {
  // New output is marked from the start of memory, so it is taken only once the earlier output is
  // used up. A conversion that produced nothing leaves the block empty.
  if (Count <= 0 || BlockNotEmpty(fData)) return;
  Check(Count <= Capacity());
  SetData(MakeMemBlock(fMemory->Block.Data, Count));
}

void TVxACMStreamDestinationBuffer::Consume(int32_t Count) {
  int32_t pending = BlockNotEmpty(fData) ? fData.Size : 0;
  if (Count <= 0 || Count > pending) return;
  TVxMemBlock rest = fData;
  // Nothing is copied here, the block just shrinks from the front: 500 pending bytes less 200
  // leave 300 at offset 200.
  AdvanceBlock(rest, Count);
  SetData(BlockNotEmpty(rest) ? rest : EmptyMemBlock());
}

// ---- stream ----

TVxACMStream::~TVxACMStream() {
  if (fHandle) acmStreamClose(fHandle, 0);
}

void TVxACMStream::Close() {
  HACMSTREAM h = fHandle;
  // Cleared before the close call, so that the destructor does not close the same handle again
  // when a refusal raises.
  fHandle = nullptr;
  if (h && acmStreamClose(h, 0) != MMSYSERR_NOERROR) throw Exception();
}

std::unique_ptr<TVxACMStream> TVxACMStream::Open(TVxWaveFormat* Source, TVxWaveFormat* Destination,
                                                 TVxACMStreamOptions Options) {
  Check(Source != nullptr && Destination != nullptr);
  // Records that are incomplete or reach past their buffers never go to the codec manager.
  if (!Source->IsValid() || !Destination->IsValid()) return nullptr;
  DWORD flags = (Options & StreamOptionBit(asoNonRealtime)) ? ACM_STREAMOPENF_NONREALTIME : 0;
  HACMSTREAM has = nullptr;
  // No driver is named, which leaves the choice of codec to the codec manager; there is no filter
  // and no callback.
  if (acmStreamOpen(&has, nullptr, Source->Data(), Destination->Data(), nullptr, 0, 0, flags) !=
      MMSYSERR_NOERROR)
    return nullptr;
  return std::unique_ptr<TVxACMStream>(new TVxACMStream(has));
}

int32_t TVxACMStream::DestinationSize(int32_t SourceBytes) {
  DWORD out = 0;
  // The upper limit keeps the unsigned result from turning negative in the cast to int32_t.
  if (SourceBytes < 0 ||
      acmStreamSize(fHandle, DWORD(SourceBytes), &out, ACM_STREAMSIZEF_SOURCE) !=
          MMSYSERR_NOERROR ||
      out > INT32_MAX)
    throw Exception();
  return int32_t(out);
}

int32_t TVxACMStream::SourceSize(int32_t DestinationBytes) {
  DWORD out = 0;
  if (DestinationBytes < 0 ||
      acmStreamSize(fHandle, DWORD(DestinationBytes), &out, ACM_STREAMSIZEF_DESTINATION) !=
          MMSYSERR_NOERROR ||
      out > INT32_MAX)
    throw Exception();
  return int32_t(out);
}

void TVxACMStream::ComputeBufferSizes(TVxWaveFormat* Source, TVxWaveFormat* Destination, int32_t& S,
                                      int32_t& D) {
  const int32_t sourceBlock = Source->BlockAlign();
  const int32_t destinationBlock = Destination->BlockAlign();
  S = 8192;
  D = DestinationSize(8192);
  // If 8192 source bytes would give 16384, the destination is held to 8192 and the source size is
  // worked out backwards, about 4096.
  if (D > 8192) {
    D = 8192;
    S = SourceSize(8192);
  }
  // The two-block minimum outranks the 8192 limit: with S at 4096 and a source block of 3000, S
  // becomes 6000 and D is derived again from it.
  if (S < 2 * sourceBlock) {
    S = 2 * sourceBlock;
    D = DestinationSize(S);
  }
  if (D < 2 * destinationBlock) {
    D = 2 * destinationBlock;
    S = SourceSize(D);
    // S has just been derived from D and may have dropped below two source blocks again.
    if (S < 2 * sourceBlock) S = 2 * sourceBlock;
  }
}

int32_t TVxACMStream::SourceBufferSize(TVxWaveFormat* Source, TVxWaveFormat* Destination) {
  int32_t s, d;
  // Both sizes come from the same computation, so this call and DestinationBufferSize agree as
  // long as they get the same two formats.
  ComputeBufferSizes(Source, Destination, s, d);
  return s;
}

int32_t TVxACMStream::DestinationBufferSize(TVxWaveFormat* Source, TVxWaveFormat* Destination) {
  int32_t s, d;
  ComputeBufferSizes(Source, Destination, s, d);
  return d;
}

bool TVxACMStream::Prepare(TVxACMStreamHeader* Header) {
  Check(Header != nullptr);
  if (Header->IsPrepared()) return false;
  if (acmStreamPrepareHeader(fHandle, &Header->fHeader, 0) != MMSYSERR_NOERROR) return false;
  // SetSourceLength may change the header's length later; Unprepare needs the values recorded here
  // to put it back.
  Header->fPreparedSourceLength = int32_t(Header->fHeader.cbSrcLength);
  Header->fPreparedDestinationLength = int32_t(Header->fHeader.cbDstLength);
  return true;
}

bool TVxACMStream::Unprepare(TVxACMStreamHeader* Header) {
  Check(Header != nullptr);
  if (!Header->IsPrepared()) return false;
  // The codec manager wants the header back as it was prepared.
  DWORD src = Header->fHeader.cbSrcLength, dst = Header->fHeader.cbDstLength;
  Header->fHeader.cbSrcLength = DWORD(Header->fPreparedSourceLength);
  Header->fHeader.cbDstLength = DWORD(Header->fPreparedDestinationLength);
  if (acmStreamUnprepareHeader(fHandle, &Header->fHeader, 0) == MMSYSERR_NOERROR) return true;
  // After a refusal the header is still prepared, so it gets its working lengths back and stays
  // usable.
  Header->fHeader.cbSrcLength = src;
  Header->fHeader.cbDstLength = dst;
  return false;
}

bool TVxACMStream::Convert(TVxACMStreamHeader* Header) {
  Check(Header != nullptr && Header->IsPrepared() && Header->SourceLength() != 0);
  ACMSTREAMHEADER& h = Header->fHeader;
  if (acmStreamConvert(fHandle, &h, ACM_STREAMCONVERTF_BLOCKALIGN) != MMSYSERR_NOERROR)
    return false;
  // No source byte used means that less than a whole block is pending. With a block of 4 and 10
  // bytes, the first call can use 8; the 2 left over go through the plain conversion below on the
  // next Convert.
  if (h.cbSrcLengthUsed == 0) {
    // The second conversion writes to the same destination address and would overwrite any output
    // of the first.
    Check(h.cbDstLengthUsed == 0);
    return acmStreamConvert(fHandle, &h, 0) == MMSYSERR_NOERROR;
  }
  return true;
}

bool TVxACMStream::Finish(TVxACMStreamHeader* Header) {
  // Unlike Convert, a source length of 0 is allowed, because the codec may still hold output when
  // no input is left.
  Check(Header != nullptr && Header->IsPrepared());
  return acmStreamConvert(fHandle, &Header->fHeader, ACM_STREAMCONVERTF_END) == MMSYSERR_NOERROR;
}

}  // namespace fonora
