// SPDX-License-Identifier: MIT
// RecordingSession: target, write chain, frame-exact cut and recording thread of one recording,
// made in this order and released in the reverse one. The thread's deliveries hold a token the
// destructor clears, so that a late one finds the session gone; a failure then goes to the
// application's exception handling rather than being dropped. A kept take's guard is made once
// the chain has written the file's header, so that its sidecar never describes a take whose
// format is still unknown.
#include "session/RecordingSession.h"

#include <algorithm>
#include <cerrno>
#include <climits>

#include "devices/TVxRecordingThread.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeGuard.h"
#include "recovery/TakeJournal.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {
std::atomic<uint64_t> gRecordingSerial{0};
}  // namespace

// Passes the recording on up to exactly Limit bytes (whole frames) and drops the rest, so that
// a cut in frames stores exactly those frames although the thread's own limit works in
// truncated bytes per millisecond. Written on the recording thread; Reached is read by the
// main thread.
class RecordingSession::ExactCut : public TStream {
 public:
  ExactCut(TStream* Inner, int64_t Limit) : fInner(Inner), fLimit(Limit) {}
  int32_t Read(void*, int32_t) override { return -1; }
  int32_t Write(const void* Buffer, int32_t Count) override {
    const int64_t room = fLimit - fPassed;
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(Count, room));
    if (n > 0) {
      const int32_t w = fInner->Write(Buffer, n);
      if (w != n) {
        SetLastError(fInner->LastError());
        return w;
      }
      fPassed += n;
    }
    if (fPassed >= fLimit) Reached = true;
    return Count;
  }
  int32_t Seek(int32_t, uint16_t) override { return -1; }
  std::atomic<bool> Reached{false};

 private:
  TStream* fInner;
  int64_t fLimit;
  int64_t fPassed = 0;
};

std::string KeepingStoppedText(int64_t KeptMs, const std::string& Reason) {
  std::string what = "No longer kept against a crash";
  if (KeptMs == 0) what = "Not kept against a crash";
  if (KeptMs > 0) what += " after " + TakePositionText(KeptMs);
  return what + " (" + Reason + "); the recording goes on";
}

RecordingSession::RecordingSession(RecordingSettings Settings)
    : fEvents(std::move(Settings.events)),
      fOnSoundLost(std::move(Settings.soundLost)),
      fLimitInputs(std::move(Settings.limits)),
      fOnLimitNear(std::move(Settings.limitNear)),
      fOnKeepingStopped(std::move(Settings.keepingStopped)),
      fDevice(Settings.device),
      fDeviceBufferSeconds(Settings.deviceBufferSeconds),
      fLimitMS(Settings.limitMS),
      fStartOnSoundDb(Settings.startOnSoundDb),
      fPreRollMS(Settings.preRollMS),
      fSerial(++gRecordingSerial),
      fAlive(std::make_shared<RecordingSession*>(this)) {
  fInput = TVxWaveFormat::CreateDefault();
  fInput->Assign(Settings.input);
  JournaledMemoryStream* journaled = nullptr;
  const bool intoFile = Settings.file != nullptr;
  if (Settings.file) {
    fFile = std::move(Settings.file);
    fTarget = std::make_unique<TVxTStream>(fFile.get());
  } else if (Settings.keep) {
    // In memory as ever; the journal is attached once it exists.
    auto memory = std::make_unique<JournaledMemoryStream>();
    journaled = memory.get();
    fFile = std::move(memory);
    fTarget = std::make_unique<TVxTStream>(fFile.get());
  } else {
    fTarget = std::make_unique<TVxMemoryStream>();
  }

  TVxWaveStreamFactory own;
  TVxWaveStreamFactory& factory = Settings.factory ? *Settings.factory : own;
  factory.Reset();
  factory.SetTargetFormat(Settings.stored);
  factory.SetRealtime(Settings.realtime);
  // A buffer time of no milliseconds or less still gets the one second the device buffers
  // get (bufferMS / 1000 + 1).
  factory.SetBufferSizeMS(Settings.bufferMS > 0 ? Settings.bufferMS : 1000);
  factory.SetMultithreaded(Settings.threadStage);
  if (intoFile && Settings.longFileBytes > 0) {
    factory.SetLongFileBytes(Settings.longFileBytes);
    fLimitInputs.longFile = true;
  }
  std::unique_ptr<TVxWaveStreamFormat> input = TVxWaveStreamFormat::CreateFrom(fInput.get());
  RVxChain chain = factory.CreateWriteChain(fTarget.get(), input.get());
  if (!chain.Stream) return;
  fChain = std::move(chain.Stream);
  fStoredFormat = TVxWaveFormat::CreateDefault();
  if (chain.Stored.Format) fStoredFormat->Assign(chain.Stored.Format->WaveFormat());
  if (Settings.exactFrames > 0) {
    fExactBytes = Settings.exactFrames * fInput->BlockAlign();
    fExact = std::make_unique<ExactCut>(fChain->AsTStream(), fExactBytes);
  }
  if (Settings.keep && (journaled || !Settings.keepPath.empty()))
    Keep(std::move(*Settings.keep), Settings.keepPath, Settings.keepFolder, journaled);
}

