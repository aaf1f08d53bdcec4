// SPDX-License-Identifier: MIT
// Thread streams: the copy thread that works on the inner stream, and the stream whose reads or
// writes cross the FIFO to it (see the header for the contract).
#include "threads/TVxThreadStream.h"

#include <algorithm>

namespace fonora {

// ---- TVxStreamCopyThread ---------------------------------------------------------------

// The inner stream as the FIFO's transfers see it: the same results, and a failed read or a
// write that takes nothing marks the copy thread failed with the inner stream's reason.
class TVxStreamCopyThread::TWatchedStream : public TVxStream {
 public:
  TWatchedStream(TVxStreamCopyThread* Owner, TVxStream* Inner) : fOwner(Owner), fInner(Inner) {}
  int32_t Read(const TVxMemBlock& Block) override {
    const int32_t n = fInner->Read(Block);
    if (n < 0) fOwner->SetFailed(fInner->LastError());
    return n;
  }
  int32_t Write(const TVxMemBlock& Block) override {
    const int32_t n = fInner->Write(Block);
    // A short count is progress (the rest goes in the next round); nothing taken is a refusal.
    if (n <= 0 && Block.Size > 0) fOwner->SetFailed(fInner->LastError());
    return n < 0 ? 0 : n;
  }

 private:
  TVxStreamCopyThread* const fOwner;
  TVxStream* const fInner;
};

TVxStreamCopyThread::TVxStreamCopyThread(bool Draining, TVxStream* Stream, TVxFIFO* FIFO)
    : TThread("fonora-copy"),
      fDraining(Draining),
      fStream(Stream),
      fFIFO(FIFO),
      fWatched(std::make_unique<TWatchedStream>(this, Stream)),
      fStopEvent(std::make_unique<TVxEvent>()) {
  Start();  // every field is set: the thread may run at once
}

std::unique_ptr<TVxStreamCopyThread> TVxStreamCopyThread::CreateReader(TVxStream* Stream,
                                                                       TVxFIFO* FIFO) {
  return std::unique_ptr<TVxStreamCopyThread>(new TVxStreamCopyThread(false, Stream, FIFO));
}

std::unique_ptr<TVxStreamCopyThread> TVxStreamCopyThread::CreateWriter(TVxStream* Stream,
                                                                       TVxFIFO* FIFO) {
  return std::unique_ptr<TVxStreamCopyThread>(new TVxStreamCopyThread(true, Stream, FIFO));
}

TVxStreamCopyThread::~TVxStreamCopyThread() {
  Stop();
  fStopEvent.reset();
}

void TVxStreamCopyThread::Stop() {
  if (fStopped) return;
  fStopped = true;
  fStopEvent->Signal();
  Terminate();  // after the stop request, so that whoever sees Terminated finds it signalled
  WaitFor();
}

void TVxStreamCopyThread::SetFailed(int Error) {
  int none = 0;
  fFailureError.compare_exchange_strong(none, Error);
  fFailed.store(true);
  fFIFO->DataAvailable()->Signal();
  fFIFO->SpaceAvailable()->Signal();
}

int32_t TVxStreamCopyThread::Piece() const {
  const int32_t half = std::max(fFIFO->Buffer().Size / 2, 1);
  const int32_t asked = fPiece.load(std::memory_order_relaxed);
  return asked > 0 ? std::min(asked, half) : half;
}

void TVxStreamCopyThread::Execute() {
  const int32_t capacity = fFIFO->Buffer().Size;
  TVxEvent* work = fDraining ? fFIFO->DataAvailable() : fFIFO->SpaceAvailable();
  try {
    for (;;) {
      // The stop request comes first: it wins when both are signalled.
      TVxEvent* ended = TVxEvent::WaitAny({fStopEvent.get(), work});
      if (ended == fStopEvent.get()) {
        if (fDraining) Drain();
        return;
      }
      if (ended != work) throw Exception();
      if (fDraining)
        fFIFO->GetToStream(fWatched.get(), capacity);
      else
        fFIFO->PutFromStream(fWatched.get(), Piece());
      if (Failed()) return;
    }
  } catch (...) {
    SetFailed(0);
    throw;
  }
}

// On the stop request the writer has stopped writing, but its last bytes may still be held:
// pass them all on, unless the inner stream refuses them.
void TVxStreamCopyThread::Drain() {
  const int32_t capacity = fFIFO->Buffer().Size;
  while (!Failed() && fFIFO->Content().Region.Size > 0) {
    if (fFIFO->GetToStream(fWatched.get(), capacity) == 0) break;
  }
}

// ---- TVxThreadStream -------------------------------------------------------------------

TVxThreadStream::TVxThreadStream(TVxStream* Stream, int32_t Capacity, bool Writing)
    : fStream(Stream), fWriting(Writing) {
  // A FIFO without room would fail the copy thread's first transfer and leave the caller
  // waiting for ever.
  Check(Stream != nullptr && Capacity >= 1);
  fFIFO = std::make_unique<TVxFIFO>(Capacity);
  fThread = Writing ? TVxStreamCopyThread::CreateWriter(Stream, fFIFO.get())
                    : TVxStreamCopyThread::CreateReader(Stream, fFIFO.get());
}

TVxThreadStream::~TVxThreadStream() {
  fThread.reset();
  fFIFO.reset();
}

bool TVxThreadStream::Finish() {
  fThread->Stop();
  if (!fThread->Failed()) return true;
  SetLastError(fThread->FailureError());
  return false;
}

TVxFormat* TVxThreadStream::GetFormat() { return fStream->GetFormat(); }

int32_t TVxThreadStream::Read(const TVxMemBlock& Block) {
  if (fWriting) return -1;
  if (Block.Size > 0) fThread->SetPiece(Block.Size);
  int32_t sum = 0;
  TVxMemBlock rest = Block;
  while (sum < Block.Size) {
    if (fThread->Failed()) {
      // No more read-ahead will come: hand out what is held, then fail.
      int32_t held = fFIFO->Get(rest);
      if (held == 0) {
        if (sum > 0) return sum;
        SetLastError(fThread->FailureError());
        return -1;
      }
      AdvanceBlock(rest, held);
      sum += held;
      continue;
    }
    fFIFO->DataAvailable()->Wait();
    int32_t n = fFIFO->Get(rest);
    if (n == 0) {
      if (fThread->Failed()) continue;  // answered at the top of the loop
      // Empty after a wake-up: the end of the data when the copy thread found its source
      // exhausted; otherwise a signal left over from bytes already taken, so wait again.
      if (fFIFO->SourceEnded()) break;
      continue;
    }
    AdvanceBlock(rest, n);
    sum += n;
  }
  return sum;
}

int32_t TVxThreadStream::Write(const TVxMemBlock& Block) {
  if (!fWriting) return -1;
  int32_t sum = 0;
  TVxMemBlock rest = Block;
  auto failed = [&] {
    SetLastError(fThread->FailureError());
    return -1;
  };
  while (sum < Block.Size) {
    if (fThread->Failed()) return failed();
    fFIFO->SpaceAvailable()->Wait();
    // A put of nothing means the FIFO is full (a signal left over from space the previous put
    // already used): wait again rather than return short and lose the rest of the block.
    int32_t n = fFIFO->Put(rest);
    AdvanceBlock(rest, n);
    sum += n;
  }
  return fThread->Failed() ? failed() : sum;
}

}  // namespace fonora
