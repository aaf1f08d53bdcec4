// SPDX-License-Identifier: MIT
// The stream pipeline factory: builds the chain of streams that plays a stored WAVE file
// (reader, decoders, optional read-ahead thread) or records into one (writer, encoders,
// optional write-behind thread), and hands it back as one stream.
//
// Chains run from the file end to the device end; the device (or any other user) talks to the
// last stream. A chain is whole or nothing: any refusal on the way destroys every stream made
// so far and the build answers nullptr. Exceptions of the parts pass through.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/TVxACMStream.h"
#include "formats/UVxWaveFormat.h"
#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "riff/TVxMMIOWaveStream.h"
#include "riff/UVxWaveStream.h"
#include "streams/TVxObject.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

// The builder of one chain; it lives only while that chain is built. Until TakeResult it owns
// every stream added; afterwards the returned chain does.
class FONORA_API TVxStreamFactory : public TVxObject {
 public:
  // TargetStream holds (or receives) the WAVE file; it is not owned.
  explicit TVxStreamFactory(TVxTStream* TargetStream);
  // Destroys the streams still held (none after TakeResult), the last added first.
  ~TVxStreamFactory() override;

  int32_t StreamCount() const { return fStreams.Count(); }
  TVxStream* Current() const { return fCurrent; }
  TVxWaveFormat* CurrentFormat() const { return fCurrentFormat.get(); }
  TVxTStream* TargetStream() const { return fTargetStream; }
  // The stream added at Index, counted from the file end.
  TVxStream* Streams(int32_t Index) const { return static_cast<TVxStream*>(fStreams[Index]); }

  // Appends Stream (taking it over), makes it Current and copies its wave format into
  // CurrentFormat (nothing known when the stream reports no format).
  void AddStream(std::unique_ptr<TVxStream> Stream);
  // Destroys every added stream, the last added first; Current becomes nullptr.
  void ClearStreams();
  // Adds a thread stream over Current with a buffer of Milliseconds of CurrentFormat; nothing
  // when no stream has been added. A format whose byte rate is not known raises.
  void AddThreadStream(int32_t Milliseconds);
  // nullptr when nothing was added; Current itself when one stream was; otherwise a combined
  // stream that owns them all. The builder holds no stream afterwards.
  std::unique_ptr<TVxStream> TakeResult();
  // The WAVE reader on TargetStream, or nullptr when it holds no readable WAVE file.
  std::unique_ptr<TVxMMIOWaveStream> CreateSourceStream();
  // A WAVE writer on TargetStream for Format, or nullptr when it cannot be made: the writer of
  // long files when LongFileBytes is above 0.
  std::unique_ptr<TVxStream> CreateDestinationStream(TVxWaveStreamFormat* Format);
  // 0: the classic WAVE file, ending at 2 GiB. Above 0: the writer of long files, which makes
  // the file RF64 when it ends up larger than this many bytes (TVxMMIOWaveStream).
  int64_t LongFileBytes() const { return fLongFileBytes; }
  void SetLongFileBytes(int64_t Bytes) { fLongFileBytes = Bytes; }

  // The thread stage of this builder's side over Stream with a FIFO of Bytes bytes.
  virtual std::unique_ptr<TVxStream> CreateThreadStream(TVxStream* Stream, int32_t Bytes) = 0;

 private:
  TList fStreams;  // TVxStream pointers, owned while listed (see the destructor)
  TVxStream* fCurrent = nullptr;
  std::unique_ptr<TVxWaveFormat> fCurrentFormat;
  TVxTStream* fTargetStream;
  int64_t fLongFileBytes = 0;
};

// Builds playback chains: the thread stage reads ahead from the stream before it.
class FONORA_API TVxReadStreamFactory : public TVxStreamFactory {
 public:
  using TVxStreamFactory::TVxStreamFactory;
  std::unique_ptr<TVxStream> CreateThreadStream(TVxStream* Stream, int32_t Bytes) override;
};

// Builds recording chains: the thread stage writes behind into the stream before it.
class FONORA_API TVxWriteStreamFactory : public TVxStreamFactory {
 public:
  using TVxStreamFactory::TVxStreamFactory;
  std::unique_ptr<TVxStream> CreateThreadStream(TVxStream* Stream, int32_t Bytes) override;
};

// A chain together with what it carries, so that its users need not ask the chain for its
// format. Stream is nullptr when the build was refused.
struct FONORA_API RVxChain {
  std::unique_ptr<TVxStream> Stream;
  // The wave format at the device end: what a read chain delivers, what a write chain accepts;
  // nullptr without a chain.
  std::unique_ptr<TVxWaveFormat> Format;
  // Read chain: what the file holds (Format nullptr when it is not readable), also when a later
  // step was refused. Write chain: the format stored (Format), nothing written yet.
  RVxWaveFileInfo Stored;
};

// The settings of the chains a component asks for, and the two builds.
class FONORA_API TVxWaveStreamFactory : public TVxObject {
 public:
  // An empty target format, then Reset.
  TVxWaveStreamFactory();
  ~TVxWaveStreamFactory() override;