// Keeping the take is a safety net, never a condition of recording: when its sidecar or
// journal cannot be made, the recording goes on as before and KeepProblem says why.
void RecordingSession::Keep(TakeRecord Record, const std::string& Path, const std::string& Folder,
                            JournaledMemoryStream* Journaled) {
  try {
    // The format record exactly as the file's "fmt " chunk holds it.
    TMemoryStream bytes;
    std::unique_ptr<TVxWaveFormat> format = TVxWaveFormat::CreateDefault();
    format->Assign(fStoredFormat.get());
    if (!format->SaveToStream(&bytes)) throw Exception("the stored format cannot be described");
    Record.format = bytes.Bytes();
    // The guard meets its failures on a writing thread or the sync thread, which only post.
    // Bytes of the file become milliseconds of the take at the stored rate.
    auto stopped = [weak = std::weak_ptr<RecordingSession*>(fAlive),
                    key = static_cast<const void*>(this),
                    rate = int64_t(fStoredFormat->AvgBytesPerSec())](const std::string& Reason,
                                                                     int64_t KeptBytes) {
      const int64_t ms = KeptBytes < 0 || rate <= 0 ? -1 : KeptBytes * 1000 / rate;
      PostKeepingStopped(weak, key, Reason, ms);
    };
    if (Journaled) {
      fTake = TakeGuard::ForJournal(Folder, std::move(Record), stopped);
      Journaled->Attach(fTake->Journal());
    } else {
      fTake = TakeGuard::ForFile(Path, std::move(Record), stopped);
    }
  } catch (const std::exception& e) {
    fTake.reset();
    fKeepProblem = e.what();
  }
}

std::string RecordingSession::KeepProblem() const {
  if (!fKeepProblem.empty() || !fTake) return fKeepProblem;
  return fTake->Problem();
}

// Posted from any thread under the session's key (Key), so that the destructor withdraws what
// is still queued; the delivery checks the token (Alive) in the main thread as every other
// report does. The guard may outlive the session (ReleaseTake): nothing of the session itself
// is read on the way.
void RecordingSession::PostKeepingStopped(const std::weak_ptr<RecordingSession*>& Alive,
                                          const void* Key, const std::string& Reason,
                                          int64_t KeptMs) {
  PostNotifyEvent(
      nullptr,
      [Alive, Reason, KeptMs](TObject*) {
        auto p = Alive.lock();
        if (!p || !*p) return;
        const std::function<void(const std::string&, int64_t)> handler = (*p)->fOnKeepingStopped;
        if (handler) handler(Reason, KeptMs);
      },
      Key);
}

std::unique_ptr<TakeGuard> RecordingSession::ReleaseTake() { return std::move(fTake); }

