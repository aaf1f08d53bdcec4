// SPDX-License-Identifier: MIT
// Streams decoupled by a FIFO and a copy thread.
//
// Writing side: Write only fills the FIFO; the copy thread drains it into the inner stream.
// Reading side: the copy thread reads ahead from the inner stream into the FIFO; Read takes
// from the FIFO. Each side has one caller thread; the copy thread is the other end of the
// FIFO. The inner stream is touched only by the copy thread (GetFormat aside).
#pragma once

#include <atomic>
#include <memory>

#include "platform/sys/Thread.h"
#include "streams/TVxStream.h"
#include "threads/TVxFIFO.h"

namespace fonora {

// The worker of a thread stream. Reading side (Draining false): fills the FIFO from the
// stream whenever it has room, one piece at a time: as many bytes as the reader asks for in
// one Read (see SetPiece), at most half the FIFO. Each piece is handed over (and the reader
// woken) as soon as it is in, so the reader works on one piece while the next is read; a
// transfer of the whole FIFO would leave each side idle while the other works. Writing side
// (Draining true): drains the FIFO into the stream whenever it holds data, and on the stop
// request first drains everything still held, so that no byte accepted by the thread
// stream's Write is lost.
//
// A read that fails (-1), or a write of which the inner stream takes nothing, ends the loop: the
// thread has failed, with the inner stream's reason (its LastError at that moment) kept as
// FailureError. Retrying a refused write would only spin, and a failed read is not the end
// of the data.
class TVxStreamCopyThread : public TThread {
 public:
  static std::unique_ptr<TVxStreamCopyThread> CreateReader(TVxStream* Stream, TVxFIFO* FIFO);
  static std::unique_ptr<TVxStreamCopyThread> CreateWriter(TVxStream* Stream, TVxFIFO* FIFO);
  // Stops (see Stop) and ends the thread.
  ~TVxStreamCopyThread() override;

  // Asks the loop to end and waits for the thread; a writing side has drained the FIFO when
  // this returns. Calling it again does nothing.
  void Stop();

  bool Draining() const { return fDraining; }
  // Reading side: the reader's request size, which becomes the size of the pieces read ahead
  // (at least 1, at most half the FIFO; before the first request, half the FIFO).
  void SetPiece(int32_t Bytes) { fPiece.store(Bytes, std::memory_order_relaxed); }
  int32_t Piece() const;
  // True once the loop has ended through a failure: of the inner stream (see above), or an
  // exception, which is kept as FatalException.
  bool Failed() const { return fFailed.load(); }
  // The reason (an errno value) that came with the failure; 0 when there was none (or no
  // failure).
  int FailureError() const { return fFailureError.load(); }

 protected:
  TVxStreamCopyThread(bool Draining, TVxStream* Stream, TVxFIFO* FIFO);
  void Execute() override;

 private:
  class TWatchedStream;
  void Drain();
  // Marks the thread failed and wakes the caller of Read or Write, which would otherwise wait
  // for a transfer that no longer comes.
  void SetFailed(int Error);

  const bool fDraining;
  TVxStream* const fStream;  // not owned
  TVxFIFO* const fFIFO;      // not owned
  std::unique_ptr<TWatchedStream> fWatched;
  std::unique_ptr<TVxEvent> fStopEvent;
  std::atomic<int32_t> fPiece{0};  // the reader's last request; 0 before the first
  std::atomic<bool> fFailed{false};
  std::atomic<int> fFailureError{0};
  bool fStopped = false;
};

// A stream whose reads or writes cross a FIFO to a copy thread that works on the inner
// stream. It has no position and cannot seek; its format is the inner stream's. The inner
// stream is not owned and must outlive the thread stream.
class TVxThreadStream : public TVxStream {
 public:
  // Reading side over Stream with a FIFO of Capacity bytes (at least 1). The copy thread
  // starts reading ahead at once.
  template <class T = TVxThreadStream>
  static std::unique_ptr<T> CreateReader(TVxStream* Stream, int32_t Capacity) {
    return std::unique_ptr<T>(new T(Stream, Capacity, false));
  }
  // Writing side over Stream with a FIFO of Capacity bytes (at least 1).
  template <class T = TVxThreadStream>
  static std::unique_ptr<T> CreateWriter(TVxStream* Stream, int32_t Capacity) {
    return std::unique_ptr<T>(new T(Stream, Capacity, true));
  }

  TVxThreadStream(TVxStream* Stream, int32_t Capacity, bool Writing);
  // Stops the copy thread (a writing side first delivers everything written), then frees the
  // FIFO. Must not run on the thread that calls Read or Write.
  ~TVxThreadStream() override;

  TVxFormat* GetFormat() override;
  // Reading side: waits until Block is filled or the data has ended; answers the count, 0 at
  // the end. -1 on a writing side, or when the copy thread has failed and nothing held is
  // left (LastError then carries the failure's reason).
  int32_t Read(const TVxMemBlock& Block) override;
  // Writing side: waits while the FIFO is full and returns once the whole block is in the
  // FIFO. -1 on a reading side, or when the copy thread has failed (its bytes would never
  // arrive; LastError carries the reason).
  int32_t Write(const TVxMemBlock& Block) override;
  // Stops the copy thread; a writing side first delivers everything written. False when the
  // copy thread failed, at any time of the stream's life, with LastError its reason. Must
  // not run on the thread that calls Read or Write.
  bool Finish() override;

  TVxStream* Stream() const { return fStream; }
  TVxStreamCopyThread* Thread() const { return fThread.get(); }
  TVxFIFO* FIFO() const { return fFIFO.get(); }
  bool Writing() const { return fWriting; }

 private:
  TVxStream* fStream;  // not owned
  const bool fWriting;
  std::unique_ptr<TVxFIFO> fFIFO;
  std::unique_ptr<TVxStreamCopyThread> fThread;
};

}  // namespace fonora
