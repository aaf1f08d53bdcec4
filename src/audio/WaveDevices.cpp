// SPDX-License-Identifier: MIT
// The wave-device service's front end: the registry of open devices by handle and the wave
// functions over it. Each open device (WaveDevice.h) has its own queue and worker; the backend
// behind it is the one FONORA_AUDIO chooses (Backends.cpp).
#include "audio/WaveDevices.h"

#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "audio/AudioBackend.h"
#include "audio/WaveDevice.h"
#include "platform/sys/Thread.h"

namespace fonora {
namespace audio {

namespace {
// Each thread has its own text, so a message set on a device's worker is invisible to the client's
// threads. Device::Fail therefore copies it into fFailure, and Queue and SetRunning put it into
// the caller's text when they refuse a failed device.
thread_local std::string tDetail;
}  // namespace

// The counters are shared by the workers of all open devices, each of which holds only its own
// device's mutex, so they have to be atomic.
std::atomic<uint64_t> gInputBytesDropped{0};
std::atomic<uint64_t> gHostInputOverflows{0};
std::atomic<uint64_t> gHostOutputUnderflows{0};

void SetErrorDetail(std::string detail) { tDetail = std::move(detail); }

// The due time comes from the total bytes since fStart, not from this chunk alone, so oversleeping
// does not add up. With fRate 176400, a total of 17640 bytes is due 100 ms after fStart. A caller
// already late does not sleep and so catches up.
void Pacer::Advance(uint32_t count) {
  fBytes += count;
  auto due =
      fStart + std::chrono::nanoseconds(static_cast<int64_t>(fBytes * 1000000000ull / fRate));
  std::this_thread::sleep_until(due);
}

namespace {

// Open devices by handle. Handles are counters, never addresses, so a stale handle is refused
// instead of reaching another device.
// Never destroyed: a program may end with devices still open, and their worker threads must
// not find the registry gone.
std::mutex& gRegistryMutex = *new std::mutex;
// Shared ownership lets a call that has found a device finish with it even when Close removes the
// entry meanwhile.
std::map<void*, std::shared_ptr<Device>>& gDevices = *new std::map<void*, std::shared_ptr<Device>>;
// Guarded by gRegistryMutex. Open adds 0x10 each time: 0x100, 0x110, 0x120.
uintptr_t gNextHandle = 0x100;

// Holds the registry mutex for the lookup only; callers lock the device's mutex afterwards, so the
// two are not held together. A handle of the other direction is treated as unknown.
std::shared_ptr<Device> Find(void* handle, bool input) {
  std::lock_guard g(gRegistryMutex);
  auto it = gDevices.find(handle);
  if (it == gDevices.end() || it->second->fInput != input) return nullptr;
  return it->second;
}

// Fills f field by field before judging it, so f is meaningful only when the answer is
// MMSYSERR_NOERROR.
MMRESULT CheckFormat(const void* pwfx, PcmFormat* f) {
  if (!pwfx) return MMSYSERR_INVALPARAM;
  if (wfx::FormatTag(pwfx) != WAVE_FORMAT_PCM) {
    SetErrorDetail("only PCM can be opened on a wave device");
    return WAVERR_BADFORMAT;
  }
  f->channels = wfx::Channels(pwfx);
  f->rate = wfx::SamplesPerSec(pwfx);
  f->bits = wfx::BitsPerSample(pwfx);
  f->blockAlign = wfx::BlockAlign(pwfx);
  f->avgBytesPerSec = wfx::AvgBytesPerSec(pwfx);
  bool bitsOk = f->bits == 8 || f->bits == 16 || f->bits == 24 || f->bits == 32;
  // The derived fields must agree with the basic ones: 16-bit stereo at 44100 needs blockAlign 4
  // and avgBytesPerSec 176400. This also guarantees a blockAlign above zero, which the worker
  // loops divide by.
  if (!bitsOk || f->channels < 1 || f->channels > 32 || f->rate < 1 || f->rate > 768000 ||
      f->blockAlign != f->channels * (f->bits / 8) ||
      f->avgBytesPerSec != uint64_t(f->rate) * f->blockAlign) {
    SetErrorDetail("inconsistent PCM format record");
    return WAVERR_BADFORMAT;
  }
  return MMSYSERR_NOERROR;
}

// Arguments are checked before the backend is touched, and the device is registered only once the
// backend has opened it, so a failed open or a query leaves nothing to undo in the registry.
MMRESULT Open(bool input, void** phandle, UINT uDeviceID, const void* pwfx, uintptr_t dwCallback,
              uintptr_t dwInstance, DWORD fdwOpen) {
  SetErrorDetail("");
  bool query = fdwOpen & WAVE_FORMAT_QUERY;
  DWORD callbackType = fdwOpen & CALLBACK_TYPEMASK;
  if (fdwOpen & ~(CALLBACK_TYPEMASK | WAVE_FORMAT_QUERY)) return MMSYSERR_INVALFLAG;
  if (callbackType != CALLBACK_NULL && callbackType != CALLBACK_THREAD &&
      callbackType != CALLBACK_FUNCTION)
    return MMSYSERR_INVALFLAG;
  if (!query && !phandle) return MMSYSERR_INVALPARAM;
  if (!query && callbackType != CALLBACK_NULL && dwCallback == 0) return MMSYSERR_INVALPARAM;
  // Cleared early so that the failures below leave a null handle, not an old one.
  if (phandle) *phandle = nullptr;
  Backend* backend = CurrentBackend();
  if (!backend) return MMSYSERR_NODRIVER;
  auto devices = backend->Devices(input);
  UINT index = uDeviceID;
  if (uDeviceID == WAVE_MAPPER) {
    if (devices.empty()) {
      SetErrorDetail(input ? "there is no input device" : "there is no output device");
      return MMSYSERR_BADDEVICEID;
    }
    // Entry 0 serves when no device is marked as default.
    index = 0;
    for (UINT i = 0; i < devices.size(); i++)
      if (devices[i].isDefault) index = i;
  } else if (uDeviceID >= devices.size()) {
    return MMSYSERR_BADDEVICEID;
  }
  PcmFormat format;
  if (MMRESULT r = CheckFormat(pwfx, &format)) return r;

  std::unique_ptr<CaptureSource> source;
  std::unique_ptr<PlaybackSink> sink;
  MMRESULT r = input ? backend->OpenInput(index, format, query, &source)
                     : backend->OpenOutput(index, format, query, &sink);
  // A query ends here with the backend's verdict: no Device, handle or worker is made.
  if (r != MMSYSERR_NOERROR || query) return r;

  auto dev = std::make_shared<Device>(input, format, callbackType, dwCallback, dwInstance);
  dev->fRunning = !input;  // output plays as soon as buffers are written
  dev->fSource = std::move(source);
  dev->fSink = std::move(sink);
  {
    std::lock_guard g(gRegistryMutex);
    // The handle must be set before the worker starts, because the worker passes it along in its
    // notifications.
    dev->fHandle = reinterpret_cast<void*>(gNextHandle);
    gNextHandle += 0x10;
    gDevices[dev->fHandle] = dev;
  }
  // The worker gets a plain pointer. If it shared ownership, it could be the last owner and
  // destroy the Device, with its own still joinable thread, from inside that thread. Close joins
  // the worker before letting go of its reference, so the pointer stays valid.
  Device* d = dev.get();
  dev->fWorker = std::thread([d] {
    SetCurrentThreadName(d->fInput ? "fonora-wave-in" : "fonora-wave-out");
    d->fInput ? d->InputLoop() : d->OutputLoop();
  });
  {
    // Sent under the mutex, as Notify requires, and before the caller's handle is written: a
    // callback function runs here on the opening thread and must take the handle from its
    // argument.
    std::lock_guard g(dev->fMutex);
    dev->Notify(input ? MM_WIM_OPEN : MM_WOM_OPEN, nullptr);
  }
  *phandle = dev->fHandle;
  return MMSYSERR_NOERROR;
}

// The client has to get its buffers back first, for instance through a reset; closing does not
// return them.
MMRESULT Close(void* handle, bool input) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  {
    std::lock_guard g(dev->fMutex);
    if (!dev->fQueue.empty()) return WAVERR_STILLPLAYING;
    // Two threads may both have found the device. Only the first to get here goes on, so the
    // worker is joined once.
    if (dev->fClosing) return MMSYSERR_INVALHANDLE;
    dev->fClosing = true;
    dev->fWake.notify_all();
  }
  {
    std::lock_guard g(gRegistryMutex);
    gDevices.erase(handle);
  }
  // No mutex may be held here, as the worker needs fMutex to leave its loop. The join lasts until
  // a Capture or Play in progress returns.
  dev->fWorker.join();
  std::lock_guard g(dev->fMutex);
  // Sent after the join, so it follows everything the worker reported.
  dev->Notify(input ? MM_WIM_CLOSE : MM_WOM_CLOSE, nullptr);
  return MMSYSERR_NOERROR;
}

// Preparing only sets a flag that Queue demands.
MMRESULT Prepare(void* handle, bool input, WAVEHDR* pwh, UINT cbwh) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  // A null data pointer is accepted only with a length of zero.
  if (!pwh->lpData && pwh->dwBufferLength) return MMSYSERR_INVALPARAM;
  std::lock_guard g(dev->fMutex);
  // The worker changes the flags of queued headers under fMutex, so they are read and written
  // under it here too.
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  pwh->dwFlags |= WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Unprepare(void* handle, bool input, WAVEHDR* pwh, UINT cbwh) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard g(dev->fMutex);
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // A header that was never prepared passes as well; clearing the flag again changes nothing.
  pwh->dwFlags &= ~WHDR_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT Queue(void* handle, bool input, WAVEHDR* pwh, UINT cbwh) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
  std::lock_guard g(dev->fMutex);
  // Fail has already emptied the queue, and a buffer added now would never come back.
  if (dev->fFailed) {
    SetErrorDetail(dev->fFailure);
    return MMSYSERR_ERROR;
  }
  if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
  if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
  // An input buffer must hold at least one frame, 4 bytes for 16-bit stereo. Output may be
  // shorter: OutputLoop keeps a split frame in fOutCarry and completes an empty buffer without
  // playing it.
  if (input && pwh->dwBufferLength < dev->fFormat.blockAlign) return MMSYSERR_INVALPARAM;
  // WHDR_PREPARED stays set, so a returned header can be queued again without a new prepare.
  pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
  if (input) pwh->dwBytesRecorded = 0;
  // The queue holds the caller's pointer, not a copy: header and data must stay alive until the
  // buffer comes back done.
  dev->fQueue.push_back(pwh);
  dev->fWake.notify_all();
  return MMSYSERR_NOERROR;
}

// Serves start and stop of input and restart and pause of output. After a failure only starting is
// refused; stopping still succeeds.
MMRESULT SetRunning(void* handle, bool input, bool running) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  std::unique_lock lk(dev->fMutex);
  if (running && dev->fFailed) {
    SetErrorDetail(dev->fFailure);
    return MMSYSERR_ERROR;
  }
  if (input && !running && dev->fRunning) {
    // The chunk being captured at this moment was recorded before the stop: let it arrive,
    // then hand back the partly filled buffer.
    dev->fStopPending = true;
    // Waiting releases the mutex, which the worker needs to deliver its chunk. It clears
    // fCapturing and places the bytes without unlocking between, so they are in the buffers when
    // this wait returns. fStopPending keeps it from beginning another capture.
    dev->fWake.wait(lk, [&] { return !dev->fCapturing; });
    dev->fStopPending = false;
    // A 4096-byte buffer holding 1000 bytes comes back with dwBytesRecorded 1000; untouched
    // buffers keep their place in the queue.
    if (!dev->fQueue.empty() && dev->fHeadOffset > 0) dev->CompleteHead();
    // Left over, these bytes would open the next recording with sound from before the stop, and
    // fFrameFill would misplace its frame boundaries.
    dev->ClearCarry();
  }
  // Changed only after the wait, because InputLoop discards a chunk that arrives while fRunning is
  // false.
  dev->fRunning = running;
  dev->fWake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT Reset(void* handle, bool input) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  std::lock_guard g(dev->fMutex);
  // Unlike a stop, this does not wait for a capture in progress: ReturnAll changes fGeneration,
  // and the worker discards what it brings back. Output keeps its running state, so a paused
  // device stays paused, while fDropPending makes the worker stop the sink without draining it.
  if (input)
    dev->fRunning = false;
  else
    dev->fDropPending = true;
  // The buffers complete on the calling thread, so a callback function runs there, under the
  // device's mutex.
  dev->ReturnAll();
  dev->fWake.notify_all();
  return MMSYSERR_NOERROR;
}

