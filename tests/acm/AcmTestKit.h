// SPDX-License-Identifier: MIT
// Helpers for codec tests: test signals, whole-buffer conversion through the codec manager
// the way the conversion streams drive it, and measures of what came back.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "acm/Acm.h"
#include "acm/AcmChooser.h"
#include "acm/AcmDriverBases.h"

namespace fonora::testkit {

// Interleaved 16-bit PCM: a sine of hz at amplitude (0..1), the same on every channel.
inline std::vector<uint8_t> Sine(uint32_t rate, uint16_t channels, double seconds, double hz,
                                 double amplitude = 0.5) {
  size_t frames = size_t(rate * seconds);
  std::vector<uint8_t> out(frames * channels * 2);
  for (size_t i = 0; i < frames; ++i) {
    auto v = int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / rate)));
    for (uint16_t c = 0; c < channels; ++c) PutLE16(&out[(i * channels + c) * 2], uint16_t(v));
  }
  return out;
}

// The first channel of interleaved 16-bit PCM as doubles.
inline std::vector<double> Channel0(const std::vector<uint8_t>& pcm, uint16_t channels) {
  std::vector<double> v(pcm.size() / (2u * channels));
  for (size_t i = 0; i < v.size(); ++i) v[i] = int16_t(GetLE16(&pcm[i * channels * 2])) / 32768.0;
  return v;
}

// The strongest frequency in [lo, hi] Hz (1 Hz steps, Goertzel) over the middle of x.
inline double DominantHz(const std::vector<double>& x, uint32_t rate, double lo, double hi) {
  size_t n = std::min<size_t>(x.size() / 2, rate / 2);
  size_t start = (x.size() - n) / 2;
  double best = 0, bestHz = 0;
  for (double hz = lo; hz <= hi; hz += 1) {
    double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
      double s0 = x[start + i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    double p = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (p > best) best = p, bestHz = hz;
  }
  return bestHz;
}

// The largest normalised cross-correlation of a and b for lags up to maxLag samples of b
// behind a, over the middle of the signals.
inline double BestCorrelation(const std::vector<double>& a, const std::vector<double>& b,
                              size_t maxLag) {
  size_t n = std::min(a.size(), b.size());
  if (n < 4 * maxLag + 16) return 0;
  size_t start = maxLag, len = n - 2 * maxLag;
  double best = -1;
  for (size_t lag = 0; lag <= maxLag; ++lag) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = start; i < start + len - lag; ++i) {
      ab += a[i] * b[i + lag];
      aa += a[i] * a[i];
      bb += b[i + lag] * b[i + lag];
    }
    if (aa > 0 && bb > 0) best = std::max(best, ab / std::sqrt(aa * bb));
  }
  return best;
}

// Converts all of in from src to dst through one codec stream with a source buffer of
// srcBuf bytes: block-aligned conversions while input comes, then the end conversion.
// Returns false on any failing call.
inline bool ConvertAll(const uint8_t* src, const uint8_t* dst, const std::vector<uint8_t>& in,
                       std::vector<uint8_t>& out, DWORD srcBuf = 8192) {
  HACMSTREAM has = nullptr;
  if (acmStreamOpen(&has, nullptr, src, dst, nullptr, 0, 0, ACM_STREAMOPENF_NONREALTIME) != 0)
    return false;
  DWORD dstBuf = 0;
  bool ok = acmStreamSize(has, srcBuf, &dstBuf, ACM_STREAMSIZEF_SOURCE) == 0;
  std::vector<uint8_t> s(srcBuf), d(dstBuf);
  ACMSTREAMHEADER h{};
  h.cbStruct = sizeof h;
  h.pbSrc = s.data();
  h.cbSrcLength = srcBuf;
  h.pbDst = d.data();
  h.cbDstLength = dstBuf;
  ok = ok && acmStreamPrepareHeader(has, &h, 0) == 0;
  size_t pos = 0, pending = 0;
  while (ok) {
    size_t n = std::min(in.size() - pos, s.size() - pending);
    std::memcpy(s.data() + pending, in.data() + pos, n);
    pos += n;
    pending += n;
    // At the end of the input: the rest and the flush, until nothing more comes.
    bool last = pos == in.size();
    h.cbSrcLength = DWORD(pending);
    ok = acmStreamConvert(has, &h, last ? ACM_STREAMCONVERTF_END : ACM_STREAMCONVERTF_BLOCKALIGN) ==
         0;
    if (!ok) break;
    out.insert(out.end(), d.begin(), d.begin() + h.cbDstLengthUsed);
    std::memmove(s.data(), s.data() + h.cbSrcLengthUsed, pending - h.cbSrcLengthUsed);
    pending -= h.cbSrcLengthUsed;
    if (last && pending == 0 && h.cbDstLengthUsed == 0) break;
    if (!last && h.cbSrcLengthUsed == 0) ok = false;
  }
  h.cbSrcLength = srcBuf;
  h.cbDstLength = dstBuf;
  if (h.fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
    ok = acmStreamUnprepareHeader(has, &h, 0) == 0 && ok;
  return acmStreamClose(has, 0) == 0 && ok;
}

// A complete format suggested by the codec manager from src with the given fields.
inline AcmRecord SuggestFrom(const uint8_t* src, uint16_t tag, uint16_t ch = 0, uint32_t rate = 0,
                             uint16_t bits = 0) {
  std::vector<uint8_t> dst(64, 0);
  DWORD flags = ACM_FORMATSUGGESTF_WFORMATTAG;
  wfx::SetFormatTag(dst.data(), tag);
  if (ch) wfx::SetChannels(dst.data(), ch), flags |= ACM_FORMATSUGGESTF_NCHANNELS;
  if (rate) wfx::SetSamplesPerSec(dst.data(), rate), flags |= ACM_FORMATSUGGESTF_NSAMPLESPERSEC;
  if (bits) wfx::SetBitsPerSample(dst.data(), bits), flags |= ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
  if (acmFormatSuggest(nullptr, src, dst.data(), DWORD(dst.size()), flags) != 0) return {};
  dst.resize(wfx::RecordSize(dst.data()));
  return dst;
}

}  // namespace fonora::testkit
