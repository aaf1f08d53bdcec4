// SPDX-License-Identifier: MIT
// EBU R128 measurement through libebur128 (integrated loudness, true peak), fed frame by frame
// as 32-bit integers, and the gain that reaches a target under a true-peak ceiling.
#include "session/Loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "session/DecodedSound.h"
#include "streams/TVxStream.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {

// Both constructors call this. The limits keep bits / 8 between 1 and 4 and the channel count at
// least 1, so the frame and sample sizes used as divisors later are never zero.
void CheckPcm(const TVxWaveFormat& Pcm) {
  const uint16_t bits = Pcm.BitsPerSample();
  if (Pcm.FormatTag() != WAVE_FORMAT_PCM || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
      Pcm.Channels() < 1 || Pcm.Channels() > 64 || Pcm.SamplesPerSec() < 1)
    throw Exception("loudness is measured over integer PCM of 8, 16, 24 or 32 bits");
}

// Stores the top Bits bits of V, low byte first, so V must be scaled to the full 32-bit range
// whatever the sample's width.
void PutSample32(uint8_t* P, uint16_t Bits, int32_t V) {
  const auto u = uint32_t(V);
  switch (Bits) {
    case 8:
      // 8-bit PCM is unsigned around 128: V = 0 gives 128, and the lowest V gives 0x80 + 128 =
      // 256, which wraps to 0.
      P[0] = uint8_t((u >> 24) + 128);
      return;
    case 16:
      P[0] = uint8_t(u >> 16);
      P[1] = uint8_t(u >> 24);
      return;
    case 24:
      P[0] = uint8_t(u >> 8);
      P[1] = uint8_t(u >> 16);
      P[2] = uint8_t(u >> 24);
      return;
    default:
      for (int b = 0; b < 4; b++) P[b] = uint8_t(u >> (8 * b));
  }
}

// Takes an amplitude ratio, so 0.5 gives about -6 dB; zero has no logarithm and becomes -infinity.
double Decibels(double Linear) {
  return Linear > 0 ? 20 * std::log10(Linear) : -std::numeric_limits<double>::infinity();
}

}  // namespace

struct LoudnessMeter::State {
  ebur128_state* meter = nullptr;
  uint16_t bits = 0, channels = 0;
  uint32_t frameBytes = 0;
  std::vector<uint8_t> partial;
  std::vector<int32_t> frames;
  ~State() {
    // Still null when the constructor threw at its format check.
    if (meter) ebur128_destroy(&meter);
  }
  // Count is in frames, not samples, and D must hold Count whole frames. The frames vector keeps
  // its capacity between calls.
  void AddFrames(const uint8_t* D, size_t Count) {
    frames.resize(Count * channels);
    const uint32_t bytes = bits / 8;
    for (size_t i = 0; i < frames.size(); i++) frames[i] = PcmSample32(D + i * bytes, bits);
    ebur128_add_frames_int(meter, frames.data(), Count);
  }
};

LoudnessMeter::LoudnessMeter(const TVxWaveFormat& Pcm) : fState(std::make_unique<State>()) {
  CheckPcm(Pcm);
  fState->bits = Pcm.BitsPerSample();
  fState->channels = Pcm.Channels();
  fState->frameBytes = uint32_t(fState->channels) * (fState->bits / 8);
  fState->meter =
      ebur128_init(fState->channels, Pcm.SamplesPerSec(), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  if (!fState->meter) throw Exception("the loudness meter cannot be set up for this format");
}

// Defined here because the unique_ptr needs the complete State to delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::Add(const void* Data, int32_t Bytes) {
  State& s = *fState;
  const auto* d = static_cast<const uint8_t*>(Data);
  size_t n = Bytes > 0 ? size_t(Bytes) : 0;
  // The kept bytes are always fewer than one frame, so the subtraction cannot wrap. With 4-byte
  // frames, 3 bytes kept and 10 arriving, 1 byte completes the old frame, 2 whole frames follow
  // and 1 byte is kept.
  if (!s.partial.empty()) {
    const size_t take = std::min<size_t>(s.frameBytes - s.partial.size(), n);
    s.partial.insert(s.partial.end(), d, d + take);
    d += take;
    n -= take;
    if (s.partial.size() < s.frameBytes) return;
    s.AddFrames(s.partial.data(), 1);
    s.partial.clear();
  }
  const size_t whole = n / s.frameBytes;
  // In pieces, so that the converted copy stays small.
  for (size_t done = 0; done < whole;) {
    const size_t count = std::min<size_t>(whole - done, 16384);
    s.AddFrames(d + done * s.frameBytes, count);
    done += count;
  }
  s.partial.assign(d + whole * s.frameBytes, d + n);
}

