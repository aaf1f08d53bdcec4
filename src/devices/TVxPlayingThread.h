// SPDX-License-Identifier: MIT
// The playing thread: owns one wave-output device for one playback. It reads PCM bytes from its
// Source, keeps up to BufferCount buffers queued at the device, refills each buffer as the
// device hands it back in the thread's message queue, and once the source is exhausted and
// every buffer has come back, reports OnPlayed through the main-thread event delivery. It can
// be paused and resumed; destroying the object stops the playback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "devices/TVxDeviceThread.h"
#include "devices/TVxLevelMeter.h"
#include "formats/UVxWaveFormat.h"
#include "platform/rtl/Classes.h"

namespace fonora {

class TVxPlayingThread : public TVxDeviceThread {
 public:
  // Starts the thread, which waits for device messages. Source is not owned.
  TVxPlayingThread(uint32_t DeviceID, TStream* Source);
  // Ends the thread, then stops and releases the device and the buffers. A device call failing
  // on the way is reported through OnError, never raised: the release goes on. An OnPlayed not
  // yet delivered is withdrawn.
  ~TVxPlayingThread() override;

  // The PCM format the device is opened with; the caller sets it before Play.
  TVxWaveFormat* Format() { return fFormat.get(); }
  void SetOnPlayed(TNotifyEvent Event) { fOnPlayed = std::move(Event); }
  // Delivered in the main thread with the failure's message (also after the object is gone)
  // when a device call or a read fails
  // on the playing thread or in the destructor.
  void SetOnError(TVxDeviceErrorEvent Event) { fOnError = std::move(Event); }

  // Opens the device, queues the first buffers and starts output. Does nothing while playing.
  // Raises with a message naming the failed call; the device and the buffers are then released.
  void Play();
  void Pause();
  // Plays when not playing yet; continues a paused output.
  void Resume();

  // How many buffers the device holds and how long each is (whole frames of it are used);
  // set before Play. The default: 32 buffers of 8000 bytes. Fewer, shorter buffers keep what
  // plays close behind what was read (a take followed while it records).
  void SetBuffers(int32_t Count, int32_t Bytes);

  bool Playing() const { return fPlaying; }
  bool Paused() const { return fPaused; }
  int32_t BufferCount() const { return fBufferCount; }
  int32_t BufferBytes() const { return fBufferBytes; }
  // The buffers queued by Play (and not released since).
  int32_t HeaderCount() const { return static_cast<int32_t>(fHeaders.size()); }
  // Buffers in circulation; counts down as they come back after the end of the data.
  int32_t InFlight() const { return fInFlight.load(); }
  bool EndOfData() const { return fEndOfData.load(); }

  // For a level meter, from any thread, without a lock: the bytes the device has played so far
  // (buffers handed back, the silence after the end included) as milliseconds of sound, and
  // the peak (0..1 of full scale) of the last played buffer per channel (0-based; 0 for a
  // channel the format lacks). Updated once per returned buffer by the playing thread.
  int64_t PositionMS() const { return fMeter.PositionMS(); }
  float PeakLevel(int Channel) const { return fMeter.PeakLevel(Channel); }

 private:
  // Refills and queues a returned buffer again, or counts it back after the end of the data;
  // always true: the playing thread does not end itself.
  bool BufferDone(WAVEHDR* H) override;
  void AddPlayBuffer();
  // Reads up to BufferBytes bytes from Source; a failing read raises "Stream read error" with
  // the system's reason when there is one.
  int32_t ReadSource(char* Buffer);
  void ReleaseAfterFailedPlay();

  // Bytes per buffer, less what a last split frame would take.
  static constexpr int32_t kBufferBytes = 8000;
  int32_t fWantedBytes = kBufferBytes;

  std::atomic<HWAVEOUT> fWaveOut{nullptr};
  bool fPlaying = false;
  bool fPaused = false;
  TStream* fSource;
  int32_t fBufferCount;
  int32_t fBufferBytes;
  uint32_t fDeviceID;
  std::unique_ptr<TVxWaveFormat> fFormat;
  std::atomic<bool> fEndOfData{false};
  std::atomic<int32_t> fInFlight{0};
  TNotifyEvent fOnPlayed;
  TVxLevelMeter fMeter;
};

}  // namespace fonora