RecordingSession::~RecordingSession() {
  // Nothing reaches the session from here on.
  *fAlive = nullptr;
  WithdrawNotifyEvents(this);
  try {
    Stop();
  } catch (...) {
    // The thread reports its own failures.
  }
  fExact.reset();
  fChain.reset();
  fTarget.reset();
  fFile.reset();
}

void RecordingSession::Start() {
  if (fThread || !fChain) return;
  TStream* destination = fExact ? static_cast<TStream*>(fExact.get()) : fChain->AsTStream();
  auto thread = std::make_unique<TVxRecordingThread>(static_cast<uint32_t>(fDevice), destination);
  thread->Format()->Assign(fInput.get());
  if (fDeviceBufferSeconds) thread->SetBufferTime(*fDeviceBufferSeconds);
  if (fStartOnSoundDb) thread->SetStartOnSound(true, *fStartOnSoundDb, fPreRollMS);
  std::weak_ptr<RecordingSession*> weak = fAlive;
  thread->SetOnLimitReached([weak](TObject*) {
    auto p = weak.lock();
    if (p && *p) (*p)->LimitReached();
  });
  thread->SetOnSoundLost([weak](const TVxSoundLoss& Loss) {
    auto p = weak.lock();
    if (p && *p) (*p)->SoundLost(Loss);
  });
  thread->SetOnError([weak](const Exception& Failure) {
    auto p = weak.lock();
    if (p && *p)
      (*p)->fEvents.ReportFailure(Failure);
    else
      throw Failure;
  });
  int64_t limit = fLimitMS > 0 ? fLimitMS : 0;
  const int64_t perMs = fInput->AvgBytesPerSec() / 1000;
  if (fExactBytes > 0 && perMs > 0) {
    // The thread's own limit just past the exact cut, so that the device stops right after it.
    const int64_t past = (fExactBytes + perMs - 1) / perMs + 1;
    if (limit == 0 || past < limit) limit = past;
  }
  // The take's limits from the stored byte rate; a value limit (the database's, or the
  // server's while it keeps the take) ends the take at it.
  fLimits = TakeLimitsFor(fStoredFormat->AvgBytesPerSec(), fLimitInputs);
  for (const TakeLimit& l : fLimits)
    if ((l.kind == TakeLimit::kValue || l.kind == TakeLimit::kServer) && l.ms > 0 &&
        (limit == 0 || l.ms < limit)) {
      limit = l.ms;
      fValueLimitCut = true;
    }
  // The warning before the soonest limit that falls inside the take.
  const int64_t takeMs = limit > 0 ? limit : INT64_MAX;
  const int64_t inputRate = fInput->AvgBytesPerSec();
  if (!fLimits.empty() && fLimits[0].ms <= takeMs && inputRate > 0 && fOnLimitNear) {
    const TakeLimit soonest = fLimits[0];
    const int64_t warnMs = LimitWarningMs(soonest.ms);
    std::weak_ptr<RecordingSession*> w = fAlive;
    auto warn = [w, soonest, warnMs](TObject*) {
      auto p = w.lock();
      if (!p || !*p) return;
      const std::function<void(const TakeLimit&, int64_t)> handler = (*p)->fOnLimitNear;
      if (handler) handler(soonest, soonest.ms - warnMs);
    };
    if (warnMs == 0)
      PostNotifyEvent(nullptr, warn, this);
    else
      thread->SetOnBytesReached(std::max<int64_t>(1, warnMs * inputRate / 1000), warn);
  }
  thread->SetMaxRecordingTime(static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX)));
  fThread = std::move(thread);
  try {
    fThread->StartRecording();
  } catch (...) {
    fThread.reset();
    throw;
  }
  // A take that could not be kept from the beginning is said as the recording starts.
  if (!fKeepProblem.empty()) PostKeepingStopped(fAlive, this, fKeepProblem, 0);
}