MMRESULT GetPosition(void* handle, bool input, MMTIME* pmmt, UINT cbmmt) {
  auto dev = Find(handle, input);
  if (!dev) return MMSYSERR_INVALHANDLE;
  if (!pmmt || cbmmt != sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
  std::lock_guard g(dev->fMutex);
  // Tells the client that the answer is in bytes, whatever unit it asked for.
  pmmt->wType = TIME_BYTES;
  // Only the low 32 bits fit: at 176400 bytes per second the value returns to 0 after about 6.8
  // hours.
  pmmt->cb = static_cast<DWORD>(dev->fPosition);
  return MMSYSERR_NOERROR;
}

MMRESULT TakeLosses(void* handle, WAVEINLOSSES* losses) {
  auto dev = Find(handle, true);
  if (!dev) return MMSYSERR_INVALHANDLE;
  if (!losses) return MMSYSERR_INVALPARAM;
  std::lock_guard g(dev->fMutex);
  // A moved-from vector has no guaranteed content, hence the clear. The totals are not reset, so
  // they go on counting losses already taken.
  losses->recent = std::move(dev->fLosses);
  dev->fLosses.clear();
  losses->count = dev->fLossCount;
  losses->bytes = dev->fLostBytes;
  return MMSYSERR_NOERROR;
}

// Zero means either no devices or no usable backend; in the second case CurrentBackend leaves a
// detail text, which is why the old one is cleared first.
UINT NumDevs(bool input) {
  SetErrorDetail("");
  Backend* b = CurrentBackend();
  return b ? static_cast<UINT>(b->Devices(input).size()) : 0;
}

template <class Caps>
MMRESULT GetCaps(bool input, UINT id, Caps* caps) {
  SetErrorDetail("");
  if (!caps) return MMSYSERR_INVALPARAM;
  Backend* b = CurrentBackend();
  if (!b) return MMSYSERR_NODRIVER;
  auto devices = b->Devices(input);
  if (id == WAVE_MAPPER) {
    for (UINT i = 0; i < devices.size(); i++)
      if (devices[i].isDefault) id = i;
    // Without a marked default the first device is described; an empty list then fails the range
    // check below.
    if (id == WAVE_MAPPER) id = 0;
  }
  if (id >= devices.size()) return MMSYSERR_BADDEVICEID;
  caps->szPname = devices[id].name;
  // Decided at compile time: only WAVEINCAPS has the field.
  if constexpr (requires { caps->szHostName; }) caps->szHostName = devices[id].hostName;
  caps->wChannels = devices[id].channels;
  caps->fDefault = devices[id].isDefault;
  return MMSYSERR_NOERROR;
}

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char above 127 may be, hence the
  // cast.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// With devices "USB Mic" and "USB Mic 2", "usb mic" finds the first as a whole name, "mic 2" finds
// the second as a part, and "usb" is refused as naming both. The id is written only on success.
MMRESULT FindInput(const std::string& name, UINT* id) {
  SetErrorDetail("");
  if (!id) return MMSYSERR_INVALPARAM;
  Backend* b = CurrentBackend();
  if (!b) return MMSYSERR_NODRIVER;
  const auto devices = b->Devices(true);
  const std::string wanted = Lower(name);
  std::vector<UINT> whole, part;
  for (UINT i = 0; i < devices.size(); i++) {
    const std::string device = Lower(devices[i].name);
    // An empty host name is skipped, or an empty wanted name would match each device without one.
    if (device == wanted || (!devices[i].hostName.empty() && Lower(devices[i].hostName) == wanted))
      whole.push_back(i);
    else if (!wanted.empty() && device.find(wanted) != std::string::npos)
      part.push_back(i);
  }
  const std::vector<UINT>& found = whole.empty() ? part : whole;
  auto names = [&](const std::vector<UINT>& list) {
    std::string text;
    for (UINT i : list) text += (text.empty() ? "\"" : ", \"") + devices[i].name + "\"";
    return text.empty() ? std::string("none") : text;
  };
  // The numbers of all devices, so that the refusal can list what may be chosen.
  std::vector<UINT> all(devices.size());
  for (UINT i = 0; i < all.size(); i++) all[i] = i;
  if (found.empty()) {
    SetErrorDetail("no input device is named \"" + name + "\" (input devices: " + names(all) + ")");
    return MMSYSERR_BADDEVICEID;
  }
  if (found.size() > 1) {
    SetErrorDetail("\"" + name + "\" names " + std::to_string(found.size()) +
                   " input devices: " + names(found) + "; give more of the name");
    return MMSYSERR_INVALPARAM;
  }
  *id = found[0];
  return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace audio

using namespace audio;

MMRESULT waveInFindDevice(const std::string& name, UINT* puDeviceID) {
  return FindInput(name, puDeviceID);
}

UINT waveInGetNumDevs() { return NumDevs(true); }
MMRESULT waveInGetDevCaps(UINT uDeviceID, WAVEINCAPS* pwic) {
  return GetCaps(true, uDeviceID, pwic);
}
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const void* pwfx, uintptr_t dwCallback,
                    uintptr_t dwInstance, DWORD fdwOpen) {
  // One registry serves both directions with untyped handles; the typed ones exist only at this
  // interface.
  return Open(true, reinterpret_cast<void**>(phwi), uDeviceID, pwfx, dwCallback, dwInstance,
              fdwOpen);
}
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  return Prepare(hwi, true, pwh, cbwh);
}
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  return Unprepare(hwi, true, pwh, cbwh);
}
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
  return Queue(hwi, true, pwh, cbwh);
}
MMRESULT waveInStart(HWAVEIN hwi) { return SetRunning(hwi, true, true); }
MMRESULT waveInStop(HWAVEIN hwi) { return SetRunning(hwi, true, false); }
MMRESULT waveInReset(HWAVEIN hwi) { return Reset(hwi, true); }
MMRESULT waveInClose(HWAVEIN hwi) { return Close(hwi, true); }
MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt) {
  return GetPosition(hwi, true, pmmt, cbmmt);
}
MMRESULT waveInTakeLosses(HWAVEIN hwi, WAVEINLOSSES* pLosses) { return TakeLosses(hwi, pLosses); }

