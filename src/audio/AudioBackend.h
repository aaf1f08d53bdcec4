// SPDX-License-Identifier: MIT
// Inside the wave-device service: what a backend supplies. The service (WaveDevices.cpp) keeps
// the buffer queues, the flags and the notifications; a backend only lists its devices and moves
// bytes: a capture source fills chunks, a playback sink takes them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/WaveDevices.h"

namespace fonora::audio {

// A PCM format as opened: integer samples of 8, 16, 24 or 32 bits, interleaved.
struct PcmFormat {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint16_t blockAlign = 0;
  uint32_t avgBytesPerSec = 0;
};

struct DeviceInfo {
  // What a person recognises the device by (the sound system's description of it, when it has
  // one, with the host's name for it in parentheses).
  std::string name;
  // The host's own short name for it ("pulse", "default"); "" when that is the name itself.
  std::string hostName;
  uint16_t channels = 0;
  bool isDefault = false;
};

// Posts a thread message to the thread with identifier threadId; false when that thread has no
// message queue.
bool PostToThread(DWORD threadId, UINT msg, uintptr_t wParam, intptr_t lParam);

// Counters behind WaveGetStatistics.
extern std::atomic<uint64_t> gInputBytesDropped;
extern std::atomic<uint64_t> gHostInputOverflows;
extern std::atomic<uint64_t> gHostOutputUnderflows;

// Records the detail that WaveLastErrorDetail() reports on this thread.
void SetErrorDetail(std::string detail);

// All calls of one source come from the device's worker thread, except its destruction, which
// happens after that thread has ended.
class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // True when the source makes data at once and only for queued buffers (fast pacing); false
  // when it delivers a chunk every ChunkBytes() of time whether buffers wait or not.
  virtual bool OnDemand() const = 0;
  virtual uint32_t ChunkBytes() const = 0;
  virtual bool Start() = 0;
  virtual void Stop() = 0;
  // Fills exactly count bytes (a whole number of frames), waiting as the device paces; false on
  // a device failure.
  virtual bool Capture(uint8_t* buffer, uint32_t count) = 0;
  // Where the sound the source lost (an overflow of the host's buffer) fell in the chunk the
  // last Capture filled: before its byte `offset`, `bytes` long (whole frames; 0: not known).
  struct Loss {
    uint32_t offset = 0;
    uint64_t bytes = 0;
  };
  // The losses of the last Capture, oldest first; each call answers them once.
  virtual std::vector<Loss> TakeLosses() { return {}; }
};

class PlaybackSink {
 public:
  virtual ~PlaybackSink() = default;
  virtual bool OnDemand() const = 0;
  virtual uint32_t ChunkBytes() const = 0;
  virtual bool Start() = 0;
  // Drain: let what was handed over play out; otherwise drop it.
  virtual void Stop(bool drain) = 0;
  // Plays count bytes (a whole number of frames), returning when the device has taken them.
  virtual bool Play(const uint8_t* buffer, uint32_t count) = 0;
  // Called once when the device is closed, after the last Stop.
  virtual void Finish() {}
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::vector<DeviceInfo> Devices(bool input) = 0;
  // Opens device index (already checked against Devices) in format. With queryOnly nothing is
  // opened and only the answer counts.
  virtual MMRESULT OpenInput(UINT index, const PcmFormat& format, bool queryOnly,
                             std::unique_ptr<CaptureSource>* source) = 0;
  virtual MMRESULT OpenOutput(UINT index, const PcmFormat& format, bool queryOnly,
                              std::unique_ptr<PlaybackSink>* sink) = 0;
};

// The backend FONORA_AUDIO names (the first of the table when unset); nullptr (with the error
// detail set) for an unknown name.
Backend* CurrentBackend();
// The names FONORA_AUDIO may take, as a sentence fragment ("portaudio or virtual").
std::string BackendNames();
Backend& TheVirtualBackend();
Backend& ThePortAudioBackend();

// A WAVE file's sound as the virtual input reads it: integer PCM (tag 1) or float (tag 3).
struct WaveData {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  uint16_t blockAlign = 0;
  std::vector<uint8_t> data;  // whole frames only
};
// Reads the format and data chunks of a RIFF WAVE file held in memory; false with the reason
// (naming name) for anything else.
bool ParseWave(const std::vector<uint8_t>& file, const std::string& name, WaveData* wave,
               std::string* why);
// Converts the sound to format (rate, channels, sample width); false with the reason when it
// cannot, or when the result would pass 256 MB.
bool ConvertTo(const WaveData& wave, const PcmFormat& format, std::vector<uint8_t>* out,
               std::string* why);

// Waits so that bytes leave or arrive at the format's byte rate, measured from Restart().
class Pacer {
 public:
  explicit Pacer(uint32_t bytesPerSec) : fRate(bytesPerSec ? bytesPerSec : 1) {}
  void Restart() {
    fStart = std::chrono::steady_clock::now();
    fBytes = 0;
  }
  // Accounts for count more bytes and waits until the clock has reached their end.
  void Advance(uint32_t count);

 private:
  uint32_t fRate;
  uint64_t fBytes = 0;
  std::chrono::steady_clock::time_point fStart = std::chrono::steady_clock::now();
};

}  // namespace fonora::audio
