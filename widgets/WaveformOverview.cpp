// SPDX-License-Identifier: MIT
// Waveform overviews and their cache (see WaveformOverview.h).
#include "widgets/WaveformOverview.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {

// The absolute value of sample I of a block of PCM, 0..1 of full scale.
float SampleAt(const uint8_t* p, int bits) {
  // The divisors are the magnitude of the most negative value of each width, so the result reaches
  // exactly 1 only there: 8-bit samples are unsigned around 128, so 0 gives 1.0, 128 gives 0 and
  // 255 gives about 0.992.
  switch (bits) {
    case 8:
      return std::abs((int(p[0]) - 128) / 128.0f);
    case 16:
      return std::abs(int16_t(uint16_t(p[0] | (p[1] << 8))) / 32768.0f);
    case 24: {
      // The three bytes go into the top of the word so that the shift back by 8 extends the sign:
      // 00 00 80 becomes -8388608 and gives 1.0.
      int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
      return std::abs((v >> 8) / 8388608.0f);
    }
    case 32: {
      int32_t v = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                          uint32_t(p[3]) << 24);
      return std::abs(v / 2147483648.0f);
    }
  }
  return 0;
}

// The running hash is passed in and returned, so several pieces can be chained into one value.
uint64_t Fnv(uint64_t hash, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
  return hash;
}

// Lock guards Entries. Lookups move a hit to the front, so the back holds the entry unused for
// longest.
struct Cache {
  std::mutex Lock;
  std::list<std::pair<uint64_t, std::shared_ptr<const WaveformOverview>>> Entries;  // newest first
  static constexpr size_t kMaxEntries = 48;
};

Cache& TheCache() {
  static Cache c;
  return c;
}

}  // namespace

WaveformOverview computeWaveformOverview(const std::vector<uint8_t>& waveFile, int buckets,
                                         const std::atomic<bool>* cancel) {
  WaveformOverview out;
  // Keeps the division by buckets below valid for zero or negative arguments.
  buckets = std::max(1, buckets);
  TMemoryStream memory;
  if (!waveFile.empty()) memory.WriteBuffer(waveFile.data(), int32_t(waveFile.size()));
  memory.Seek(0, soFromBeginning);
  TVxTStream source(&memory);
  TVxWaveStreamFactory factory;
  auto pcmOnly = TVxWaveFormat::CreateDefault();
  pcmOnly->SetFormatTag(WAVE_FORMAT_PCM);
  factory.SetTargetFormat(pcmOnly.get());
  // The chain comes with the PCM format it delivers and what the file holds.
  RVxChain read;
  try {
    read = factory.CreateReadChain(&source);
  } catch (const std::exception& e) {
    out.problem = e.what();
    return out;
  }
  const RVxWaveFileInfo& info = read.Stored;
  // Without a stored format the bytes were not recognised at all; a stored format without a stream
  // or delivered format means that the file was read but has no decoder.
  if (!info.Format) {
    out.problem = waveFile.empty() ? "The field is empty" : "Not a readable WAVE file";
    return out;
  }
  if (!read.Stream || !read.Format) {
    out.problem = "The recording's format cannot be decoded";
    return out;
  }
  TVxStream* chain = read.Stream.get();
  const TVxWaveFormat* pcm = read.Format.get();
  const int bits = pcm->BitsPerSample();
  const int channels = std::max<int>(1, pcm->Channels());
  const int sampleBytes = (bits + 7) / 8;
  const int frameBytes = sampleBytes * channels;
  // Must come before the decoding loop: a width of 0 would make frameBytes 0, and the frame loop
  // would never end.
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    out.problem = "Unsupported sample width";
    return out;
  }
  out.durationMs = info.PlayingMs;
  // Frames per stretch from the stored playing time; a longer decode simply adds stretches.
  const double expectedFrames = info.PlayingMs / 1000.0 * pcm->SamplesPerSec();
  // Rounded up so that the expected length fits into buckets: 10 s at 44100 Hz is 441000 frames,
  // over 1024 buckets 431 frames each, which gives 1023 full stretches and a last one of 87
  // frames.
  const int64_t perBucket = std::max<int64_t>(1, int64_t(std::ceil(expectedFrames / buckets)));
  std::vector<uint8_t> buffer(size_t(frameBytes) * 4096);
  std::vector<uint8_t> carry;  // a frame split between two reads
  int64_t frame = 0;
  float peak = 0;
  double squares = 0;  // of the samples of the stretch so far
  // Takes the frame count because the last stretch may be shorter; the mean is over the samples of
  // all channels.
  auto endStretch = [&](int64_t frames) {
    out.peaks.push_back(std::min(peak, 1.0f));
    out.rms.push_back(std::min(1.0f, float(std::sqrt(squares / double(frames * channels)))));
    peak = 0;
    squares = 0;
  };
  for (;;) {
    // Checked once per block, so a cancel takes effect after at most one more read.
    if (cancel != nullptr && cancel->load()) break;
    const int32_t n = chain->Read(MakeMemBlockAt(buffer.data(), int32_t(buffer.size())));
    if (n <= 0) break;
    const uint8_t* p = buffer.data();
    size_t left = size_t(n);
    std::vector<uint8_t> joined;
    // With 4-byte frames, a read of 4098 bytes leaves 2 in carry, and they are put before the next
    // block. joined is a separate vector because p points into it until the leftover is copied
    // back to carry.
    if (!carry.empty()) {
      joined = carry;
      joined.insert(joined.end(), p, p + left);
      carry.clear();
      p = joined.data();
      left = joined.size();
    }
    for (; left >= size_t(frameBytes); p += frameBytes, left -= size_t(frameBytes)) {
      for (int c = 0; c < channels; ++c) {
        const float sample = SampleAt(p + c * sampleBytes, bits);
        peak = std::max(peak, sample);
        squares += double(sample) * sample;
      }
      if (++frame % perBucket == 0) endStretch(perBucket);
    }
    carry.assign(p, p + left);
  }
  if (frame % perBucket != 0) endStretch(frame % perBucket);
  // Also reached after a cancel, so a caller that cancels must test its own flag before it uses
  // the result.
  out.playable = true;
  return out;
}

