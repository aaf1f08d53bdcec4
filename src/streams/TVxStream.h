// SPDX-License-Identifier: MIT
// The stream interface every pipeline stage speaks, its adapter to the byte stream class, the
// window stream over a range of a parent, and the combined stream that owns a whole pipeline.
//
// Results carry failure in-band: -1 from GetPosition, Read, Write and GetSize, false from
// Seek and Finish, nullptr from GetFormat; the system's reason for a failure travels up with
// it in LastError. Exceptions are for broken contracts only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"
#include "streams/TVxMemBlock.h"
#include "streams/TVxObject.h"

namespace fonora {

class TVxFormat;
class TStreamStream;

// A stage of a pipeline. The base class answers every operation with its failure result.
class FONORA_API TVxStream : public TVxObject {
 public:
  TVxStream();
  ~TVxStream() override;

  // Current position in bytes from the stream's start; -1 when the stream has no position.
  virtual int32_t GetPosition();
  // The sound format of the data, owned by the stream (callers copy it); nullptr when none.
  virtual TVxFormat* GetFormat();
  // Bytes read into Block.Data, at most Block.Size; 0 at the end of the data; -1 on failure.
  virtual int32_t Read(const TVxMemBlock& Block);
  // Bytes written from Block.Data; -1 on failure.
  virtual int32_t Write(const TVxMemBlock& Block);
  // True when the position was set.
  virtual bool Seek(const TVxSeekRequest& Request);
  // Completes what the stream still holds for the stream below it (a write-behind buffer, a
  // codec's rest, a file's sizes) and answers whether all of it arrived; on false, LastError
  // carries the system's reason when there is one. Afterwards only destruction is left. A
  // stream destroyed without it finishes in its destructor and the outcome is lost. The base
  // has nothing to complete: true.
  virtual bool Finish();

  // Why the last Read or Write moved fewer bytes than asked, or the last Seek or Finish
  // failed: an errno value (EFBIG when the file can hold no more, ENOSPC for a full disk, ...),
  // 0 when no reason was given. Only meaningful right after such a result. A stage that fails
  // because the stream below it failed carries that stream's reason, so the top of a pipeline
  // answers for the whole of it.
  int LastError() const { return fLastError; }

  // The size, found by seeking to the end and back; -1 when it cannot be found. A successful
  // call leaves the position where it was.
  int32_t GetSize();
  // A byte-stream view of this stream, made on the first call and the same object afterwards;
  // it lives as long as this stream.
  TStream* AsTStream();

 protected:
  // Destroys the adapter now; for destructors that must take it down before their own
  // members.
  void DestroyAdapter();
  void SetLastError(int Error) { fLastError = Error; }
  // Takes Below's reason as this stream's own and answers Result: for a stage passing on a
  // result of the stream below it.
  template <typename T>
  T PassOn(T Result, const TVxStream* Below) {
    fLastError = Below->LastError();
    return Result;
  }

 private:
  std::unique_ptr<TStreamStream> fAdapter;
  int fLastError = 0;
};

// Presents a TVxStream as a byte stream (it does not own the stream). Reads and writes pass
// the stream's results through unchanged, -1 included, and its LastError with them.
class FONORA_API TStreamStream : public TStream {
 public:
  explicit TStreamStream(TVxStream* Stream) : fStream(Stream) {}
  int32_t Read(void* Buffer, int32_t Count) override;
  int32_t Write(const void* Buffer, int32_t Count) override;
  // Maps the byte stream's origin (0 beginning, 1 current, 2 end) to a seek request; returns
  // the stream's position afterwards, or -1 when the seek failed. Another origin raises.
  int32_t Seek(int32_t Offset, uint16_t Origin) override;
  TVxStream* Stream() const { return fStream; }

 private:
  TVxStream* fStream;
};

// A window on a range of a parent stream, with its own position. Window.Data is the start
// offset in the parent and Window.Size its length; writing past the end grows the window. The
// parent is not owned and must outlive the window.
class FONORA_API TVxChildStream : public TVxStream {
 public:
  TVxChildStream(TVxStream* Parent, const TVxMemBlock& Window);

  int32_t GetPosition() override;
  // Clipped to the window; a negative size fails (-1).
  int32_t Read(const TVxMemBlock& Block) override;
  // A negative size fails (-1).
  int32_t Write(const TVxMemBlock& Block) override;
  // Moves within the window only; the parent is not touched.
  bool Seek(const TVxSeekRequest& Request) override;

  TVxStream* Parent() const { return fParent; }
  const TVxStreamCursor& Cursor() const { return fCursor; }

 private:
  TVxStream* fParent;
  TVxStreamCursor fCursor;
};

// Owns a pipeline of streams, listed from the innermost to the outermost, and presents the
// outermost (Last). Destroying it destroys the members from the outermost to the innermost,
// so that no stream outlives a stream that wraps it.
class FONORA_API TVxCombinedStream : public TVxStream {
 public:
  // Takes ownership of the TVxStream objects in Streams (the list itself stays the caller's;
  // its items must have been added as TVxStream pointers). An empty list raises.
  explicit TVxCombinedStream(const TList* Streams);
  explicit TVxCombinedStream(std::vector<std::unique_ptr<TVxStream>> Streams);
  ~TVxCombinedStream() override;

  int32_t GetPosition() override;
  TVxFormat* GetFormat() override;
  int32_t Read(const TVxMemBlock& Block) override;
  int32_t Write(const TVxMemBlock& Block) override;
  bool Seek(const TVxSeekRequest& Request) override;
  // Finishes every member from the outermost to the innermost, also after one has failed, so
  // that each completes into a living inner stream; false when any failed, with LastError the
  // first failure's reason.
  bool Finish() override;

  TVxStream* Last() const { return fLast; }
  int32_t Count() const { return static_cast<int32_t>(fStreams.size()); }
  // The member at Index, counted from the innermost.
  TVxStream* Streams(int32_t Index) const { return fStreams.at(static_cast<size_t>(Index)); }

 private:
  std::vector<TVxStream*> fStreams;  // owned
  TVxStream* fLast = nullptr;
};

}  // namespace fonora
