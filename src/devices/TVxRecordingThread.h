// SPDX-License-Identifier: MIT
// The recording thread: owns one wave-input device for one recording, keeps BufferCount buffers
// queued, and writes every filled buffer, as it comes back in the thread's message queue, to
// its Destination. It can stop by itself after MaxRecordingTime milliseconds of sound and then
// reports OnLimitReached through the main-thread event delivery. It can wait for sound before it
// stores anything (a voice-activated start with a pre-roll). Destroying the object stops the
// recording.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "devices/TVxDeviceThread.h"
#include "devices/TVxLevelMeter.h"
#include "formats/UVxWaveFormat.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// A stretch of sound the device lost while recording (an overflow, or no buffer free when sound
// came): the recording holds AtByte bytes of sound before the gap, and Bytes bytes (whole
// frames; 0 when the device could not say how much) are missing there.
struct TVxSoundLoss {
  int64_t AtByte = 0;
  int64_t Bytes = 0;
};
// Called in the main thread for each loss, in the order of the recording.
using TVxSoundLostEvent = std::function<void(const TVxSoundLoss& Loss)>;

class TVxRecordingThread : public TVxDeviceThread {
 public:
  // Starts the thread, which waits for device messages. Destination is not owned.
  TVxRecordingThread(uint32_t DeviceID, TStream* Destination);
  // Stops the device (the last, partly filled buffer is still written), ends the thread and
  // releases the device and the buffers. A device call failing on the way is reported through
  // OnError, never raised: the release goes on. An OnLimitReached not yet delivered is
  // withdrawn.
  ~TVxRecordingThread() override;

  // The format the device is opened with; the caller fills it before StartRecording.
  TVxWaveFormat* Format() { return fFormat.get(); }

  int32_t BufferTime() const { return fBufferTime; }
  // Seconds of sound held by all buffers together, 1 to 60.
  void SetBufferTime(int32_t Seconds);
  int32_t MaxRecordingTime() const { return fMaxRecordingTime; }
  // Milliseconds of sound after which the recording stops by itself; 0 or less: no limit.
  void SetMaxRecordingTime(int32_t Milliseconds);

  void SetOnStopped(TNotifyEvent Event) { fOnStopped = std::move(Event); }
  void SetOnLimitReached(TNotifyEvent Event) { fOnLimitReached = std::move(Event); }
  // Delivered in the main thread with the failure's message (also after the object is gone)
  // when a device call or a write
  // fails on the recording thread or in the destructor.
  void SetOnError(TVxDeviceErrorEvent Event) { fOnError = std::move(Event); }

  // Delivered in the main thread once per loss of sound, as soon as the recording has passed
  // the place of the gap (also after the object is gone); losses past a limit are not
  // reported. Set before StartRecording.
  void SetOnSoundLost(TVxSoundLostEvent Event) { fOnSoundLost = std::move(Event); }
  // Delivered once in the main thread (through the event delivery, also after the object is
  // gone) when the recording has reached Bytes bytes; 0: never. Set before StartRecording.
  void SetOnBytesReached(int64_t Bytes, TNotifyEvent Event) {
    fNoticeAt = Bytes;
    fOnBytesReached = std::move(Event);
  }
  // The losses reported so far, and the bytes they missed; from any thread.
  int32_t LossCount() const { return fLossCount.load(); }
  int64_t LostBytes() const { return fLostBytes.load(); }

  // Opens the device, queues the buffers and starts input. Does nothing while recording.
  // Raises with a message naming the failed call; the device and the buffers are then
  // released again.
  void StartRecording();

  bool Recording() const { return fRecording; }
  // Pauses the recording into the same take: from the device's present position on, sound is
  // left out of the destination (and out of BytesRecorded, the limit and the position) until
  // SetPaused(false) takes it in again from that moment. Between frames; main thread; nothing
  // when not recording.
  void SetPaused(bool Paused);
  bool Paused() const;
  // A start on sound: the take stores nothing until the level of the input (after the pause
  // gate) first passes ThresholdDbfs on some channel; then it keeps up to PreRollMS
  // milliseconds (whole frames) of the sound before that frame, and everything from it on.
  // Until then BytesRecorded, PositionMS and the limit stay at 0, losses are not reported and
  // PeakLevel shows the input. Set before StartRecording; off by default.
  void SetStartOnSound(bool On, double ThresholdDbfs, int32_t PreRollMS);
  // Whether the recording waits for sound (from any thread).
  bool WaitingForSound() const { return fWaiting.load(); }
  // The bytes the device has handed back to the thread so far, kept or left out.
  int64_t DeviceBytes() const { return fDevicePos.load(); }
  int32_t BufferCount() const { return fBufferCount; }
  int32_t BufferBytes() const { return fBufferBytes; }
  // Bytes written to Destination so far (64 bits: a recording without limit can pass 2 GB).
  int64_t BytesRecorded() const { return fBytesRecorded.load(); }
  // The recording limit in bytes computed by StartRecording, rounded down to whole frames; 0
  // without a limit.
  int64_t LimitBytes() const { return fLimit; }
  // True when the recording ended because the destination could hold no more (LastError EFBIG
  // from its write, as the WAVE writer answers at its largest size): it then ended as at the
  // time limit, OnLimitReached included, with everything written kept.
  bool SizeLimitReached() const { return fSizeLimitReached.load(); }