// Reads the meter without ending the measurement. Bytes of an unfinished frame are not counted.
LoudnessInfo LoudnessMeter::Result() const {
  LoudnessInfo info;
  double lufs = 0;
  if (ebur128_loudness_global(fState->meter, &lufs) != EBUR128_SUCCESS)
    lufs = -std::numeric_limits<double>::infinity();
  info.integratedLufs = std::isfinite(lufs) ? lufs : -std::numeric_limits<double>::infinity();
  // The peak stays linear while the channels are compared and is converted to decibels once.
  double peak = 0;
  for (uint16_t c = 0; c < fState->channels; c++) {
    double p = 0;
    if (ebur128_true_peak(fState->meter, c, &p) == EBUR128_SUCCESS) peak = std::max(peak, p);
  }
  info.truePeakDbtp = Decibels(peak);
  return info;
}

LoudnessInfo MeasureLoudness(TVxTStream* Source) {
  // The format callback makes the meter, so it has to run before any data arrives and before the
  // result is read.
  std::unique_ptr<LoudnessMeter> meter;
  ReadDecodedSound(
      Source, [&](TVxWaveFormat& Pcm) { meter = std::make_unique<LoudnessMeter>(Pcm); },
      [&](const uint8_t* Data, int32_t Bytes) { meter->Add(Data, Bytes); });
  return meter->Result();
}

LoudnessGain GainForLoudness(const LoudnessInfo& Measured, double TargetLufs, double CeilingDbtp) {
  LoudnessGain g;
  // An infinite measurement would give an infinite gain, so the default of 0 dB is returned.
  if (!std::isfinite(Measured.integratedLufs) || !std::isfinite(Measured.truePeakDbtp)) return g;
  g.gainDb = TargetLufs - Measured.integratedLufs;
  // At -23 LUFS with a -5 dBTP peak, a target of -16 asks for +7 dB; the peak would reach +2, so a
  // ceiling of -1 lowers the gain to +4 dB. A peak landing exactly on the ceiling does not count
  // as limited.
  if (Measured.truePeakDbtp + g.gainDb > CeilingDbtp) {
    g.gainDb = CeilingDbtp - Measured.truePeakDbtp;
    g.ceilingLimited = true;
  }
  return g;
}

GainStage::GainStage(const TVxWaveFormat& Pcm, double GainDb)
    : fBits(Pcm.BitsPerSample()), fFactor(std::pow(10.0, GainDb / 20)) {
  CheckPcm(Pcm);
  // Sized for a whole sample up front, since Apply copies the leftover bytes into it without
  // growing it.
  fPartial.resize(fBits / 8);
}

// Data must not point into Out, which is cleared before Data is read.
void GainStage::Apply(const void* Data, int32_t Bytes, std::vector<uint8_t>& Out) {
  const uint32_t sampleBytes = fBits / 8;
  const auto* d = static_cast<const uint8_t*>(Data);
  Out.clear();
  if (Bytes <= 0) return;
  Out.reserve(size_t(Bytes) + sampleBytes);
  // The leftover bytes go first, so that sample boundaries fall at multiples of sampleBytes from
  // the start of Out.
  Out.insert(Out.end(), fPartial.begin(), fPartial.begin() + fPartialBytes);
  Out.insert(Out.end(), d, d + Bytes);
  const size_t whole = Out.size() - Out.size() % sampleBytes;
  fPartialBytes = uint32_t(Out.size() - whole);
  // The tail has to be saved before the resize below drops it from Out.
  std::copy(Out.begin() + ptrdiff_t(whole), Out.end(), fPartial.begin());
  Out.resize(whole);
  constexpr double kMax = 2147483647.0, kMin = -2147483648.0;
  for (size_t off = 0; off < whole; off += sampleBytes) {
    const double v = std::round(double(PcmSample32(&Out[off], fBits)) * fFactor);
    // Rounded at the sample's own width, so that a narrow sample is not cut short.
    const double step = double(int64_t(1) << (32 - fBits));
    // The upper bound is the largest whole step: for 16 bits 2147483647 - 65535 = 32767 * 65536.
    // Clamping as a double keeps the conversion to int32_t in range.
    const double q = std::clamp(std::round(v / step) * step, kMin, kMax - (step - 1));
    PutSample32(&Out[off], fBits, int32_t(q));
  }
}

std::string LoudnessText(const LoudnessInfo& Info) {
  if (!std::isfinite(Info.integratedLufs)) {
    if (!std::isfinite(Info.truePeakDbtp)) return "silence";
    return Format("too short or quiet to gate, true peak %.1f dBTP", Info.truePeakDbtp);
  }
  return Format("%.1f LUFS, true peak %.1f dBTP", Info.integratedLufs, Info.truePeakDbtp);
}

}  // namespace fonora
