// SPDX-License-Identifier: MIT
// The wave-device service: wave-input and wave-output devices with queued buffers whose
// completion is reported as thread messages (or through a callback function).
//
// Backends, chosen by the environment variable FONORA_AUDIO on every call:
//   portaudio (default)  the machine's real devices through PortAudio's default host API;
//   virtual              one input device fed by FONORA_VIRTUAL_INPUT (tone:HZ, silence,
//                        file:PATH.wav) and one output device writing to FONORA_VIRTUAL_OUTPUT
//                        (null, file:PATH.wav); FONORA_VIRTUAL_PACE = realtime (default) paces
//                        buffers by the clock, fast hands them back as soon as they are queued.
//                        FONORA_VIRTUAL_DROP = MS@AT[,MS@AT...] makes the input lose MS
//                        milliseconds of sound AT milliseconds into each start, as a device
//                        that overflowed (for tests of what a loss reports).
//
// Every call answers MMSYSERR_NOERROR (0) on success and a distinct code from mmreg.h
// otherwise. When a call fails for a reason worth telling a person (a missing file, an unknown
// backend, a refused format), WaveLastErrorDetail() on the same thread says what happened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/mmreg.h"

namespace fonora {

// Input and output handles are distinct pointer types to incomplete structs: a handle of one
// kind is not accepted where the other is expected, and nothing dereferences either.
struct WaveInHandleTag;
struct WaveOutHandleTag;
using HWAVEIN = WaveInHandleTag*;
using HWAVEOUT = WaveOutHandleTag*;

// A buffer handed to a device. The caller owns the header and the data; while the header is
// queued (WHDR_INQUEUE) the device writes into or reads from lpData.
struct WAVEHDR {
  char* lpData = nullptr;
  DWORD dwBufferLength = 0;
  DWORD dwBytesRecorded = 0;
  uintptr_t dwUser = 0;
  DWORD dwFlags = 0;
  DWORD dwLoops = 0;
  WAVEHDR* lpNext = nullptr;
  uintptr_t reserved = 0;
};

constexpr DWORD WHDR_DONE = 0x01;
constexpr DWORD WHDR_PREPARED = 0x02;
constexpr DWORD WHDR_INQUEUE = 0x10;

// Open flags: how notifications are delivered, and the format query.
constexpr DWORD CALLBACK_TYPEMASK = 0x00070000;
constexpr DWORD CALLBACK_NULL = 0x00000000;
constexpr DWORD CALLBACK_THREAD = 0x00020000;    // dwCallback is a thread identifier
constexpr DWORD CALLBACK_FUNCTION = 0x00030000;  // dwCallback is a WAVECALLBACK
constexpr DWORD WAVE_FORMAT_QUERY = 0x0001;      // only ask whether the format can be opened

// The default device of each direction.
constexpr UINT WAVE_MAPPER = 0xFFFFFFFFu;

// Notification messages. For CALLBACK_THREAD the first parameter carries the device handle and
// the second the returned WAVEHDR* (0 for open and close).
constexpr UINT MM_WOM_OPEN = 0x3BB;
constexpr UINT MM_WOM_CLOSE = 0x3BC;
constexpr UINT MM_WOM_DONE = 0x3BD;
constexpr UINT MM_WIM_OPEN = 0x3BE;
constexpr UINT MM_WIM_CLOSE = 0x3BF;
constexpr UINT MM_WIM_DATA = 0x3C0;

// Called on a device's own thread for CALLBACK_FUNCTION; hw is the HWAVEIN or HWAVEOUT. It must
// not call the wave functions of the same device.
using WAVECALLBACK = void (*)(void* hw, UINT uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                              uintptr_t dwParam2);

// A device position. Only byte positions are kept; other requests are answered in bytes.
constexpr UINT TIME_MS = 0x0001;
constexpr UINT TIME_SAMPLES = 0x0002;
constexpr UINT TIME_BYTES = 0x0004;
struct MMTIME {
  UINT wType = TIME_BYTES;
  DWORD cb = 0;
};

struct WAVEINCAPS {
  // The name a person recognises (see waveInFindDevice).
  std::string szPname;
  // The host's short name for the device ("pulse"), or "" when that is szPname itself.
  std::string szHostName;
  WORD wChannels = 0;  // most channels the device takes
  bool fDefault = false;
};
struct WAVEOUTCAPS {
  std::string szPname;
  WORD wChannels = 0;
  bool fDefault = false;
};

FONORA_API UINT waveInGetNumDevs();
FONORA_API MMRESULT waveInGetDevCaps(UINT uDeviceID, WAVEINCAPS* pwic);
// uDeviceID is a device number or WAVE_MAPPER (-1) for the default device; pwfx a wave format
// record (see mmreg.h). Only PCM can be opened.
// The input device a person names: Name is the whole name (szPname) or the host's short name
// (szHostName) of one device, or a part of the name of only one; letter case does not matter. A
// whole name wins over parts. MMSYSERR_BADDEVICEID when no device matches, MMSYSERR_INVALPARAM
// when several do (WaveLastErrorDetail says which).
FONORA_API MMRESULT waveInFindDevice(const std::string& name, UINT* puDeviceID);
MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const void* pwfx, uintptr_t dwCallback,
                    uintptr_t dwInstance, DWORD fdwOpen);
MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveInStart(HWAVEIN hwi);
// Input stops; a partly filled buffer comes back done with its dwBytesRecorded, empty queued
// buffers stay queued.
MMRESULT waveInStop(HWAVEIN hwi);
// Input stops and every queued buffer comes back done; the position returns to 0.
MMRESULT waveInReset(HWAVEIN hwi);
// Fails with WAVERR_STILLPLAYING while buffers are queued.
MMRESULT waveInClose(HWAVEIN hwi);
MMRESULT waveInGetPosition(HWAVEIN hwi, MMTIME* pmmt, UINT cbmmt);

// Sound an input device lost since its start: `bytes` (whole frames; 0 when the host reported
// an overflow without saying how much) that never reached a buffer, lost after `position` bytes
// had been placed into buffers, so the gap lies there in what the buffers hold. Losses at the
// same position are one.
struct WAVELOSS {
  uint64_t position = 0;
  uint64_t bytes = 0;
};
// An input device's losses: those not taken yet, oldest first, and its totals since it was
// opened.
struct WAVEINLOSSES {
  std::vector<WAVELOSS> recent;
  uint64_t count = 0;
  uint64_t bytes = 0;
};
// Hands over the device's losses not taken yet (pLosses->recent becomes them; the device forgets
// them) and its totals. From any thread.
MMRESULT waveInTakeLosses(HWAVEIN hwi, WAVEINLOSSES* pLosses);

FONORA_API UINT waveOutGetNumDevs();
FONORA_API MMRESULT waveOutGetDevCaps(UINT uDeviceID, WAVEOUTCAPS* pwoc);
MMRESULT waveOutOpen(HWAVEOUT* phwo, UINT uDeviceID, const void* pwfx, uintptr_t dwCallback,
                     uintptr_t dwInstance, DWORD fdwOpen);
MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, UINT cbwh);
// Output holds: queued buffers stay queued and none completes until waveOutRestart.
MMRESULT waveOutPause(HWAVEOUT hwo);
MMRESULT waveOutRestart(HWAVEOUT hwo);
// Output stops and every queued buffer comes back done; the position returns to 0.
MMRESULT waveOutReset(HWAVEOUT hwo);
MMRESULT waveOutClose(HWAVEOUT hwo);
MMRESULT waveOutGetPosition(HWAVEOUT hwo, MMTIME* pmmt, UINT cbmmt);

// A short text for a result code of these calls.
std::string WaveErrorText(MMRESULT result);
// The devices of either direction open in this process (to find devices left open).
UINT WaveOpenDeviceCount();
// Losses counted since the program started, over all devices: input bytes that found no queued
// buffer, and the times the host reported an input overflow or an output underflow.
struct WaveStatistics {
  uint64_t inputBytesDropped = 0;
  uint64_t hostInputOverflows = 0;
  uint64_t hostOutputUnderflows = 0;
};
WaveStatistics WaveGetStatistics();
// What the last failing call on this thread found wrong beyond its code (empty when nothing).
FONORA_API std::string WaveLastErrorDetail();

}  // namespace fonora
