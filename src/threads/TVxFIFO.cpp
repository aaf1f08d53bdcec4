// SPDX-License-Identifier: MIT
// Events, critical sections and the byte FIFO (see TVxFIFO.h): transfers between one producer
// and one consumer never wait; each announces progress on the other side's event.
#include "threads/TVxFIFO.h"

#include <algorithm>
#include <cstring>

#include "streams/TVxStream.h"

namespace fonora {

// ---- TVxEvent --------------------------------------------------------------------------

TVxEvent::TVxEvent() : TVxEvent(false) {}

TVxEvent::TVxEvent(bool ManualReset)
    : Handle(CreateEventA(nullptr, ManualReset ? 1 : 0, 0, nullptr)) {}

std::unique_ptr<TVxEvent> TVxEvent::CreateManualReset() {
  return std::unique_ptr<TVxEvent>(new TVxEvent(true));
}

TVxEvent::~TVxEvent() {
  if (Handle != nullptr) CloseHandle(Handle);
}

void TVxEvent::Signal() {
  if (!SetEvent(Handle)) throw Exception();
}

void TVxEvent::Wait() {
  if (WaitForSingleObject(Handle, INFINITE) != WAIT_OBJECT_0) throw Exception();
}

TVxEvent* TVxEvent::WaitAny(std::initializer_list<TVxEvent*> Events) {
  return WaitAny(Events.begin(), Events.size());
}

TVxEvent* TVxEvent::WaitAny(const std::vector<TVxEvent*>& Events) {
  return WaitAny(Events.data(), Events.size());
}

TVxEvent* TVxEvent::WaitAny(TVxEvent* const* Events, size_t Count) {
  if (Count > MAXIMUM_WAIT_OBJECTS) throw Exception();
  HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {};
  for (size_t i = 0; i < Count; ++i) handles[i] = Events[i] ? Events[i]->Handle : nullptr;
  DWORD r = WaitForMultipleObjects(static_cast<DWORD>(Count), handles, 0, INFINITE);
  if (r < WAIT_OBJECT_0 || r - WAIT_OBJECT_0 >= Count) throw Exception();
  return Events[r - WAIT_OBJECT_0];
}

// ---- TVxCriticalSection ----------------------------------------------------------------

TVxCriticalSection::TVxCriticalSection() { InitializeCriticalSection(&fSection); }
TVxCriticalSection::~TVxCriticalSection() { DeleteCriticalSection(&fSection); }
void TVxCriticalSection::Enter() { EnterCriticalSection(&fSection); }
void TVxCriticalSection::Leave() { LeaveCriticalSection(&fSection); }

// ---- TVxFIFO ---------------------------------------------------------------------------

namespace {

class Locked {
 public:
  explicit Locked(TVxCriticalSection& S) : fS(S) { fS.Enter(); }
  ~Locked() { fS.Leave(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  TVxCriticalSection& fS;
};

// Moves up to Limit bytes through the (at most two) linear pieces of a region snapshot, in
// ring order. Step(Piece, Done, Count) moves Count bytes at Piece.Data, Done bytes into the
// caller's request, and answers how many it moved. A short piece ends the transfer: asking
// the second piece after a short first one would leave a gap in the ring, or write bytes out
// of order.
template <class StepFn>
int32_t Transfer(const TVxRingRegion& Snapshot, int32_t Limit, StepFn Step) {
  TVxMemBlock pieces[2];
  SplitRingRegion(Snapshot, pieces[0], pieces[1]);
  int32_t done = 0;
  for (const TVxMemBlock& piece : pieces) {
    int32_t ask = std::min(piece.Size, Limit - done);
    if (ask <= 0) break;
    int32_t got = Step(piece, done, ask);
    if (got < 0) got = 0;  // a failing stream contributes nothing
    if (got > ask) throw Exception();
    done += got;
    if (got < ask) break;
  }
  return done;
}

}  // namespace

TVxFIFO::TVxFIFO(int32_t Capacity) {
  fBuffer = AllocMemBlock(Capacity);
  try {
    fFreeSpace = MakeRingRegion(fBuffer, fBuffer);
    fContent = MakeRingRegion(fBuffer, MakeMemBlock(fBuffer.Data, 0));
    fLock = std::make_unique<TVxCriticalSection>();
    fDataAvailable = std::make_unique<TVxEvent>();
    fSpaceAvailable = std::make_unique<TVxEvent>();
    fSpaceAvailable->Signal();  // the empty FIFO invites the first put
  } catch (...) {
    fSpaceAvailable.reset();
    fDataAvailable.reset();
    fLock.reset();
    FreeMemBlock(fBuffer);
    throw;
  }
}

TVxFIFO::~TVxFIFO() {
  fSpaceAvailable.reset();
  fDataAvailable.reset();
  fLock.reset();
  FreeMemBlock(fBuffer);
}

TVxRingRegion TVxFIFO::Snapshot(const TVxRingRegion& Region) {
  Locked g(*fLock);
  return Region;
}

TVxRingRegion TVxFIFO::FreeSpace() { return Snapshot(fFreeSpace); }
TVxRingRegion TVxFIFO::Content() { return Snapshot(fContent); }

bool TVxFIFO::SourceEnded() {
  Locked g(*fLock);
  return fSourceEnded;
}

int32_t TVxFIFO::Put(const TVxMemBlock& Block) {
  Check(Block.Size >= 0);
  const uint8_t* src = BlockPtr(Block);
  int32_t n = Transfer(Snapshot(fFreeSpace), Block.Size,
                       [&](const TVxMemBlock& Piece, int32_t Done, int32_t Count) {
                         std::memcpy(BlockPtr(Piece), src + Done, static_cast<size_t>(Count));
                         return Count;
                       });
  CommitPut(n, Block.Size == 0);
  return n;
}

int32_t TVxFIFO::Get(const TVxMemBlock& Block) {
  Check(Block.Size >= 0);
  uint8_t* dst = BlockPtr(Block);
  int32_t n = Transfer(Snapshot(fContent), Block.Size,
                       [&](const TVxMemBlock& Piece, int32_t Done, int32_t Count) {
                         std::memcpy(dst + Done, BlockPtr(Piece), static_cast<size_t>(Count));
                         return Count;
                       });
  CommitGet(n);
  return n;
}

int32_t TVxFIFO::PutFromStream(TVxStream* Stream, int32_t MaxCount) {
  bool asked = false;
  int32_t n = Transfer(Snapshot(fFreeSpace), MaxCount,
                       [&](const TVxMemBlock& Piece, int32_t, int32_t Count) {
                         asked = true;
                         return Stream->Read(MakeMemBlock(Piece.Data, Count));
                       });
  CommitPut(n, asked && n == 0);
  return n;
}

int32_t TVxFIFO::GetToStream(TVxStream* Stream, int32_t MaxCount) {
  int32_t n =
      Transfer(Snapshot(fContent), MaxCount, [&](const TVxMemBlock& Piece, int32_t, int32_t Count) {
        return Stream->Write(MakeMemBlock(Piece.Data, Count));
      });
  CommitGet(n);
  return n;
}

void TVxFIFO::CommitPut(int32_t N, bool Ended) {
  Locked g(*fLock);
  RingRegionMoveEnd(fContent, N);
  RingRegionMoveStart(fFreeSpace, N);
  fSourceEnded = Ended;
  fDataAvailable->Signal();  // also for 0 bytes: that tells the consumer the source ended
  if (fFreeSpace.Region.Size > 0 && N != 0) fSpaceAvailable->Signal();
}

void TVxFIFO::CommitGet(int32_t N) {
  Locked g(*fLock);
  RingRegionMoveEnd(fFreeSpace, N);
  RingRegionMoveStart(fContent, N);
  if (fContent.Region.Size > 0) fDataAvailable->Signal();
  if (fFreeSpace.Region.Size > 0) fSpaceAvailable->Signal();  // also for 0 bytes
}

}  // namespace fonora
