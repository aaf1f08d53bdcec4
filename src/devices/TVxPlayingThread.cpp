// SPDX-License-Identifier: MIT
// The playing thread: buffers read from the source, queued, refilled as they come back.
#include "devices/TVxPlayingThread.h"

#include <algorithm>
#include <cstring>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
}  // namespace

int32_t TVxPlayingThread::ReadSource(char* Buffer) {
  if (!fSource) return 0;
  const int32_t got = fSource->Read(Buffer, fBufferBytes);
  // A failing read (a damaged block the decoder refuses) is no end of the data.
  if (got < 0) {
    const int error = fSource->LastError();
    throw Exception(error ? "Stream read error: " + SysErrorMessage(error)
                          : std::string("Stream read error"));
  }
  return got;
}

TVxPlayingThread::TVxPlayingThread(uint32_t DeviceID, TStream* Source)
    : TVxDeviceThread("fonora-play", MM_WOM_OPEN, MM_WOM_CLOSE, MM_WOM_DONE),
      fSource(Source),
      fBufferCount(32),
      fBufferBytes(kBufferBytes),
      fDeviceID(DeviceID) {
  fFormat = TVxWaveFormat::CreateDefault();
  fFormat->SetFormatTag(WAVE_FORMAT_PCM);
  fFormat->SetChannels(2);
  fFormat->SetSamplesPerSec(44100);
  fFormat->SetBitsPerSample(16);
  Start();
}