  // No target field known (no conversion), not real-time, not multithreaded, 3000 ms buffer.
  void Reset();

  TVxWaveFormat* TargetFormat() const { return fTargetFormat.get(); }
  // Copies Format into TargetFormat (nullptr: nothing known).
  void SetTargetFormat(TVxWaveFormat* Format);
  bool Realtime() const { return fRealtime; }
  void SetRealtime(bool Value) { fRealtime = Value; }
  bool Multithreaded() const { return fMultithreaded; }
  void SetMultithreaded(bool Value) { fMultithreaded = Value; }
  int32_t BufferSizeMS() const { return fBufferSizeMS; }
  // Sets the thread stage's buffer and switches the thread stage on.
  void SetBufferSizeMS(int32_t Milliseconds);
  // Non-real-time conversion unless Realtime is set.
  TVxACMStreamOptions ConversionOptions() const;
  // Write chains: 0 (the default, and what Reset sets) writes the classic WAVE file, which ends
  // at 2 GiB; above 0 the writer of long files, which passes 2 GiB and makes the file RF64 once
  // it is larger than this many bytes. Its target must take writes past 2 GiB (a file).
  int64_t LongFileBytes() const { return fLongFileBytes; }
  void SetLongFileBytes(int64_t Bytes) { fLongFileBytes = Bytes; }

  // The playback chain over the WAVE file in Source: reader, one decoding step per path format
  // (first first), then the read-ahead thread when Multithreaded. nullptr on any refusal.
  // Stored, when given, receives what the file holds as soon as the reader has opened it (its
  // Format stays nullptr when the file is not readable), also when a later step is refused.
  std::unique_ptr<TVxStream> CreateReadStream(TVxTStream* Source,
                                              RVxWaveFileInfo* Stored = nullptr);
  // CreateReadStream (CreateReadStreamAt when PositionMS is above 0) with the chain's delivered
  // format and what the file holds.
  RVxChain CreateReadChain(TVxTStream* Source, int64_t PositionMS = 0);
  // The playback chain over Source, a stream of sound data that is not a WAVE file (a take read
  // while it is recorded): Source (taken over; its format a TVxWaveStreamFormat), then the
  // decoding steps and the read-ahead thread as CreateReadStream adds them. Stored holds the
  // source's format. Stream nullptr on any refusal.
  RVxChain CreateDecodeChain(std::unique_ptr<TVxStream> Source);
  // CreateWriteStream with the format the chain accepts and the format it stores.
  RVxChain CreateWriteChain(TVxTStream* Destination, TVxWaveStreamFormat* InputFormat);

  // The playback chain as CreateReadStream builds it, its sound starting at PositionMS
  // milliseconds into the stored data: the reader is placed at the block or frame start at
  // or before that place (HVxACMFormat::FindDecodeStart) and the decoded sound before it is
  // read and dropped, so the chain's first sample frame is the one at PositionMS (within a
  // block or frame where a codec cannot be entered exactly). A position at or past the end
  // gives a chain that holds nothing. nullptr on any refusal, and when the data cannot be
  // entered at that place.
  std::unique_ptr<TVxStream> CreateReadStreamAt(TVxTStream* Source, int64_t PositionMS,
                                                RVxWaveFileInfo* Stored = nullptr);
  // The recording chain for data in InputFormat (which stays the caller's) into a new WAVE
  // file in Destination: writer, one encoding step per path format (last first), then the
  // write-behind thread when Multithreaded. nullptr on any refusal.
  std::unique_ptr<TVxStream> CreateWriteStream(TVxTStream* Destination,
                                               TVxWaveStreamFormat* InputFormat);

 private:
  std::unique_ptr<TVxStream> BuildReadChain(TVxStreamFactory& F, RVxWaveFileInfo* Stored,
                                            int64_t PositionMS = 0);
  // Adds the decoding steps from the format of F's current stream to the target format; on a
  // refusal F holds nothing.
  void AddDecodingSteps(TVxStreamFactory& F);
  std::unique_ptr<TVxStream> BuildWriteChain(TVxStreamFactory& F, TVxWaveStreamFormat* InputFormat,
                                             RVxWaveFileInfo* Stored = nullptr);
  // Reads and drops the first Frames sample frames (counted at StoredRate) of the chain F
  // holds; false when the chain fails on the way.
  static bool DropFrames(TVxStreamFactory& F, int64_t Frames, uint32_t StoredRate);

  std::unique_ptr<TVxWaveFormat> fTargetFormat;
  bool fRealtime = false;
  bool fMultithreaded = false;
  int32_t fBufferSizeMS = 3000;
  int64_t fLongFileBytes = 0;
};

// Questions about stored WAVE files that need no chain.
class FONORA_API HVxWaveStreamFactory {
 public:
  HVxWaveStreamFactory() = delete;
  // The format of the WAVE file in Source (the caller owns it); nullptr when there is none.
  static std::unique_ptr<TVxWaveStreamFormat> ReadStreamFormat(TVxTStream* Source);
};

}  // namespace fonora
