// SPDX-License-Identifier: MIT
// The recording thread: device buffers in, the destination written, the limit kept.
#include "devices/TVxRecordingThread.h"

#include <cerrno>

#include "platform/rtl/SysUtils.h"

namespace fonora {

namespace {
constexpr UINT kHeaderSize = sizeof(WAVEHDR);
}  // namespace

TVxRecordingThread::TVxRecordingThread(uint32_t DeviceID, TStream* Destination)
    : TVxDeviceThread("fonora-record", MM_WIM_OPEN, MM_WIM_CLOSE, MM_WIM_DATA),
      fDeviceID(DeviceID),
      fDestination(Destination),
      fBufferCount(8),
      fBufferTime(4) {
  fFormat = TVxWaveFormat::CreateDefault();
  fFormat->SetFormatTag(WAVE_FORMAT_PCM);
  fFormat->SetChannels(2);
  fFormat->SetSamplesPerSec(44100);
  fFormat->SetBitsPerSample(16);
  fBufferBytes =
      static_cast<int32_t>(int64_t(fFormat->AvgBytesPerSec()) * fBufferTime / fBufferCount);
  Start();
}

void TVxRecordingThread::SetBufferTime(int32_t Seconds) {
  if (fRecording) throw Exception("Stop recording before setting recording parameters !");
  if (Seconds < 1 || Seconds > 60)
    throw Exception("BufferTime range between 1 second and 60 seconds!");
  fBufferTime = Seconds;
}

void TVxRecordingThread::SetMaxRecordingTime(int32_t Milliseconds) {
  if (fRecording) throw Exception("Stop recording before setting recording parameters !");
  fMaxRecordingTime = Milliseconds;
}

bool TVxRecordingThread::BufferDone(WAVEHDR* H) {
  HWAVEIN waveIn = fWaveIn.load();
  // The device is closed, or the header belongs to a start that failed.
  if (!waveIn || H->dwUser != fStartNumber.load()) return true;
  if (!(H->dwFlags & WHDR_DONE)) return true;
  if (waveInUnprepareHeader(waveIn, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("Execute: WaveInUnprepareHeader() failed!", WaveLastErrorDetail());
  const int64_t n = H->dwBytesRecorded;
  const int64_t from = fDevicePos.load();
  fDevicePos.store(from + n);
  // The stretches of the buffer the take keeps: all of it, unless the recording was paused.
  for (const auto& [a, b] : KeptStretches(from, from + n)) {
    const char* data = H->lpData + (a - from);
    if (!(fWaiting.load() ? WaitForSound(data, b - a) : Take(data, b - a))) return false;
  }
  if (fStopping.load()) return true;
  H->dwFlags = 0;
  if (waveInPrepareHeader(waveIn, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("Execute: WaveInPrepareHeader() failed!", WaveLastErrorDetail());
  if (waveInAddBuffer(waveIn, H, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("Execute: WaveInAddBuffer() failed!", WaveLastErrorDetail());
  return true;
}

bool TVxRecordingThread::Take(const char* Data, int64_t N) {
  const int64_t recorded = fBytesRecorded.load();
  if (fMaxRecordingTime <= 0 || fLimit > recorded + N) {
    if (!Store(Data, N)) {
      ReportLosses(fBytesRecorded.load(), true);
      return LimitReached();
    }
    fBytesRecorded.store(recorded + N);
    ReportLosses(recorded + N, false);
    if (fNoticeAt > 0 && recorded < fNoticeAt && recorded + N >= fNoticeAt && fOnBytesReached)
      PostNotifyEvent(
          nullptr, [Handler = fOnBytesReached](TObject*) { Handler(nullptr); }, fEventOwner);
    return true;
  }
  // The limit falls in this stretch (or at its end): keep only the bytes up to it.
  const int64_t part = fLimit - recorded;
  if (part > 0 && !Store(Data, part)) {
    ReportLosses(fBytesRecorded.load(), true);
    return LimitReached();
  }
  fBytesRecorded.store(fLimit);
  ReportLosses(fLimit, true);
  return LimitReached();
}

bool TVxRecordingThread::WaitForSound(const char* Data, int64_t N) {
  fWaitMeter.Update(Data, static_cast<uint32_t>(N));
  fHeld.insert(fHeld.end(), Data, Data + N);
  fGated += N;
  const int64_t frame = std::max<int64_t>(1, fFormat->BlockAlign());
  const int64_t whole = fGated - fGated % frame;
  const TVxLoudFrames loud =
      FindLoudFrames(fHeld.data() + (fScanned - fHeldFrom), (whole - fScanned) / frame,
                     fFormat->Channels(), fFormat->BitsPerSample(), fStartThreshold);
  if (loud.first < 0) {
    // Quiet so far: only the pre-roll before what is still to be looked at is kept.
    fScanned = whole;
    const int64_t keepFrom = std::max(fHeldFrom, fScanned - fPreRollBytes);
    fHeld.erase(fHeld.begin(), fHeld.begin() + ptrdiff_t(keepFrom - fHeldFrom));
    fHeldFrom = keepFrom;
    return true;
  }
  // The take starts the pre-roll before the first loud frame; what passed the gate before it
  // is not in the take, so losses there are not reported and later ones move up.
  const int64_t start = std::max(fHeldFrom, fScanned + loud.first * frame - fPreRollBytes);
  {
    std::lock_guard g(fGateMutex);
    fTakeStartDevice = start + fDroppedBefore;
    fDroppedBefore += start;
  }
  const std::vector<char> held = std::move(fHeld);
  fHeld.clear();
  fWaiting.store(false);
  return Take(held.data() + (start - fHeldFrom), fGated - start);
}

void TVxRecordingThread::SetStartOnSound(bool On, double ThresholdDbfs, int32_t PreRollMS) {
  if (fRecording) throw Exception("Stop recording before setting recording parameters !");
  fStartOnSound = On;
  fStartThreshold = LevelMagnitude(ThresholdDbfs);
  fPreRollMS = std::max(PreRollMS, 0);
}

std::vector<std::pair<int64_t, int64_t>> TVxRecordingThread::KeptStretches(int64_t From,
                                                                           int64_t To) {
  std::vector<std::pair<int64_t, int64_t>> kept;
  std::lock_guard g(fGateMutex);
  int64_t at = From;
  while (at < To) {
    const bool flips = !fGateFlips.empty() && fGateFlips.front() < To;
    const int64_t until = flips ? std::max(at, fGateFlips.front()) : To;
    if (fGateKeeping && until > at) kept.push_back({at, until});
    at = until;
    if (!flips) break;
    fGateFlips.erase(fGateFlips.begin());
    fGateKeeping = !fGateKeeping;
  }
  // Bytes left out shift where later losses fall in the take.
  int64_t keptBytes = 0;
  for (const auto& [a, b] : kept) keptBytes += b - a;
  fDroppedBefore += (To - From) - keptBytes;
  return kept;
}

void TVxRecordingThread::SetPaused(bool Paused) {
  if (!fRecording) return;
  std::lock_guard g(fGateMutex);
  if (Paused == fPaused) return;
  // Where the device stands now, in 64 bits (its own position counts in 32): at or past what
  // the thread has taken, by less than 4 GiB.
  MMTIME t;
  int64_t at = fDevicePos.load();
  if (waveInGetPosition(fWaveIn.load(), &t, sizeof t) == MMSYSERR_NOERROR)
    at += int64_t(uint32_t(t.cb - uint32_t(at)));
  // A pause and a resume fall between frames.
  const int64_t frame = std::max<int64_t>(1, fFormat->BlockAlign());
  at -= at % frame;
  if (!fGateFlips.empty()) at = std::max(at, fGateFlips.back());
  fGateFlips.push_back(at);
  fPaused = Paused;
}

bool TVxRecordingThread::Paused() const {
  std::lock_guard g(fGateMutex);
  return fPaused;
}

bool TVxRecordingThread::Store(const char* Data, int64_t Count) {
  fMeter.Update(Data, static_cast<uint32_t>(Count));
  if (!fDestination || Count == 0) return true;
  const int32_t written = fDestination->Write(Data, static_cast<int32_t>(Count));
  if (written == Count) return true;
  const int error = fDestination->LastError();
  // The destination holds as much as it ever can: the recording ends as at its time limit.
  if (error == EFBIG) {
    fSizeLimitReached.store(true);
    if (written > 0) fBytesRecorded.fetch_add(written);
    return false;
  }
  throw Exception(error ? "Stream write error: " + SysErrorMessage(error)
                        : std::string("Stream write error"));
}

void TVxRecordingThread::ReportLosses(int64_t Reached, bool AtEnd) {
  WAVEINLOSSES taken;
  if (waveInTakeLosses(fWaveIn.load(), &taken) == MMSYSERR_NOERROR) {
    // The device counts every byte; the take lacks those left out while paused.
    int64_t dropped = 0, takeStart = 0;
    {
      std::lock_guard g(fGateMutex);
      dropped = fDroppedBefore;
      takeStart = fTakeStartDevice;
    }
    for (WAVELOSS l : taken.recent) {
      // Lost while the take waited for sound: not in the take.
      if (l.position < uint64_t(takeStart)) continue;
      l.position -= std::min<uint64_t>(l.position, uint64_t(dropped));
      fLossesAhead.push_back(l);
    }
  }
  size_t due = 0;
  for (; due < fLossesAhead.size(); due++) {
    const auto at = static_cast<int64_t>(fLossesAhead[due].position);
    if (at > Reached || (AtEnd && at == Reached)) break;
    const TVxSoundLoss loss{at, static_cast<int64_t>(fLossesAhead[due].bytes)};
    fLossCount.fetch_add(1);
    fLostBytes.fetch_add(loss.Bytes);
    if (fOnSoundLost)
      PostNotifyEvent(
          nullptr, [Handler = fOnSoundLost, loss](TObject*) { Handler(loss); }, fEventOwner);
  }
  fLossesAhead.erase(fLossesAhead.begin(), fLossesAhead.begin() + ptrdiff_t(due));
}

bool TVxRecordingThread::LimitReached() {
  Terminate();
  if (fOnLimitReached) PostNotifyEvent(this, fOnLimitReached, fEventOwner);
  return false;
}

void TVxRecordingThread::AddRecBuffer() {
  WAVEHDR* h = AddHeader(fBufferBytes);
  h->dwBufferLength = static_cast<DWORD>(fBufferBytes);
  if (waveInPrepareHeader(fWaveIn.load(), h, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("AddRecBuffer: WaveInPrepareHeader() failed!", WaveLastErrorDetail());
  if (waveInAddBuffer(fWaveIn.load(), h, kHeaderSize) != MMSYSERR_NOERROR)
    throw Exception("AddRecBuffer: WaveInAddBuffer() failed!", WaveLastErrorDetail());
}

void TVxRecordingThread::StartRecording() {
  if (fRecording) return;
  fQueueReady.Wait();
  fStartNumber.fetch_add(1);
  HWAVEIN waveIn = nullptr;
  if (waveInOpen(&waveIn, fDeviceID, fFormat->Data(), ThreadID(), 0, CALLBACK_THREAD) !=
      MMSYSERR_NOERROR)
    throw Exception("StartRecording: WaveInOpen() failed!", WaveLastErrorDetail());
  fWaveIn.store(waveIn);
  try {
    // A 64-bit intermediate: a wide format times 60 seconds passes 32 bits.
    fBufferBytes =
        static_cast<int32_t>(int64_t(fFormat->AvgBytesPerSec()) * fBufferTime / fBufferCount);
    // The byte rate per millisecond is truncated before the multiplication (176 bytes per
    // millisecond for 44100 Hz 16-bit stereo); the product is kept in 64 bits.
    fLimit =
        fMaxRecordingTime > 0 ? int64_t(fFormat->AvgBytesPerSec() / 1000) * fMaxRecordingTime : 0;
    // Whole frames only: a recording never ends inside a frame (529 bytes per millisecond of
    // 88200 Hz 24-bit stereo would otherwise split one).
    if (fFormat->BlockAlign() > 0) fLimit -= fLimit % fFormat->BlockAlign();
    fMeter.SetFormat(fFormat->Channels(), fFormat->BitsPerSample(), fFormat->AvgBytesPerSec());
    fWaitMeter.SetFormat(fFormat->Channels(), fFormat->BitsPerSample(), fFormat->AvgBytesPerSec());
    // The pre-roll in whole frames.
    fPreRollBytes = int64_t(fPreRollMS) * fFormat->SamplesPerSec() / 1000 * fFormat->BlockAlign();
    fHeld.clear();
    fHeldFrom = fGated = fScanned = fTakeStartDevice = 0;
    fWaiting.store(fStartOnSound);
    fHeaders.reserve(fBufferCount);
    for (int32_t i = 0; i < fBufferCount; i++) AddRecBuffer();
    SetPriority(THREAD_PRIORITY_HIGHEST);
    if (waveInStart(waveIn) != MMSYSERR_NOERROR)
      throw Exception("StartRecording: WaveInStart() failed!", WaveLastErrorDetail());
  } catch (...) {
    ReleaseAfterFailedStart();
    throw;
  }
  fRecording = true;
}

void TVxRecordingThread::ReleaseAfterFailedStart() {
  HWAVEIN waveIn = fWaveIn.exchange(nullptr);
  waveInReset(waveIn);
  for (auto& h : fHeaders)
    if (h->dwFlags & WHDR_PREPARED) waveInUnprepareHeader(waveIn, h.get(), kHeaderSize);
  waveInClose(waveIn);
  RetireHeaders();
}

TVxRecordingThread::~TVxRecordingThread() {
  // The first failure, with the device layer's reason as this thread knows it.
  std::string failure, detail;
  auto fail = [&](const char* Message) {
    if (!failure.empty()) return;
    failure = Message;
    detail = WaveLastErrorDetail();
  };
  HWAVEIN waveIn = fWaveIn.load();
  if (fRecording) {
    // The stop returns the partly filled buffer and the reset the others; their messages are
    // queued ahead of the quit message, so the thread still writes the last recorded bytes.
    if (waveInStop(waveIn) != MMSYSERR_NOERROR) fail("Destroy: WaveInStop() failed!");
    fStopping.store(true);
    if (waveInReset(waveIn) != MMSYSERR_NOERROR) fail("Destroy: WaveInReset() failed!");
  }
  // The post fails until the thread has made its queue, and for ever once Execute has ended
  // (the limit was reached, or a failure ended it).
  if (!Terminated()) {
    PostQuit();
  }
  // Always waited for, also after the limit ended Execute: the thread may still be delivering
  // the limit event while these fields are about to go.
  WaitFor();
  if (fRecording) {
    fRecording = false;
    if (fOnStopped) {
      try {
        fOnStopped(this);
      } catch (...) {
        HandleException(std::current_exception());
      }
    }
    // A buffer the thread queued again just before the stop flag was set is still queued.
    waveInReset(waveIn);
    for (auto& h : fHeaders) {
      if ((h->dwFlags & WHDR_PREPARED) && waveIn &&
          waveInUnprepareHeader(waveIn, h.get(), kHeaderSize) != MMSYSERR_NOERROR)
        fail("Destroy: WaveInUnprepareHeader() failed!");
    }
    fHeaders.clear();
    fBuffers.clear();
    if (waveInClose(waveIn) != MMSYSERR_NOERROR) fail("Destroy: WaveInClose() failed!");
    fWaveIn.store(nullptr);
  }
  WithdrawDeviceEvents(this);
  if (!failure.empty()) ReportError(Exception(failure, detail));
}

}  // namespace fonora
