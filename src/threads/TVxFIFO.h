// SPDX-License-Identifier: MIT
// Thread coordination: events, critical sections and the byte FIFO between one producing and
// one consuming thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/sys/WinApi.h"
#include "streams/TVxMemBlock.h"

namespace fonora {

class TVxStream;

// An operating-system event. The plain constructor makes an automatic-reset event (a
// successful wait consumes the signal); CreateManualReset makes one that, once signalled,
// stays signalled for the rest of its life (a latch). Both start not signalled. There is no
// reset: nothing may wait on an event while it is being destroyed.
class TVxEvent : public TObject {
 public:
  TVxEvent();
  static std::unique_ptr<TVxEvent> CreateManualReset();
  ~TVxEvent() override;

  // Sets the event; raises (empty message) when the system refuses.
  void Signal();
  // Waits without time limit until the event is signalled; raises (empty message) when the
  // wait fails.
  void Wait();
  // Waits without time limit until any of 1 to 64 events is signalled and answers it: the
  // first in the list among those signalled (list them by priority). Only that event's
  // signal is consumed. Raises (empty message) for more than 64 events or a failed wait.
  static TVxEvent* WaitAny(std::initializer_list<TVxEvent*> Events);
  static TVxEvent* WaitAny(const std::vector<TVxEvent*>& Events);

  // The system's event handle; nullptr when creation failed (then Signal and Wait raise).
  HANDLE Handle = nullptr;

 protected:
  explicit TVxEvent(bool ManualReset);

 private:
  static TVxEvent* WaitAny(TVxEvent* const* Events, size_t Count);
};

// An operating-system critical section.
class TVxCriticalSection : public TObject {
 public:
  TVxCriticalSection();
  ~TVxCriticalSection() override;
  void Enter();
  void Leave();

 private:
  CRITICAL_SECTION fSection;
};

// A bounded ring of bytes between exactly one producer thread and one consumer thread. No
// transfer waits: each copies as much as fits (or is held) and then announces its progress on
// two automatic-reset events on which the users wait:
//  - DataAvailable: the consumer should look again (data arrived, or the producer committed
//    nothing, which is how it tells the consumer that its source has ended);
//  - SpaceAvailable: the producer should look again.
// Each transfer takes a snapshot of its region under the lock, moves the bytes outside the
// lock (the other side can only enlarge the snapshot meanwhile) and commits the count under
// the lock. The capacity must be at least 1: with 0 the first transfer raises.
class TVxFIFO : public TObject {
 public:
  explicit TVxFIFO(int32_t Capacity);
  ~TVxFIFO() override;

  // Producer: copies up to Block.Size bytes into free space; answers the count (0 when full).
  int32_t Put(const TVxMemBlock& Block);
  // Consumer: copies up to Block.Size held bytes, oldest first; answers the count (0 when
  // empty).
  int32_t Get(const TVxMemBlock& Block);
  // Producer: reads up to MaxCount bytes from Stream straight into free space; a failing read
  // (-1) counts as 0. Answers the count.
  int32_t PutFromStream(TVxStream* Stream, int32_t MaxCount);
  // Consumer: writes up to MaxCount held bytes straight to Stream; a failing write (-1)
  // counts as 0 and leaves the bytes held. Answers the count.
  int32_t GetToStream(TVxStream* Stream, int32_t MaxCount);

  TVxEvent* DataAvailable() const { return fDataAvailable.get(); }
  TVxEvent* SpaceAvailable() const { return fSpaceAvailable.get(); }
  // The whole storage; Buffer().Size is the capacity.
  const TVxMemBlock& Buffer() const { return fBuffer; }
  // Copies of the two regions, taken under the lock.
  TVxRingRegion FreeSpace();
  TVxRingRegion Content();
  // True when the producer's last commit carried no bytes although nothing stopped it: a put
  // of an empty block, or a stream that gave nothing while there was free space. A consumer
  // that finds the FIFO empty after a wake-up tells the end of the data from a stale wake-up
  // by this (a signal can stay pending after the consumer already took the bytes it
  // announced).
  bool SourceEnded();

 private:
  TVxRingRegion Snapshot(const TVxRingRegion& Region);
  void CommitPut(int32_t N, bool Ended);
  void CommitGet(int32_t N);

  TVxMemBlock fBuffer;                        // owned
  std::unique_ptr<TVxCriticalSection> fLock;  // guards the regions and the signalling
  TVxRingRegion fFreeSpace;                   // the free bytes
  TVxRingRegion fContent;                     // the bytes held
  std::unique_ptr<TVxEvent> fDataAvailable;
  std::unique_ptr<TVxEvent> fSpaceAvailable;
  bool fSourceEnded = false;
};

}  // namespace fonora
