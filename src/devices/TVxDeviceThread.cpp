// SPDX-License-Identifier: MIT
// The device threads' shared message loop, error report and buffer bookkeeping.
#include "devices/TVxDeviceThread.h"

#include <exception>

#include "platform/rtl/SysUtils.h"

namespace fonora {

// Runs a device's notifications on its own thread. Execute makes the message queue, sets the latch
// an opener waits on, and passes each returned buffer to BufferDone in the derived class until
// that answers false, a quit message comes or an exception is reported. AddHeader allocates the
// buffers of one start, and RetireHeaders keeps them allocated after a failed one, since queued
// messages may still point at them.
TVxDeviceThread::TVxDeviceThread(std::string Name, UINT OpenMessage, UINT CloseMessage,
                                 UINT DoneMessage)
    : TThread(std::move(Name)),
      fOpenMessage(OpenMessage),
      fCloseMessage(CloseMessage),
      fDoneMessage(DoneMessage) {}

void TVxDeviceThread::ReportError(const Exception& Failure) {
  PostDeviceError(fOnError, Failure, fEventOwner);
}

void TVxDeviceThread::Execute() {
  MSG msg;
  // The first peek makes the queue; from then on the device's messages can be posted to it.
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  // Set before the Terminated() check, so that a caller blocked in Wait() is released even when
  // the thread ends at once.
  fQueueReady.Set();
  if (Terminated()) return;
  try {
    while (GetMessageA(&msg, nullptr, 0, 0) != 0) {
      if (msg.message == fOpenMessage || msg.message == fCloseMessage) continue;
      if (msg.message == fDoneMessage) {
        if (!BufferDone(reinterpret_cast<WAVEHDR*>(msg.lParam))) return;
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  } catch (const Exception& e) {
    ReportError(e);
  } catch (const std::exception& e) {
    ReportError(Exception(e.what()));
  }
}

WAVEHDR* TVxDeviceThread::AddHeader(int32_t Bytes) {
  auto header = std::make_unique<WAVEHDR>();
  auto buffer = std::make_unique<char[]>(Bytes);
  header->lpData = buffer.get();
  header->dwFlags = 0;
  header->dwUser = fStartNumber.load();
  // The vectors take over the owners, not the memory: h and lpData stay valid when fHeaders or
  // fBuffers grows.
  WAVEHDR* h = header.get();
  fHeaders.push_back(std::move(header));
  fBuffers.push_back(std::move(buffer));
  return h;
}

void TVxDeviceThread::RetireHeaders() {
  // Appended, so the headers of several failed starts can pile up here.
  for (auto& h : fHeaders) fRetiredHeaders.push_back(std::move(h));
  for (auto& b : fBuffers) fRetiredBuffers.push_back(std::move(b));
  fHeaders.clear();
  fBuffers.clear();
}

void TVxDeviceThread::PostQuit() {
  while (!PostThreadMessageA(ThreadID(), WM_QUIT, 0, 0) && !Finished()) Sleep(0);
}

}  // namespace fonora
