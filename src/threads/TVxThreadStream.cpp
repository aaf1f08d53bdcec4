#include "threads/TVxThreadStream.h"

namespace fonora {

// ---- TVxStreamCopyThread ---------------------------------------------------------------

TVxStreamCopyThread::TVxStreamCopyThread(bool Draining, TVxStream* Stream, TVxFIFO* FIFO)
    : fDraining(Draining), fStream(Stream), fFIFO(FIFO), fStopEvent(std::make_unique<TVxEvent>()) {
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
  fStopEvent->Signal();
  Terminate();  // after the stop request, so that whoever sees Terminated finds it signalled
  WaitFor();
  fStopEvent.reset();
}

void TVxStreamCopyThread::Execute() {
  const int32_t capacity = fFIFO->Buffer().Size;
  TVxEvent* work = fDraining ? fFIFO->DataAvailable() : fFIFO->SpaceAvailable();
  try {
    TVxEvent* ended;
    // The stop request comes first: it wins when both are signalled.
    while ((ended = TVxEvent::WaitAny({fStopEvent.get(), work})) == work) {
      if (fDraining)
        fFIFO->GetToStream(fStream, capacity);
      else
        fFIFO->PutFromStream(fStream, capacity);
    }
    if (ended != fStopEvent.get()) throw Exception();
    if (fDraining) Drain();
  } catch (...) {
    // Nobody would empty or fill the FIFO any more: wake the caller of Read or Write, which
    // then fails instead of waiting for ever.
    fFailed.store(true);
    fFIFO->DataAvailable()->Signal();
    fFIFO->SpaceAvailable()->Signal();
    throw;
  }
}

// On the stop request the writer has stopped writing, but its last bytes may still be held:
// pass them all on. A stream that takes nothing ends the attempt (it would refuse forever).
void TVxStreamCopyThread::Drain() {
  const int32_t capacity = fFIFO->Buffer().Size;
  while (fFIFO->Content().Region.Size > 0) {
    if (fFIFO->GetToStream(fStream, capacity) == 0) break;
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

TVxFormat* TVxThreadStream::GetFormat() { return fStream->GetFormat(); }

int32_t TVxThreadStream::Read(const TVxMemBlock& Block) {
  if (fWriting) return -1;
  int32_t sum = 0;
  TVxMemBlock rest = Block;
  while (sum < Block.Size) {
    if (fThread->Failed()) {
      // No more read-ahead will come: hand out what is held, then fail.
      int32_t held = fFIFO->Get(rest);
      if (held == 0) return sum > 0 ? sum : -1;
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
  while (sum < Block.Size) {
    if (fThread->Failed()) return -1;
    fFIFO->SpaceAvailable()->Wait();
    // A put of nothing means the FIFO is full (a signal left over from space the previous put
    // already used): wait again rather than return short and lose the rest of the block.
    int32_t n = fFIFO->Put(rest);
    AdvanceBlock(rest, n);
    sum += n;
  }
  return fThread->Failed() ? -1 : sum;
}

}  // namespace fonora
