// SPDX-License-Identifier: MIT
// The libswresample wrapper (see Resampler.h).
#include "acm/Resampler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "acm/CodecLibraries.h"

namespace fonora::acm {
namespace {

// Gate for Create: once it passes, the default case of SampleFormatOf can only mean 24 or 32 bits.
bool Storable(const SampleLayout& l) {
  if (l.rate == 0 || l.channels == 0 || l.channels > 64) return false;
  if (l.isFloat) return l.bits == 32 || l.bits == 64;
  return l.bits == 8 || l.bits == 16 || l.bits == 24 || l.bits == 32;
}

AVSampleFormat SampleFormatOf(const SampleLayout& l) {
  if (l.isFloat) return l.bits == 64 ? AV_SAMPLE_FMT_DBL : AV_SAMPLE_FMT_FLT;
  switch (l.bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    default:
      return AV_SAMPLE_FMT_S32;  // 24-bit samples are widened to 32
  }
}

// A mask is used only when it has one bit per channel: 0x3F with 6 channels is taken, 0x3 with 6
// falls back to the default layout. The caller must uninit the result.
void ChannelLayoutOf(const SampleLayout& l, AVChannelLayout* out) {
  if (l.channelMask != 0 && std::popcount(l.channelMask) == l.channels &&
      av_channel_layout_from_mask(out, l.channelMask) == 0)
    return;
  av_channel_layout_default(out, l.channels);
}

}  // namespace

Resampler::Resampler(const SampleLayout& in, const SampleLayout& out) : fIn(in), fOut(out) {
  // The resampler's delay line holds a few dozen input samples; what it may flush at the
  // end, in output frames.
  fSlack = in.rate == out.rate ? 0 : uint32_t((64ull * out.rate + in.rate - 1) / in.rate) + 16;
}

Resampler::~Resampler() { swr_free(&fSwr); }

std::unique_ptr<Resampler> Resampler::Create(const SampleLayout& in, const SampleLayout& out) {
  if (!Storable(in) || !Storable(out)) return nullptr;
  std::unique_ptr<Resampler> r(new Resampler(in, out));
  if (!r->Init()) return nullptr;
  return r;
}

bool Resampler::Init() {
  AVChannelLayout in{}, out{};
  ChannelLayoutOf(fIn, &in);
  ChannelLayoutOf(fOut, &out);
  int rc = swr_alloc_set_opts2(&fSwr, &out, SampleFormatOf(fOut), int(fOut.rate), &in,
                               SampleFormatOf(fIn), int(fIn.rate), 0, nullptr);
  // The context holds its own copies of the layouts, so these are released before the result is
  // checked, on failure too.
  av_channel_layout_uninit(&in);
  av_channel_layout_uninit(&out);
  if (rc < 0 || swr_init(fSwr) < 0) return false;
  // A non-empty scratch buffer is also the flag by which Run knows that a side is packed 24-bit.
  if (!fIn.isFloat && fIn.bits == 24) fInWide.resize(size_t(kMaxFrames) * fIn.channels * 4);
  if (!fOut.isFloat && fOut.bits == 24)
    fOutWide.resize(size_t(OutFramesFor(kMaxFrames) + fSlack) * fOut.channels * 4);
  return true;
}

bool Resampler::Restart() { return swr_init(fSwr) >= 0; }

uint32_t Resampler::OutFramesFor(uint64_t n) const {
  return static_cast<uint32_t>((n * fOut.rate + fIn.rate - 1) / fIn.rate);
}

// At unequal rates, room of at most fSlack + 1 yields 0, so a caller needs a larger buffer to make
// progress. From 8000 to 48000 Hz, room 1000 gives (1000 - 400 - 1) / 6 = 99 frames as a first
// estimate. That shrinks by an eighth, or by at least one, until libswresample's upper bound,
// which counts the samples it still holds, fits too.
uint32_t Resampler::InFramesFitting(uint32_t room) const {
  if (fSlack == 0) return std::min(room, kMaxFrames);
  if (room <= fSlack + 1) return 0;
  uint32_t n = static_cast<uint32_t>(
      std::min<uint64_t>(uint64_t(room - fSlack - 1) * fIn.rate / fOut.rate, kMaxFrames));
  while (n > 0 && swr_get_out_samples(fSwr, int(n)) > int(room)) n -= std::max(1u, n / 8);
  return n;
}

int Resampler::Run(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room) {
  // The widening scratch is sized for kMaxFrames, so a larger n would overrun it.
  if (in && n > kMaxFrames) return -1;
  const uint8_t* inPtr = in;
  if (in && !fInWide.empty()) {
    for (uint32_t i = 0; i < n * fIn.channels; ++i) {
      const uint8_t* s = in + 3 * size_t(i);
      // The three bytes go into the top of the word, which puts the sign at bit 31 without sign
      // extension: 00 00 80 becomes 0x80000000.
      uint32_t v = (uint32_t(s[0]) << 8) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 24);
      std::memcpy(fInWide.data() + 4 * size_t(i), &v, 4);
    }
    inPtr = fInWide.data();
  }
  uint8_t* outPtr = out;
  if (!fOutWide.empty()) {
    // Keeps libswresample within the scratch buffer when the caller offers more room; output that
    // doesn't fit stays in the context for a later call.
    room = std::min<uint32_t>(room, uint32_t(fOutWide.size() / (size_t{4} * fOut.channels)));
    outPtr = fOutWide.data();
  }
  const uint8_t* inArr[1] = {inPtr};
  uint8_t* outArr[1] = {outPtr};
  int got = swr_convert(fSwr, outArr, int(room), in ? inArr : nullptr, in ? int(n) : 0);
  if (got > 0 && !fOutWide.empty()) {
    for (uint32_t i = 0; i < uint32_t(got) * fOut.channels; ++i) {
      uint32_t v;
      std::memcpy(&v, fOutWide.data() + 4 * size_t(i), 4);
      // Drops the lowest byte without rounding: 0x12345678 is stored as 56 34 12.
      out[3 * size_t(i)] = uint8_t(v >> 8);
      out[3 * size_t(i) + 1] = uint8_t(v >> 16);
      out[3 * size_t(i) + 2] = uint8_t(v >> 24);
    }
  }
  return got < 0 ? -1 : got;
}

}  // namespace fonora::acm