  // For a level meter, from any thread, without a lock: the bytes recorded so far as
  // milliseconds of sound, and the peak (0..1 of full scale) of the last buffer per channel
  // (0-based; 0 for a channel the format lacks). Updated once per buffer by the recording
  // thread; one pass over bytes it already holds.
  int64_t PositionMS() const { return fMeter.PositionMS(); }
  float PeakLevel(int Channel) const {
    return (fWaiting.load() ? fWaitMeter : fMeter).PeakLevel(Channel);
  }

 private:
  // Writes a returned buffer and queues it again; false when the limit has been reached and
  // Execute must end.
  bool BufferDone(WAVEHDR* H) override;
  // Writes a stretch of sound the take keeps, up to the limit; false when the limit is reached.
  bool Take(const char* Data, int64_t Count);
  // While waiting for sound: holds the stretch (with the pre-roll before it) and starts the
  // take at the first loud frame; Take's answer, true while it waits on.
  bool WaitForSound(const char* Data, int64_t Count);
  // The stretches of device bytes From..To the take keeps, by the pauses asked for.
  std::vector<std::pair<int64_t, int64_t>> KeptStretches(int64_t From, int64_t To);
  void AddRecBuffer();
  // Writes Count bytes to Destination; false when the destination is full (see
  // SizeLimitReached). Another failure raises "Stream write error" with the system's reason.
  bool Store(const char* Data, int64_t Count);
  // Ends the recording as its limit does: Terminate, OnLimitReached; false for Execute.
  bool LimitReached();
  // Takes the device's losses and reports those up to Reached bytes of the recording (before
  // it when AtEnd: the recording ends there); later ones wait for their buffer.
  void ReportLosses(int64_t Reached, bool AtEnd);
  // Releases the device and retires the headers after a failed start.
  void ReleaseAfterFailedStart();

  std::atomic<HWAVEIN> fWaveIn{nullptr};
  uint32_t fDeviceID;
  bool fRecording = false;
  TStream* fDestination;
  std::atomic<bool> fStopping{false};
  int32_t fBufferCount;
  int32_t fBufferBytes = 0;
  int32_t fBufferTime;
  std::unique_ptr<TVxWaveFormat> fFormat;
  int32_t fMaxRecordingTime = 0;
  int64_t fLimit = 0;
  std::atomic<int64_t> fBytesRecorded{0};
  std::atomic<bool> fSizeLimitReached{false};
  TVxLevelMeter fMeter;
  TNotifyEvent fOnStopped;
  TNotifyEvent fOnLimitReached;
  TVxSoundLostEvent fOnSoundLost;
  int64_t fNoticeAt = 0;
  // The device bytes the thread has taken, and the pause gate over them: the device positions
  // at which taking sound stops or starts again, in order.
  std::atomic<int64_t> fDevicePos{0};
  mutable std::mutex fGateMutex;
  std::vector<int64_t> fGateFlips;
  bool fGateKeeping = true;    // at what the thread has taken
  bool fPaused = false;        // after the last flip asked for
  int64_t fDroppedBefore = 0;  // device bytes left out so far
  TNotifyEvent fOnBytesReached;
  std::vector<WAVELOSS> fLossesAhead;  // taken from the device, beyond what is recorded yet
  std::atomic<int32_t> fLossCount{0};
  // The start on sound: its settings, and while waiting the bytes after the pause gate (fHeld,
  // from position fHeldFrom of what passed the gate; fScanned: whole frames up to there were
  // quiet), metered by a meter of their own.
  bool fStartOnSound = false;
  uint32_t fStartThreshold = 0;
  int32_t fPreRollMS = 0;
  int64_t fPreRollBytes = 0;
  std::atomic<bool> fWaiting{false};
  std::vector<char> fHeld;
  int64_t fHeldFrom = 0;
  int64_t fGated = 0;
  int64_t fScanned = 0;
  int64_t fTakeStartDevice = 0;  // device losses before it fell before the take
  TVxLevelMeter fWaitMeter;
  std::atomic<int64_t> fLostBytes{0};
};

}  // namespace fonora
