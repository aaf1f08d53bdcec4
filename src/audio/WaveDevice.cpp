// SPDX-License-Identifier: MIT
// The worker loops of a wave device: capture into queued input buffers, play queued output
// buffers.
#include "audio/WaveDevice.h"

#include <algorithm>
#include <cstring>

namespace fonora::audio {

uint32_t Device::Place(const uint8_t* data, uint32_t count) {
  uint32_t off = 0;
  while (off < count && !fQueue.empty()) {
    WAVEHDR* h = fQueue.front();
    uint32_t c = std::min(h->dwBufferLength - fHeadOffset, count - off);
    std::memcpy(h->lpData + fHeadOffset, data + off, c);
    fHeadOffset += c;
    off += c;
    fPosition += c;
    fFrameFill = (fFrameFill + c) % fFormat.blockAlign;
    if (fHeadOffset == h->dwBufferLength) CompleteHead();
  }
  return off;
}

void Device::Deliver(const uint8_t* data, uint32_t count, bool keepAll) {
  // Bytes held back from an earlier chunk go first.
  if (!fCarry.empty()) {
    uint32_t placed = Place(fCarry.data(), static_cast<uint32_t>(fCarry.size()));
    fCarry.erase(fCarry.begin(), fCarry.begin() + placed);
    if (!fCarry.empty()) {
      if (keepAll)
        fCarry.insert(fCarry.end(), data, data + count);
      else
        LoseUnplaced(count);
      return;  // a paced device loses what finds no buffer: here whole frames
    }
  }
  uint32_t placed = Place(data, count);
  if (placed == count) return;
  // No buffer for the rest. An on-demand source keeps it all for the next buffer; a paced one
  // loses it, as any device nobody reads in time, but only in whole frames, so that the
  // channels stay in step: the bytes that complete a split frame are kept.
  uint32_t keep = keepAll ? count - placed
                          : std::min<uint32_t>(count - placed, (fFormat.blockAlign - fFrameFill) %
                                                                   fFormat.blockAlign);
  fCarry.insert(fCarry.end(), data + placed, data + placed + keep);
  if (count - placed - keep > 0) LoseUnplaced(count - placed - keep);
}

void Device::LoseUnplaced(uint64_t bytes) {
  gInputBytesDropped += bytes;
  Lose(fPosition + fCarry.size(), bytes);
}

void Device::Lose(uint64_t position, uint64_t bytes) {
  fLostBytes += bytes;
  // A stall loses chunk after chunk at one position: one loss, growing (a host overflow that
  // does not say how much it lost adds to it nothing but itself).
  if (!fLosses.empty() && fLosses.back().position == position) {
    fLosses.back().bytes += bytes;
    return;
  }
  fLossCount++;
  fLosses.push_back({position, bytes});
}

void Device::InputLoop() {
  std::vector<uint8_t> chunk;
  bool started = false;
  const bool onDemand = fSource->OnDemand();
  std::unique_lock lk(fMutex);
  for (;;) {
    fWake.wait(lk, [&] {
      return fClosing || fRunning != started ||
             (fRunning && !fFailed && !fStopPending && (!onDemand || !fQueue.empty()));
    });
    if (fClosing) break;
    if (!fRunning && started) {
      lk.unlock();
      fSource->Stop();
      lk.lock();
      started = false;
      continue;
    }
    if (fRunning && !started) {
      lk.unlock();
      bool ok = fSource->Start();
      lk.lock();
      started = true;
      if (!ok) Fail();
      continue;
    }
    if (onDemand && !fCarry.empty()) {
      Deliver(nullptr, 0, true);
      continue;
    }
    uint32_t want = onDemand ? std::min(fQueue.front()->dwBufferLength - fHeadOffset, kDemandChunk)
                             : fSource->ChunkBytes();
    want -= want % fFormat.blockAlign;
    if (want == 0) want = fFormat.blockAlign;
    chunk.resize(want);
    uint64_t generation = fGeneration;
    fCapturing = true;
    lk.unlock();
    bool ok = fSource->Capture(chunk.data(), want);
    std::vector<CaptureSource::Loss> losses = ok ? fSource->TakeLosses() : decltype(losses)();
    lk.lock();
    fCapturing = false;
    fWake.notify_all();  // a stop waits for the chunk in capture
    if (!ok) {
      Fail();
      continue;
    }
    // Captured across a stop or reset: the bytes belong to no buffer.
    if (!fRunning || generation != fGeneration) continue;
    // The host's losses fall between the chunk's pieces.
    uint32_t from = 0;
    for (const CaptureSource::Loss& loss : losses) {
      const uint32_t at = std::clamp(loss.offset, from, want);
      Deliver(chunk.data() + from, at - from, onDemand);
      from = at;
      Lose(fPosition + fCarry.size(), loss.bytes);
    }
    Deliver(chunk.data() + from, want - from, onDemand);
  }
  lk.unlock();
  if (started) fSource->Stop();
}

void Device::OutputLoop() {
  std::vector<uint8_t> chunk;
  bool started = false;
  const bool onDemand = fSink->OnDemand();
  std::unique_lock lk(fMutex);
  for (;;) {
    auto active = [&] { return fRunning && !fQueue.empty() && !fFailed; };
    fWake.wait(lk, [&] { return fClosing || active() != started || active(); });
    if (fClosing) break;
    if (!active()) {
      // Paused, drained or reset: let the sink play out what it holds unless a reset dropped it.
      bool drain = !fDropPending;
      fDropPending = false;
      lk.unlock();
      fSink->Stop(drain);
      lk.lock();
      started = false;
      continue;
    }
    WAVEHDR* h = fQueue.front();
    uint32_t remaining = h->dwBufferLength - fHeadOffset;
    if (remaining == 0) {
      CompleteHead();
      continue;
    }
    if (!started) {
      fDropPending = false;  // a reset before this start has nothing left to drop
      lk.unlock();
      bool ok = fSink->Start();
      lk.lock();
      started = true;
      if (!ok) Fail();
      continue;
    }
    const uint32_t carried = static_cast<uint32_t>(fOutCarry.size());
    uint32_t c = std::min(remaining, onDemand ? kDemandChunk : fSink->ChunkBytes());
    if (carried + c > fFormat.blockAlign) c -= (carried + c) % fFormat.blockAlign;
    // Copied under the lock: once unlocked, a reset may hand the buffer back to its owner.
    chunk.assign(fOutCarry.begin(), fOutCarry.end());
    chunk.insert(chunk.end(), h->lpData + fHeadOffset, h->lpData + fHeadOffset + c);
    // The sink takes whole frames; the bytes of a frame the buffer ends inside wait for the
    // next buffer.
    const uint32_t whole = static_cast<uint32_t>(chunk.size() - chunk.size() % fFormat.blockAlign);
    uint64_t generation = fGeneration;
    bool ok = true;
    if (whole > 0) {
      lk.unlock();
      ok = fSink->Play(chunk.data(), whole);
      lk.lock();
    }
    if (!ok) {
      Fail();
      continue;
    }
    if (generation != fGeneration || fQueue.empty() || fQueue.front() != h) continue;
    fOutCarry.assign(chunk.begin() + whole, chunk.end());
    fHeadOffset += c;
    fPosition += c;
    if (fHeadOffset != h->dwBufferLength || !fRunning) continue;
    // The last queued buffer is done only once it has been heard: the sink plays out what it
    // holds first, so that the end of a playback is not reported early.
    if (fQueue.size() == 1 && !onDemand) {
      lk.unlock();
      fSink->Stop(true);
      lk.lock();
      started = false;
      if (generation != fGeneration || fQueue.empty() || fQueue.front() != h) continue;
    }
    // A buffer finished while output was being paused completes at the restart.
    if (fRunning) CompleteHead();
  }
  lk.unlock();
  if (started) fSink->Stop(false);
  fSink->Finish();
}

}  // namespace fonora::audio