void RecordingSession::Stop() {
  if (!fThread) return;
  fSizeLimitReached = fThread->SizeLimitReached();
  fBytesRecorded = fThread->BytesRecorded();
  // The device stops and the buffers it still holds are written into the chain.
  std::unique_ptr<TVxRecordingThread> thread = std::move(fThread);
  thread.reset();
}

bool RecordingSession::Finish() {
  Stop();
  if (fFinished) return fFinishOk;
  fFinished = true;
  if (!fChain) return fFinishOk;
  // Finishing drains the thread stage, flushes the encoders and completes the file.
  try {
    fFinishOk = fChain->Finish();
    // A write-behind stage passes the WAVE writer's refusal at its largest size on as a
    // failure; the writer has completed the file up to there all the same, so the take ended
    // at that limit.
    if (!fFinishOk && fChain->LastError() == EFBIG &&
        fTarget->Stream()->Size() >= INT32_MAX - (int64_t(1) << 20)) {
      fSizeLimitReached = true;
      fFinishOk = true;
    }
    if (!fFinishOk) {
      const int error = fChain->LastError();
      fFinishFailure = error ? "Stream write error: " + SysErrorMessage(error)
                             : std::string("Stream write error");
    }
  } catch (const Exception& e) {
    fFinishOk = false;
    fFinishFailure = e.Message().empty() ? std::string("Stream write error") : e.Message();
  }
  fExact.reset();
  fChain.reset();
  return fFinishOk;
}

void RecordingSession::Pause() {
  if (fThread) fThread->SetPaused(true);
}

void RecordingSession::Resume() {
  if (fThread) fThread->SetPaused(false);
}

bool RecordingSession::Paused() const { return fThread && fThread->Paused(); }

bool RecordingSession::WaitingForSound() const { return fThread && fThread->WaitingForSound(); }

int64_t RecordingSession::BytesRecorded() const {
  return fThread ? fThread->BytesRecorded() : fBytesRecorded;
}

int64_t RecordingSession::PositionMS() const { return fThread ? fThread->PositionMS() : -1; }

float RecordingSession::PeakLevel(int Channel) const {
  // Nothing is taken while paused: the meter falls to zero.
  return fThread && !fThread->Paused() ? fThread->PeakLevel(Channel) : 0;
}

int RecordingSession::Channels() const { return fThread ? fThread->Format()->Channels() : 0; }

bool RecordingSession::SizeLimitReached() const {
  return fThread ? fThread->SizeLimitReached() : fSizeLimitReached;
}

bool RecordingSession::ExactLimitReached() const { return fExact && fExact->Reached.load(); }

void RecordingSession::SoundLost(const TVxSoundLoss& Loss) {
  // Past a frame-exact cut the sound is not in the take.
  if (fExactBytes > 0 && Loss.AtByte >= fExactBytes) return;
  const int64_t rate = fInput->AvgBytesPerSec();
  if (rate <= 0) return;
  SoundLoss loss;
  loss.atMs = Loss.AtByte * 1000 / rate;
  // Never "0 ms" for sound that was lost.
  loss.lengthMs = Loss.Bytes > 0 ? (Loss.Bytes * 1000 + rate - 1) / rate : -1;
  fLossCount++;
  fLostMs += std::max<int64_t>(loss.lengthMs, 0);
  const std::function<void(const SoundLoss&)> handler = fOnSoundLost;
  if (handler) handler(loss);
}

const TakeLimit* RecordingSession::StoppedAtLimit() const {
  const bool wave = SizeLimitReached();
  if (!wave && !(fLimitReached && fValueLimitCut && !ExactLimitReached())) return nullptr;
  // Soonest first: the first value limit is the one that cut.
  for (const TakeLimit& l : fLimits)
    if (wave ? l.kind == TakeLimit::kWaveFile
             : l.kind == TakeLimit::kValue || l.kind == TakeLimit::kServer)
      return &l;
  return nullptr;
}

void RecordingSession::LimitReached() {
  if (!fThread) return;
  fLimitReached = true;
  fEvents.ReportEnded();
}

}  // namespace fonora
