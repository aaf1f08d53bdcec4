// PlaybackSession: source, adapter, read chain and playing thread of one playback, made in this
// order and released in the reverse one. The thread's deliveries hold a token the destructor
// clears, so that a late one finds the session gone; a failure then goes to the application's
// exception handling rather than being dropped.
#include "session/PlaybackSession.h"

#include <atomic>

#include "devices/TVxPlayingThread.h"
#include "platform/mmreg.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {
std::atomic<uint64_t> gPlaybackSerial{0};
}  // namespace

PlaybackSession::PlaybackSession(PlaybackSettings Settings)
    : fEvents(std::move(Settings.events)),
      fDevice(Settings.device),
      fRealtime(Settings.realtime),
      fThreadStage(Settings.threadStage),
      fBufferMS(Settings.bufferMS),
      fSerial(++gPlaybackSerial),
      fSource(std::move(Settings.source)),
      fAlive(std::make_shared<PlaybackSession*>(this)) {
  fAdapter = std::make_unique<TVxTStream>(fSource.get());
  BuildChain();
}

PlaybackSession::~PlaybackSession() {
  *fAlive = nullptr;
  // The device stops first; the chain goes before the stream it reads.
  fThread.reset();
  fChain.reset();
  fAdapter.reset();
  fSource.reset();
}

void PlaybackSession::BuildChain(int64_t PositionMS) {
  // To whatever PCM the codec manager suggests for the stored format.
  TVxWaveStreamFactory factory;
  auto pcm = std::make_unique<TVxWaveFormat>();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  factory.SetTargetFormat(pcm.get());
  factory.SetRealtime(fRealtime);
  if (fThreadStage) factory.SetBufferSizeMS(fBufferMS);
  factory.SetMultithreaded(fThreadStage);
  RVxChain chain = factory.CreateReadChain(fAdapter.get(), PositionMS);
  fStored = std::move(chain.Stored);
  fChain = std::move(chain.Stream);
  fFormat.reset();
  if (!fChain || !chain.Format) return;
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
  thread->SetOnPlayed([weak](TObject*) {
    auto p = weak.lock();
    if (p && *p) (*p)->Played();
  });
  thread->SetOnError([weak](const std::string& Message) {
    auto p = weak.lock();
    if (p && *p)
      (*p)->Failed(Message);
    else
      throw Exception(Message);
  });
  thread->Play();
  fThread = std::move(thread);
}

void PlaybackSession::Stop() {
  std::unique_ptr<TVxPlayingThread> thread = std::move(fThread);
  thread.reset();
}

void PlaybackSession::Pause() {
  if (fThread && !fThread->Paused()) fThread->Pause();
}

void PlaybackSession::Resume() {
  if (fThread && fThread->Paused()) fThread->Resume();
}

bool PlaybackSession::Paused() const { return fThread && fThread->Paused(); }

int64_t PlaybackSession::PositionMS() const { return fThread ? fThread->PositionMS() : -1; }

float PlaybackSession::PeakLevel(int Channel) const {
  return fThread ? fThread->PeakLevel(Channel) : 0;
}

int PlaybackSession::Channels() const { return fThread ? fThread->Format()->Channels() : 0; }

void PlaybackSession::Played() {
  if (!fThread) return;
  // A copy: the handler may end (destroy) this session.
  std::function<void()> handler = fEvents.ended;
  if (handler) handler();
}

void PlaybackSession::Failed(const std::string& Message) {
  std::function<void(const std::string&)> handler = fEvents.failed;
  if (!handler) throw Exception(Message);
  handler(Message);
}

}  // namespace fonora
