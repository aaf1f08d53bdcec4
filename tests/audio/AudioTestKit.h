// SPDX-License-Identifier: MIT
// Helpers for tests of the wave devices: environment set-up for the virtual backend, small WAVE
// files, and a collector of device notifications.
#pragma once

#include <unistd.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/WaveDevices.h"
#include "platform/mmreg.h"
#include "support/Wait.h"

namespace fonora::test {

// Sets environment variables for the life of the object, restoring the previous values.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = std::getenv(name);
      fSaved.push_back({name, old ? old : "", old != nullptr});
      if (value)
        setenv(name, value, 1);
      else
        unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (auto it = fSaved.rbegin(); it != fSaved.rend(); ++it) {
      if (it->had)
        setenv(it->name.c_str(), it->value.c_str(), 1);
      else
        unsetenv(it->name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> fSaved;
};

// A PCM format record.
inline std::vector<uint8_t> PcmRecord(uint32_t rate, uint16_t channels, uint16_t bits) {
  std::vector<uint8_t> r(kPcmWaveFormatSize);
  wfx::SetFormatTag(r.data(), WAVE_FORMAT_PCM);
  wfx::SetChannels(r.data(), channels);
  wfx::SetSamplesPerSec(r.data(), rate);
  wfx::SetBlockAlign(r.data(), static_cast<uint16_t>(channels * bits / 8));
  wfx::SetAvgBytesPerSec(r.data(), rate * channels * bits / 8);
  wfx::SetBitsPerSample(r.data(), bits);
  return r;
}

// A WAVE file holding the given PCM bytes.
inline void WriteWave(const std::string& path, const std::vector<uint8_t>& record,
                      const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f(44);
  std::memcpy(f.data(), "RIFF", 4);
  PutLE32(f.data() + 4, static_cast<uint32_t>(36 + data.size()));
  std::memcpy(f.data() + 8, "WAVEfmt ", 8);
  PutLE32(f.data() + 16, 16);
  std::memcpy(f.data() + 20, record.data(), 16);
  std::memcpy(f.data() + 36, "data", 4);
  PutLE32(f.data() + 40, static_cast<uint32_t>(data.size()));
  f.insert(f.end(), data.begin(), data.end());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), f.size());
}

// Reads a WAVE file written by the virtual output: its format record and data bytes.
inline bool ReadWave(const std::string& path, std::vector<uint8_t>* record,
                     std::vector<uint8_t>* data) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 44 || std::memcmp(f.data(), "RIFF", 4) || std::memcmp(f.data() + 8, "WAVE", 4) ||
      GetLE32(f.data() + 4) + 8 != f.size() || std::memcmp(f.data() + 36, "data", 4))
    return false;
  uint32_t n = GetLE32(f.data() + 40);
  if (44 + size_t(n) > f.size() || GetLE32(f.data() + 4) != 36 + n + (n & 1)) return false;
  record->assign(f.begin() + 20, f.begin() + 36);
  data->assign(f.begin() + 44, f.begin() + 44 + n);
  return true;
}

// A ramp of 16-bit samples 0, 1, 2, ... (little-endian), Frames long.
inline std::vector<uint8_t> Ramp16(uint32_t frames) {
  std::vector<uint8_t> d(frames * 2);
  for (uint32_t i = 0; i < frames; i++) PutLE16(d.data() + 2 * i, static_cast<uint16_t>(i));
  return d;
}

// The same ramp in Channels channels: every channel of frame i holds i.
inline std::vector<uint8_t> Ramp16(uint32_t frames, uint16_t channels) {
  std::vector<uint8_t> d(size_t(frames) * channels * 2);
  for (uint32_t i = 0; i < frames; i++)
    for (uint16_t c = 0; c < channels; c++)
      PutLE16(d.data() + (size_t(i) * channels + c) * 2, static_cast<uint16_t>(i));
  return d;
}

// A signal of known silences, 16-bit in every channel: each piece lasts Seconds and is a
// 100 Hz square wave at Amplitude (of 32767), silence when that is 0.
struct SignalPiece {
  double seconds;
  int16_t amplitude;
};
inline std::vector<uint8_t> SquarePieces16(uint32_t rate, uint16_t channels,
                                           const std::vector<SignalPiece>& pieces) {
  std::vector<uint8_t> d;
  for (const SignalPiece& p : pieces) {
    const auto frames = static_cast<uint32_t>(std::lround(p.seconds * rate));
    for (uint32_t f = 0; f < frames; f++) {
      const int16_t v = (f / (rate / 200)) % 2 ? int16_t(-p.amplitude) : p.amplitude;
      for (uint16_t c = 0; c < channels; c++) {
        d.push_back(uint8_t(uint16_t(v)));
        d.push_back(uint8_t(uint16_t(v) >> 8));
      }
    }
  }
  return d;
}

// The first and the last frame of 16-bit Data (Channels) with a sample away from silence;
// -1 both when there is none.
inline std::pair<int64_t, int64_t> SoundFrames16(const std::vector<uint8_t>& data,
                                                 uint16_t channels) {
  std::pair<int64_t, int64_t> r{-1, -1};
  for (size_t off = 0; off + 2 <= data.size(); off += 2)
    if (GetLE16(&data[off]) != 0) {
      if (r.first < 0) r.first = int64_t(off / 2 / channels);
      r.second = int64_t(off / 2 / channels);
    }
  return r;
}

inline std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/fonora-test-" + std::to_string(getpid()) +
         "-" + name;
}

// Collects device notifications delivered through CALLBACK_FUNCTION.
class Collector {
 public:
  struct Note {
    UINT msg;
    WAVEHDR* hdr;
    DWORD bytes;  // dwBytesRecorded at the time of the message
  };
  static void Callback(void*, UINT msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
    auto* self = reinterpret_cast<Collector*>(instance);
    auto* h = reinterpret_cast<WAVEHDR*>(p1);
    std::lock_guard g(self->fMutex);
    self->fNotes.push_back({msg, h, h ? h->dwBytesRecorded : 0});
    self->fCv.notify_all();
  }
  uintptr_t Fn() const { return reinterpret_cast<uintptr_t>(&Callback); }
  uintptr_t Instance() { return reinterpret_cast<uintptr_t>(this); }
  // Waits until Count notes with message Msg have arrived; false after the timeout.
  bool WaitFor(UINT msg, size_t count, std::chrono::milliseconds timeout = kWaitTimeout) {
    std::unique_lock lk(fMutex);
    return fCv.wait_for(lk, timeout, [&] { return CountLocked(msg) >= count; });
  }
  size_t Count(UINT msg) {
    std::lock_guard g(fMutex);
    return CountLocked(msg);
  }
  std::vector<Note> Notes(UINT msg) {
    std::lock_guard g(fMutex);
    std::vector<Note> out;
    for (auto& n : fNotes)
      if (n.msg == msg) out.push_back(n);
    return out;
  }

 private:
  size_t CountLocked(UINT msg) const {
    size_t n = 0;
    for (auto& x : fNotes) n += x.msg == msg;
    return n;
  }
  std::mutex fMutex;
  std::condition_variable fCv;
  std::vector<Note> fNotes;
};

}  // namespace fonora::test