uint64_t waveFingerprint(TStream* stream) {
  constexpr int32_t kSlice = 4096;
  constexpr int kSlices = 16;
  const int32_t size = stream->Size();
  uint64_t hash = Fnv(14695981039346656037ull, &size, sizeof size);
  std::vector<uint8_t> slice(kSlice);
  // The 17 offsets run from the start to the last full slice: for 100000 bytes they are 5994 apart
  // and end at 95904. The product is taken in 64 bits because size times 16 can exceed 32.
  for (int i = 0; i <= kSlices && size > 0; ++i) {
    int64_t at = int64_t(size - kSlice) * i / kSlices;
    if (at < 0) at = 0;
    stream->Seek(int32_t(at), soFromBeginning);
    const int32_t n = stream->Read(slice.data(), kSlice);
    if (n <= 0) break;
    hash = Fnv(hash, slice.data(), size_t(n));
    // One slice already covers the whole stream.
    if (size <= kSlice) break;
  }
  return hash;
}

std::shared_ptr<const WaveformOverview> findCachedOverview(uint64_t fingerprint) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.Lock);
  for (auto it = c.Entries.begin(); it != c.Entries.end(); ++it) {
    if (it->first != fingerprint) continue;
    // Splicing relinks the node without copying it, and marks the entry as the most recently used.
    c.Entries.splice(c.Entries.begin(), c.Entries, it);
    return c.Entries.front().second;
  }
  return nullptr;
}

void storeCachedOverview(uint64_t fingerprint, std::shared_ptr<const WaveformOverview> overview) {
  Cache& c = TheCache();
  std::lock_guard<std::mutex> lock(c.Lock);
  // Removing the old entry first keeps one per fingerprint, and since a call adds at most one, a
  // single pop_back holds the limit. A view that still shares a dropped overview keeps it alive.
  c.Entries.remove_if([&](const auto& e) { return e.first == fingerprint; });
  c.Entries.emplace_front(fingerprint, std::move(overview));
  if (c.Entries.size() > Cache::kMaxEntries) c.Entries.pop_back();
}

}  // namespace fonora
