// SPDX-License-Identifier: MIT
// PlaybackSession: source, adapter, read chain and playing thread of one playback, made in this
// order and released in the reverse one. The thread's deliveries hold a token the destructor
// clears, so that a late one finds the session gone; a failure then goes to the application's
// exception handling rather than being dropped.
#include "session/PlaybackSession.h"

#include <algorithm>
#include <atomic>

#include "devices/TVxPlayingThread.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "session/LiveTakeReader.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {
std::atomic<uint64_t> gPlaybackSerial{0};
}  // namespace

PlaybackSession::PlaybackSession(PlaybackSettings Settings)
    : fEvents(std::move(Settings.events)),
      fOwnFactory(Settings.factory ? nullptr : std::make_unique<TVxWaveStreamFactory>()),
      fFactory(Settings.factory ? Settings.factory : fOwnFactory.get()),
      fDevice(Settings.device),
      fRealtime(Settings.realtime),
      fThreadStage(Settings.threadStage),
      fBufferMS(Settings.bufferMS),
      fSerial(++gPlaybackSerial),
      fSource(std::move(Settings.source)),
      fAlive(std::make_shared<PlaybackSession*>(this)) {
  if (Settings.live) {
    BuildChain(0, std::move(Settings.live));
    return;
  }
  fAdapter = std::make_unique<TVxTStream>(fSource.get());
  fStartMS = std::max<int64_t>(0, Settings.startMS);
  BuildChain(fStartMS);
}

PlaybackSession::~PlaybackSession() {
  *fAlive = nullptr;
  // A read waiting for the recording returns at once.
  if (fLive) fLive->Cancel();
  // The device stops first; the chain goes before the stream it reads.
  fThread.reset();
  fChain.reset();
  fAdapter.reset();
  fSource.reset();
}

void PlaybackSession::BuildChain(int64_t PositionMS, std::unique_ptr<TVxStream> Live) {
  auto* live = dynamic_cast<LiveTakeReader*>(Live.get());
  Check(!Live || live != nullptr);
  // To whatever PCM the codec manager suggests for the stored format.
  TVxWaveStreamFactory& factory = *fFactory;
  factory.Reset();
  auto pcm = std::make_unique<TVxWaveFormat>();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  factory.SetTargetFormat(pcm.get());
  factory.SetRealtime(fRealtime);
  if (fThreadStage) factory.SetBufferSizeMS(fBufferMS);
  factory.SetMultithreaded(fThreadStage);
  RVxChain chain = live ? factory.CreateDecodeChain(std::move(Live))
                        : factory.CreateReadChain(fAdapter.get(), PositionMS);
  fStored = std::move(chain.Stored);
  fChain = std::move(chain.Stream);
  fFormat.reset();
  if (!fChain || !chain.Format) return;
  if (live) {
    fLive = live;
    fStartMS = live->StartMs();
    // A codec's read takes what has come; the device reading the take itself takes a short
    // read for its end.
    live->SetShortReads(fChain.get() != live);
  }
  // The device's format stays PCM; rate, width and channels come from the chain.
  fFormat = std::make_unique<TVxWaveFormat>();
  fFormat->SetFormatTag(WAVE_FORMAT_PCM);
  fFormat->SetSamplesPerSec(chain.Format->SamplesPerSec());
  fFormat->SetBitsPerSample(chain.Format->BitsPerSample());
  fFormat->SetChannels(chain.Format->Channels());
}

void PlaybackSession::Start() {
  if (fThread || !Ready()) return;
  auto thread =
      std::make_unique<TVxPlayingThread>(static_cast<uint32_t>(fDevice), fChain->AsTStream());
  thread->Format()->SetSamplesPerSec(fFormat->SamplesPerSec());
  thread->Format()->SetBitsPerSample(fFormat->BitsPerSample());
  thread->Format()->SetChannels(fFormat->Channels());
  std::weak_ptr<PlaybackSession*> weak = fAlive;
  const uint64_t generation = ++fGeneration;
  if (fLive) {
    const int64_t frame = int64_t(fFormat->Channels()) * std::max(1, fFormat->BitsPerSample() / 8);
    thread->SetBuffers(kLiveBuffers, static_cast<int32_t>(int64_t(fFormat->SamplesPerSec()) *
                                                          kLiveBufferMS / 1000 * frame));
  }
  thread->SetOnPlayed([weak, generation](TObject*) {
    auto p = weak.lock();
    if (p && *p) (*p)->Played(generation);
  });
  thread->SetOnError([weak](const Exception& Failure) {
    auto p = weak.lock();
    if (p && *p)
      (*p)->fEvents.ReportFailure(Failure);
    else
      throw Failure;
  });
  thread->Play();
  fThread = std::move(thread);
}

void PlaybackSession::Stop() {
  fHeld = false;
  if (fLive && fThread) fLive->Cancel();
  std::unique_ptr<TVxPlayingThread> thread = std::move(fThread);
  thread.reset();
}

void PlaybackSession::Pause() {
  if (fThread && !fThread->Paused()) fThread->Pause();
}

void PlaybackSession::Resume() {
  if (fHeld) {
    fHeld = false;
    Start();
  } else if (fThread && fThread->Paused()) {
    fThread->Resume();
  }
}

bool PlaybackSession::SeekMS(int64_t PositionMS) {
  if (fLive) return false;
  PositionMS = std::max<int64_t>(0, PositionMS);
  const bool started = Playing();
  const bool paused = Paused();
  // The device stops before the chain it reads goes; the new chain reads the file from its
  // start again.
  Stop();
  fChain.reset();
  fAdapter->Seek(TVxSeekRequest{0, sorBeginning});
  fStartMS = PositionMS;
  BuildChain(PositionMS);
  if (!Ready()) return false;
  if (!started) return true;
  // At or past the end the new chain holds nothing: started, it ends at once, as the end of
  // the data ends a playback, also when it was paused.
  const bool atEnd = fStored.PlayingMs > 0 && PositionMS >= fStored.PlayingMs;
  if (paused && !atEnd)
    fHeld = true;
  else
    Start();
  return true;
}

bool PlaybackSession::Paused() const { return fHeld || (fThread && fThread->Paused()); }

int64_t PlaybackSession::PositionMS() const {
  if (fHeld) return fStartMS;
  return fThread ? fStartMS + fThread->PositionMS() : -1;
}

float PlaybackSession::PeakLevel(int Channel) const {
  return fThread ? fThread->PeakLevel(Channel) : 0;
}

int PlaybackSession::Channels() const { return fThread ? fThread->Format()->Channels() : 0; }

void PlaybackSession::Played(uint64_t Generation) {
  if (!fThread || Generation != fGeneration) return;
  fEvents.ReportEnded();
}

}  // namespace fonora