UINT waveOutGetNumDevs() { return NumDevs(false); }
MMRESULT waveOutGetDevCaps(UINT uDeviceID, WAVEOUTCAPS* pwoc) {
  return GetCaps(false, uDeviceID, pwoc);
}
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const void* pwfx, uintptr_t dwCallback,
                     uintptr_t dwInstance, DWORD fdwOpen) {
  return Open(false, reinterpret_cast<void**>(phwo), uDeviceID, pwfx, dwCallback, dwInstance,
              fdwOpen);
}
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Prepare(hwo, false, pwh, cbwh);
}
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Unprepare(hwo, false, pwh, cbwh);
}
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh) {
  return Queue(hwo, false, pwh, cbwh);
}
MMRESULT waveOutPause(HWAVEOUT hwo) { return SetRunning(hwo, false, false); }
// Output runs from its opening, so this is needed only after a pause.
MMRESULT waveOutRestart(HWAVEOUT hwo) { return SetRunning(hwo, false, true); }
MMRESULT waveOutReset(HWAVEOUT hwo) { return Reset(hwo, false); }
MMRESULT waveOutClose(HWAVEOUT hwo) { return Close(hwo, false); }
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt) {
  return GetPosition(hwo, false, pmmt, cbmmt);
}

std::string WaveErrorText(MMRESULT result) {
  switch (result) {
    case MMSYSERR_NOERROR:
      return "no error";
    case MMSYSERR_ERROR:
      return "unspecified device error";
    case MMSYSERR_BADDEVICEID:
      return "no device with this number";
    case MMSYSERR_ALLOCATED:
      return "the device is already in use";
    case MMSYSERR_INVALHANDLE:
      return "invalid device handle";
    case MMSYSERR_NODRIVER:
      return "no audio backend";
    case MMSYSERR_NOMEM:
      return "out of memory";
    case MMSYSERR_NOTSUPPORTED:
      return "not supported";
    case MMSYSERR_INVALFLAG:
      return "invalid flag";
    case MMSYSERR_INVALPARAM:
      return "invalid parameter";
    case WAVERR_BADFORMAT:
      return "the device cannot take this format";
    case WAVERR_STILLPLAYING:
      return "buffers are still queued";
    case WAVERR_UNPREPARED:
      return "the buffer is not prepared";
    default:
      return "device error " + std::to_string(result);
  }
}

// A device leaves the count as soon as Close removes it, before its worker has ended.
UINT WaveOpenDeviceCount() {
  std::lock_guard g(gRegistryMutex);
  return static_cast<UINT>(gDevices.size());
}

WaveStatistics WaveGetStatistics() {
  // The three values are read one after another while workers may be counting, so they need not
  // belong to the same instant.
  return {gInputBytesDropped.load(), gHostInputOverflows.load(), gHostOutputUnderflows.load()};
}

std::string WaveLastErrorDetail() { return audio::tDetail; }

}  // namespace fonora
