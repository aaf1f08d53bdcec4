// SPDX-License-Identifier: MIT
// The part the recording and playing threads share: the message loop that takes the device's
// notifications on the thread, the error report, and the headers and buffers of one start.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveDevices.h"
#include "devices/DeviceEvents.h"
#include "platform/sys/Thread.h"

namespace fonora {

class TVxDeviceThread : public TThread {
 public:
  // The object whose handlers the thread's events call (its owner). Every event the thread
  // posts (end, limit, error) names it as the delivery's target, so that the owner withdraws
  // them all with WithdrawNotifyEvents(Owner) before it dies; the error report names no
  // sender and could not be withdrawn otherwise. Set before the device starts.
  void SetEventOwner(const void* Owner) { fEventOwner = Owner; }

 protected:
  // The device's notifications: OpenMessage and CloseMessage need nothing, DoneMessage hands
  // a buffer back. Name is the thread's name.
  TVxDeviceThread(std::string Name, UINT OpenMessage, UINT CloseMessage, UINT DoneMessage);

  // Makes the thread's message queue (and sets fQueueReady), then takes messages until the
  // quit message or BufferDone answering false. A failure ends it and goes to OnError.
  void Execute() override;
  // Handles a buffer the device has handed back; false ends Execute.
  virtual bool BufferDone(WAVEHDR* H) = 0;
  void ReportError(const Exception& Failure);

  // A new header with a buffer of Bytes bytes, tagged with the current start's number; both
  // are kept in fHeaders and fBuffers.
  WAVEHDR* AddHeader(int32_t Bytes);
  // Moves the headers and buffers of a failed start aside; they are freed once the thread has
  // ended, as messages about them may still be on their way.
  void RetireHeaders();
  // Posts the quit message. The post fails until the thread has made its queue, and for ever
  // once Execute has ended.
  void PostQuit();

  std::vector<std::unique_ptr<WAVEHDR>> fHeaders;
  std::vector<std::unique_ptr<char[]>> fBuffers;
  // Numbers the starts; a header carries its start's number in dwUser so that messages about
  // headers of a failed start are recognised and ignored.
  std::atomic<uintptr_t> fStartNumber{0};
  TVxQueueLatch fQueueReady;
  TVxDeviceErrorEvent fOnError;
  const void* fEventOwner = nullptr;

 private:
  const UINT fOpenMessage;
  const UINT fCloseMessage;
  const UINT fDoneMessage;
  std::vector<std::unique_ptr<WAVEHDR>> fRetiredHeaders;
  std::vector<std::unique_ptr<char[]>> fRetiredBuffers;
};

}  // namespace fonora
