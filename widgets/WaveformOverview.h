// SPDX-License-Identifier: MIT
// The overview of a recording that a waveform view draws: the peak and the root mean square of
// each of a fixed number of equal stretches of its sound, and its playing time. Computing one
// decodes the whole WAVE file to PCM through the stream factory, so it runs off the GUI thread (it
// touches nothing but the bytes it is given); finished overviews are kept in a small process-wide
// cache under a fingerprint of the stored bytes, so each version of a recording is computed once.
//
// Threads: computeWaveformOverview and the cache may be used from any thread;
// waveFingerprint reads a stream of the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Classes.h"

namespace fonora {

struct WaveformOverview {
  std::vector<float> peaks;  // 0..1 of full scale, one per stretch (all channels together)
  // 0..1 of full scale, the root mean square of each stretch (all channels together); empty
  // for an overview made elsewhere without it.
  std::vector<float> rms;
  int64_t durationMs = 0;
  bool playable = false;  // false: the bytes hold no WAVE file that decodes to PCM
  std::string problem;    // why not, in words
};

// The overview of the WAVE file in waveFile in buckets stretches (fewer for a very short one).
// When cancel is given and turns true, the decoding stops early (the result is then partial).
WaveformOverview computeWaveformOverview(const std::vector<uint8_t>& waveFile, int buckets,
                                         const std::atomic<bool>* cancel = nullptr);

// A fingerprint of a stored recording: its size and a hash of a few slices spread over it
// (the header, the end and points between), read from stream without reading it all.
// Different takes of the same length differ in their slices; the same take gives the same
// fingerprint however often it is read.
uint64_t waveFingerprint(TStream* stream);

// The process-wide cache of finished overviews (the last few dozen), by fingerprint.
std::shared_ptr<const WaveformOverview> findCachedOverview(uint64_t fingerprint);
void storeCachedOverview(uint64_t fingerprint, std::shared_ptr<const WaveformOverview> overview);

}  // namespace fonora
