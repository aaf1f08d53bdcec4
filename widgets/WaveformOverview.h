// SPDX-License-Identifier: MIT
// The overview of a recording that a waveform view draws: the peak of each of a fixed number
// of equal stretches of its sound, and its playing time. Computing one decodes the whole WAVE
// file to PCM through the stream factory, so it runs off the GUI thread (it touches nothing
// but the bytes it is given); finished overviews are kept in a small process-wide cache under
// a fingerprint of the stored bytes, so each version of a recording is computed once.
//
// Threads: ComputeWaveformOverview and the cache may be used from any thread;
// WaveFingerprint reads a stream of the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace fonora {

struct WaveformOverview {
  std::vector<float> Peaks;  // 0..1 of full scale, one per stretch (all channels together)
  int64_t DurationMs = 0;
  bool Playable = false;  // false: the bytes hold no WAVE file that decodes to PCM
  std::string Problem;    // why not, in words
};

// The overview of the WAVE file in WaveFile in Buckets stretches (fewer for a very short one).
// When Cancel is given and turns true, the decoding stops early (the result is then partial).
WaveformOverview ComputeWaveformOverview(const std::vector<uint8_t>& WaveFile, int Buckets,
                                         const std::atomic<bool>* Cancel = nullptr);

// A fingerprint of a stored recording: its size and a hash of a few slices spread over it
// (the header, the end and points between), read from Stream without reading it all.
// Different takes of the same length differ in their slices; the same take gives the same
// fingerprint however often it is read.
uint64_t WaveFingerprint(TStream* Stream);

// The process-wide cache of finished overviews (the last few dozen), by fingerprint.
std::shared_ptr<const WaveformOverview> FindCachedOverview(uint64_t Fingerprint);
void StoreCachedOverview(uint64_t Fingerprint, std::shared_ptr<const WaveformOverview> Overview);

}  // namespace fonora