bool TVxPlayingThread::BufferDone(WAVEHDR* H) {
  HWAVEOUT waveOut = fWaveOut.load();
  // The device is closed, or the header belongs to a Play that failed.
  if (!waveOut || H->dwUser != fStartNumber.load()) return true;
  if (!(H->dwFlags & WHDR_DONE)) return true;
  if (waveOutUnprepareHeader(waveOut, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("WaveOutUnprepareHeader() failed!", WaveLastErrorDetail());
  fMeter.Update(H->lpData, H->dwBufferLength);
  if (fEndOfData.load()) {
    if (fInFlight.load() <= 0) throw Exception("EXECUTE:No buffers left!!!");
    if (fInFlight.fetch_sub(1) == 1 && fOnPlayed) PostNotifyEvent(this, fOnPlayed, fEventOwner);
    return true;
  }
  // Refill. The buffer that meets the end of the data plays what was read and no silence
  // after it, as a first buffer meeting the end does: a playback ends with its sound, the same
  // whether the end comes among the first buffers (a short file, or one played from a
  // position) or in a refill.
  const int32_t got = ReadSource(H->lpData);
  if (got < fBufferBytes) {
    fEndOfData.store(true);
    H->dwBufferLength = static_cast<DWORD>(got);
  }
  H->dwFlags = 0;
  if (waveOutPrepareHeader(waveOut, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("WaveOutPrepareHeader() failed!", WaveLastErrorDetail());
  if (waveOutWrite(waveOut, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("WaveOutWrite() failed!", WaveLastErrorDetail());
  return true;
}

void TVxPlayingThread::AddPlayBuffer() {
  WAVEHDR* h = AddHeader(fBufferBytes);
  const int32_t got = ReadSource(h->lpData);
  h->dwBufferLength = static_cast<DWORD>(got);
  if (got != fBufferBytes) fEndOfData.store(true);
  if (waveOutPrepareHeader(fWaveOut.load(), h, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("WaveOutPrepareHeader() failed!", WaveLastErrorDetail());
  if (waveOutWrite(fWaveOut.load(), h, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("WaveOutWrite() failed!", WaveLastErrorDetail());
}

void TVxPlayingThread::Play() {
  if (fPlaying) return;
  fFormat->Validate();
  fQueueReady.Wait();
  fStartNumber.fetch_add(1);
  fMeter.SetFormat(fFormat->Channels(), fFormat->BitsPerSample(), fFormat->AvgBytesPerSec());
  // Buffers of whole frames (7998 bytes for 3- and 6-byte frames), so that each buffer, and
  // the meter reading it, starts at a frame.
  const int32_t frame = std::max<int32_t>(1, fFormat->BlockAlign());
  fBufferBytes = std::max(frame, fWantedBytes - fWantedBytes % frame);
  HWAVEOUT waveOut = nullptr;
  if (waveOutOpen(&waveOut, fDeviceID, fFormat->Data(), ThreadID(), 0, CALLBACK_THREAD) !=
      MMSYSERR_NOERROR)
    throw Exception("Play: WaveOutOpen() failed!", WaveLastErrorDetail());
  fWaveOut.store(waveOut);
  try {
    // Paused while the first buffers are queued and counted, so that none comes back before.
    if (waveOutPause(waveOut) != MMSYSERR_NOERROR)
      throw Exception("Play: WaveOutPause() failed!", WaveLastErrorDetail());
    fInFlight.store(0);
    for (int32_t i = 0; i < fBufferCount; i++) {
      if (fEndOfData.load()) break;
      AddPlayBuffer();
      fInFlight.fetch_add(1);
    }
    if (waveOutRestart(waveOut) != MMSYSERR_NOERROR)
      throw Exception("Play: WaveOutRestart() failed!", WaveLastErrorDetail());
  } catch (...) {
    ReleaseAfterFailedPlay();
    throw;
  }
  SetPriority(THREAD_PRIORITY_HIGHEST);
  fPlaying = true;
  fPaused = false;
}

void TVxPlayingThread::ReleaseAfterFailedPlay() {
  HWAVEOUT waveOut = fWaveOut.exchange(nullptr);
  waveOutReset(waveOut);
  for (auto& h : fHeaders)
    if (h->dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(waveOut, h.get(), kHeaderSize);
  waveOutClose(waveOut);
  RetireHeaders();
  fInFlight.store(0);
}

void TVxPlayingThread::SetBuffers(int32_t Count, int32_t Bytes) {
  if (fPlaying) return;
  fBufferCount = std::max(2, Count);
  fWantedBytes = std::max(1, Bytes);
}

void TVxPlayingThread::Pause() {
  if (!fPlaying || fPaused) return;
  fPaused = true;
  if (waveOutPause(fWaveOut.load()) != MMSYSERR_NOERROR)
    throw Exception("Pause: WaveOutPause() failed!", WaveLastErrorDetail());
}

void TVxPlayingThread::Resume() {
  if (!fPlaying) {
    Play();
    return;
  }
  if (!fPaused) return;
  fPaused = false;
  if (waveOutRestart(fWaveOut.load()) != MMSYSERR_NOERROR)
    throw Exception("Pause: WaveOutRestart() failed!", WaveLastErrorDetail());
}

TVxPlayingThread::~TVxPlayingThread() {
  // The first failure, with the device layer's reason as this thread knows it.
  std::string failure, detail;
  auto fail = [&](const char* Message) {
    if (!failure.empty()) return;
    failure = Message;
    detail = WaveLastErrorDetail();
  };
  // The post fails until the thread has made its queue, and for ever once a failure has ended
  // Execute.
  PostQuit();
  WaitFor();
  // The thread has ended before the device is reset, so the buffers the reset gives back are
  // not refilled.
  if (fPlaying) {
    fPlaying = false;
    HWAVEOUT waveOut = fWaveOut.load();
    if (waveOutReset(waveOut) != MMSYSERR_NOERROR) fail("WaveOutReset() failed!");
    for (auto& h : fHeaders) {
      if ((h->dwFlags & WHDR_PREPARED) && waveOut &&
          waveOutUnprepareHeader(waveOut, h.get(), kHeaderSize) != MMSYSERR_NOERROR)
        fail("StopPlaying: WaveOutUnprepareHeader() failed!");
    }
    fHeaders.clear();
    fBuffers.clear();
    if (waveOutClose(waveOut) != MMSYSERR_NOERROR) fail("WaveOutClose() failed!");
    fWaveOut.store(nullptr);
  }
  WithdrawDeviceEvents(this);
  if (!failure.empty()) ReportError(Exception(failure, detail));
}

}  // namespace fonora
