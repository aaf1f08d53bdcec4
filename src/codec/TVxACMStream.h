// SPDX-License-Identifier: MIT
// One conversion of the codec manager kept consistent: the open codec stream, the one
// stream header every conversion goes through, and the source and destination buffers the
// header points at with the bytes pending in each.
//
// Every exception here carries an empty message. No locking: all objects of one conversion
// are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>

#include "acm/Acm.h"
#include "formats/UVxWaveFormat.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxObject.h"

namespace fonora {

enum TVxACMStreamOption : uint8_t { asoNonRealtime };
using TVxACMStreamOptions = uint32_t;
constexpr TVxACMStreamOptions StreamOptionBit(TVxACMStreamOption O) { return 1u << O; }

class TVxACMStreamHeader : public TVxObject {
 public:
  TVxACMStreamHeader();
  // A header must be unprepared before it goes (FreeConversion does so and raises when the
  // codec manager refuses); a destructor cannot raise, so one still prepared is left as is.
  ~TVxACMStreamHeader() override;

  // The block must not be empty and the header not prepared.
  void SetSource(const TVxMemBlock& Block);
  void SetDestination(const TVxMemBlock& Block);
  // While prepared, Count must lie within the prepared source length.
  void SetSourceLength(int32_t Count);
  int32_t SourceLength() const { return int32_t(fHeader.cbSrcLength); }
  // Prepared only.
  int32_t SourceLengthUsed() const;
  int32_t DestinationLengthUsed() const;
  bool IsPrepared() const { return fHeader.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED; }
  int32_t PreparedSourceLength() const { return fPreparedSourceLength; }
  int32_t PreparedDestinationLength() const { return fPreparedDestinationLength; }

  ACMSTREAMHEADER& Header() { return fHeader; }

 private:
  friend class TVxACMStream;
  ACMSTREAMHEADER fHeader{};
  int32_t fPreparedSourceLength = 0;
  int32_t fPreparedDestinationLength = 0;
};

// Memory of Capacity bytes and the block of it whose bytes are pending.
class TVxACMStreamBuffer : public TVxObject {
 public:
  explicit TVxACMStreamBuffer(int32_t Capacity);
  ~TVxACMStreamBuffer() override;

  template <class T>
  static std::unique_ptr<T> Create(int32_t Capacity) {
    return std::make_unique<T>(Capacity);
  }

  virtual void Fill(int32_t Count) = 0;
  virtual void Consume(int32_t Count) = 0;

  const TVxMemBlock& Data() const { return fData; }
  // A non-empty block must lie inside Memory.
  void SetData(const TVxMemBlock& Block);
  TVxMemBlock Memory() const { return fMemory->Block; }
  int32_t Capacity() const { return fMemory->Block.Size; }
  // From the end of the pending bytes to the end of memory; all of it when none are pending.
  TVxMemBlock FreeSpace() const;

 protected:
  TVxMemBlock fData;
  std::unique_ptr<TVxMemChunk> fMemory;
};

// Pending bytes always start at the start of memory.
class TVxACMStreamSourceBuffer : public TVxACMStreamBuffer {
 public:
  using TVxACMStreamBuffer::TVxACMStreamBuffer;
  void Fill(int32_t Count) override;
  // The rest moves to the front.
  void Consume(int32_t Count) override;
};

// Pending bytes start where consumption has reached, and at the start once used up.
class TVxACMStreamDestinationBuffer : public TVxACMStreamBuffer {
 public:
  using TVxACMStreamBuffer::TVxACMStreamBuffer;
  void Fill(int32_t Count) override;
  void Consume(int32_t Count) override;
};

class TVxACMStream : public TVxObject {
 public:
  // Closes the stream when Close has not; a refusal cannot be raised from here.
  ~TVxACMStream() override;
  // Closes the codec stream; raises when the codec manager refuses. Afterwards the object
  // only waits to be destroyed.
  void Close();

  // A stream from Source to Destination (both complete), or nullptr when refused.
  static std::unique_ptr<TVxACMStream> Open(TVxWaveFormat* Source, TVxWaveFormat* Destination,
                                            TVxACMStreamOptions Options);

  // The source bytes that DestinationBytes destination bytes hold, and the reverse.
  int32_t SourceSize(int32_t DestinationBytes);
  int32_t DestinationSize(int32_t SourceBytes);
  // The buffer sizes for a conversion from Source to Destination: the larger side held to
  // 8192 bytes, each side at least two blocks of its format.
  int32_t SourceBufferSize(TVxWaveFormat* Source, TVxWaveFormat* Destination);
  int32_t DestinationBufferSize(TVxWaveFormat* Source, TVxWaveFormat* Destination);

  bool Prepare(TVxACMStreamHeader* Header);
  bool Unprepare(TVxACMStreamHeader* Header);
  // Converts the header's source bytes: whole blocks, or a rest of less than one block when
  // no whole block is pending.
  bool Convert(TVxACMStreamHeader* Header);
  // The end of the data: converts every source byte (possibly none) and collects what the
  // codec still holds. Called again, it hands out the rest until it produces nothing.
  bool Finish(TVxACMStreamHeader* Header);

  HACMSTREAM Handle() const { return fHandle; }

 private:
  explicit TVxACMStream(HACMSTREAM Handle) : fHandle(Handle) {}
  void ComputeBufferSizes(TVxWaveFormat* Source, TVxWaveFormat* Destination, int32_t& S,
                          int32_t& D);
  HACMSTREAM fHandle;
};

}  // namespace fonora
