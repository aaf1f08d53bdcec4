// SPDX-License-Identifier: MIT
// One open wave device: its buffer queue and the worker thread that moves bytes between the
// backend and the queued buffers. The queue, the flags of queued headers and the notifications
// are handled under the device's mutex, so notifications leave in the order in which buffers
// complete, whichever thread (the worker, or a caller of stop or reset) completes them.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/AudioBackend.h"
#include "audio/WaveDevices.h"

namespace fonora::audio {

// Largest chunk moved at once when a source or sink works on demand.
constexpr uint32_t kDemandChunk = 65536;

class Device {
 public:
  Device(bool input, const PcmFormat& format, DWORD callbackType, uintptr_t callback,
         uintptr_t instance)
      : fInput(input),
        fFormat(format),
        fCallbackType(callbackType),
        fCallback(callback),
        fInstance(instance) {}

  const bool fInput;
  const PcmFormat fFormat;
  void* fHandle = nullptr;
  const DWORD fCallbackType;
  const uintptr_t fCallback;
  const uintptr_t fInstance;

  std::mutex fMutex;
  std::condition_variable fWake;
  std::deque<WAVEHDR*> fQueue;
  uint32_t fHeadOffset = 0;  // bytes of the head buffer already filled or played
  bool fRunning = false;     // input: started; output: not paused
  bool fClosing = false;
  bool fFailed = false;       // the backend failed; the device moves no more bytes
  std::string fFailure;       // why, in the backend's words
  bool fDropPending = false;  // output: a reset asks the sink to drop what it holds
  uint64_t fGeneration = 0;   // changes at every reset
  uint64_t fPosition = 0;
  std::vector<uint8_t> fCarry;  // input: captured bytes waiting for a buffer
  uint32_t fFrameFill = 0;      // input: bytes of the current frame already placed
  // Output: the start of a frame split across two buffers (a buffer need not hold whole
  // frames; a sink takes whole frames only), played with the next buffer's first bytes.
  std::vector<uint8_t> fOutCarry;
  bool fCapturing = false;    // input: the worker is inside a capture, unlocked
  bool fStopPending = false;  // input: a stop waits for that capture; start no other
  // Input: the losses not taken yet, and the totals since the open.
  std::vector<WAVELOSS> fLosses;
  uint64_t fLossCount = 0;
  uint64_t fLostBytes = 0;
  std::unique_ptr<CaptureSource> fSource;
  std::unique_ptr<PlaybackSink> fSink;
  std::thread fWorker;

  // Reports a message to the client; called with fMutex held so that messages keep the order
  // in which buffers complete.
  void Notify(UINT msg, WAVEHDR* hdr) {
    switch (fCallbackType) {
      case CALLBACK_THREAD:
        PostToThread(static_cast<DWORD>(fCallback), msg, reinterpret_cast<uintptr_t>(fHandle),
                     reinterpret_cast<intptr_t>(hdr));
        break;
      case CALLBACK_FUNCTION:
        reinterpret_cast<WAVECALLBACK>(fCallback)(fHandle, msg, fInstance,
                                                  reinterpret_cast<uintptr_t>(hdr), 0);
        break;
      default:
        break;
    }
  }

  // Hands the head buffer back, done; fMutex held.
  void CompleteHead() {
    WAVEHDR* h = fQueue.front();
    fQueue.pop_front();
    if (fInput) h->dwBytesRecorded = fHeadOffset;
    fHeadOffset = 0;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    Notify(fInput ? MM_WIM_DATA : MM_WOM_DONE, h);
  }

  // The backend failed: the queued buffers come back (with what they hold) and every later
  // queuing or start answers MMSYSERR_ERROR, so that the client hears of it instead of waiting
  // for buffers that never return.
  void Fail() {
    fFailed = true;
    // Said on the worker thread by the backend that failed; kept for the client's threads.
    fFailure = WaveLastErrorDetail();
    if (fFailure.empty())
      fFailure = fInput ? "the sound input stopped delivering sound" : "the sound output stopped";
    while (!fQueue.empty()) CompleteHead();
    fCarry.clear();
    fOutCarry.clear();
  }

  void ReturnAll() {
    fOutCarry.clear();
    while (!fQueue.empty()) CompleteHead();
    fGeneration++;
    fPosition = 0;
  }

  void InputLoop();
  void OutputLoop();
  // Copies captured bytes into the queued buffers, completing those that fill up.
  void Deliver(const uint8_t* data, uint32_t count, bool keepAll);
  uint32_t Place(const uint8_t* data, uint32_t count);
  // Counts bytes of sound lost after position bytes of the buffers (0 bytes: a loss of unknown
  // length); fMutex held.
  void Lose(uint64_t position, uint64_t bytes);
  // Captured bytes that found no buffer, lost after what the buffers and the carry hold.
  void LoseUnplaced(uint64_t bytes);
  void ClearCarry() {
    fCarry.clear();
    fFrameFill = 0;
  }
};

}  // namespace fonora::audio
