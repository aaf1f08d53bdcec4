// SPDX-License-Identifier: MIT
// The virtual backend: one input device fed by a tone, silence or a looped WAVE file, and one
// output device that discards the sound or writes it to a WAVE file; paced by the clock or as
// fast as buffers are queued. Configured by FONORA_VIRTUAL_INPUT, FONORA_VIRTUAL_OUTPUT and
// FONORA_VIRTUAL_PACE, read at every open.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <utility>
#include <vector>

#include "acm/Resampler.h"
#include "audio/AudioBackend.h"
#include "platform/mmio/Mmio.h"
#include "platform/mmio/WaveHeader.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::audio {
namespace {

std::string Env(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

// Pacing: 0 fast, 1 realtime, -1 unknown (detail set).
int Pace() {
  std::string p = Env("FONORA_VIRTUAL_PACE", "realtime");
  if (p == "realtime") return 1;
  if (p == "fast") return 0;
  SetErrorDetail("FONORA_VIRTUAL_PACE is \"" + p + "\"; it must be realtime or fast");
  return -1;
}

uint32_t TenMilliseconds(const PcmFormat& f) {
  uint32_t frames = std::max<uint32_t>(1, f.rate / 100);
  return frames * f.blockAlign;
}

// Writes one sample value in [-1, 1] in the format's sample width.
void PutSample(uint8_t* p, uint16_t bits, double v) {
  v = std::clamp(v, -1.0, 1.0);
  switch (bits) {
    case 8:
      *p = static_cast<uint8_t>(std::lround(128 + v * 127));
      break;
    case 16:
      PutLE16(p, static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 32767))));
      break;
    case 24: {
      auto s = static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 8388607)));
      p[0] = uint8_t(s);
      p[1] = uint8_t(s >> 8);
      p[2] = uint8_t(s >> 16);
      break;
    }
    default:
      PutLE32(p, static_cast<uint32_t>(static_cast<int32_t>(std::lround(v * 2147483647.0))));
  }
}

// ---- sources ---------------------------------------------------------------------------------

// Sound the input loses on purpose (FONORA_VIRTUAL_DROP): Frames frames from frame At of a
// start on.
struct Drop {
  uint64_t at = 0;
  uint64_t frames = 0;
};

class VirtualSource : public CaptureSource {
 public:
  VirtualSource(const PcmFormat& f, bool realtime)
      : fFormat(f), fRealtime(realtime), fPacer(f.avgBytesPerSec) {}
  void SetDrops(std::vector<Drop> drops) { fDrops = std::move(drops); }
  bool OnDemand() const override { return !fRealtime; }
  uint32_t ChunkBytes() const override { return TenMilliseconds(fFormat); }
  bool Start() override {
    fPacer.Restart();
    fFrames = 0;
    fNextDrop = 0;
    return true;
  }
  void Stop() override {}
  bool Capture(uint8_t* buffer, uint32_t count) override {
    const uint32_t ba = fFormat.blockAlign;
    // A real device hands a chunk over once its last sample has been taken.
    if (fRealtime) fPacer.Advance(count);
    uint32_t off = 0;
    while (off < count) {
      const uint64_t frames = (count - off) / ba;
      if (fNextDrop == fDrops.size() || fDrops[fNextDrop].at >= fFrames + frames) {
        Generate(buffer + off, count - off);
        fFrames += frames;
        break;
      }
      const Drop& d = fDrops[fNextDrop++];
      const auto before = static_cast<uint32_t>((d.at > fFrames ? d.at - fFrames : 0) * ba);
      Generate(buffer + off, before);
      fFrames += before / ba;
      off += before;
      // The lost stretch passes as time does: the signal goes on behind it.
      std::vector<uint8_t> lost(std::min<uint64_t>(d.frames * ba, 65536 - 65536 % ba));
      for (uint64_t left = d.frames * ba; left > 0;) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, lost.size()));
        Generate(lost.data(), n);
        if (fRealtime) fPacer.Advance(n);
        left -= n;
      }
      fFrames += d.frames;
      fLosses.push_back({off, d.frames * ba});
    }
    return true;
  }
  std::vector<Loss> TakeLosses() override { return std::exchange(fLosses, {}); }

 protected:
  virtual void Generate(uint8_t* buffer, uint32_t count) = 0;
  PcmFormat fFormat;

 private:
  bool fRealtime;
  Pacer fPacer;
  std::vector<Drop> fDrops;
  size_t fNextDrop = 0;
  uint64_t fFrames = 0;  // frames of input time since the start, lost ones included
  std::vector<Loss> fLosses;
};

// FONORA_VIRTUAL_DROP: "MS@AT[,MS@AT...]", MS milliseconds lost AT milliseconds into a start;
// false (detail set) for anything else.
bool ParseDrops(const std::string& text, const PcmFormat& f, std::vector<Drop>* drops) {
  drops->clear();
  if (text.empty()) return true;
  size_t pos = 0;
  while (pos <= text.size()) {
    const size_t comma = std::min(text.find(',', pos), text.size());
    const std::string item = text.substr(pos, comma - pos);
    char* end = nullptr;
    const unsigned long long ms = std::strtoull(item.c_str(), &end, 10);
    const bool haveAt = end != item.c_str() && *end == '@' && std::isdigit(uint8_t(end[1]));
    const unsigned long long at = haveAt ? std::strtoull(end + 1, &end, 10) : 0;
    if (!haveAt || *end || ms == 0 || ms > 3600000 || at > 86400000) {
      SetErrorDetail("FONORA_VIRTUAL_DROP is \"" + text +
                     "\"; it must be MS@AT[,MS@AT...] (milliseconds lost at milliseconds)");
      return false;
    }
    drops->push_back({at * f.rate / 1000, std::max<uint64_t>(1, ms * f.rate / 1000)});
    pos = comma + 1;
  }
  std::sort(drops->begin(), drops->end(), [](const Drop& a, const Drop& b) { return a.at < b.at; });
  return true;
}

class SilenceSource : public VirtualSource {
 public:
  using VirtualSource::VirtualSource;

 protected:
  void Generate(uint8_t* buffer, uint32_t count) override {
    std::memset(buffer, fFormat.bits == 8 ? 0x80 : 0, count);
  }
};

class ToneSource : public VirtualSource {
 public:
  ToneSource(const PcmFormat& f, bool realtime, double hz) : VirtualSource(f, realtime), fHz(hz) {}

 protected:
  void Generate(uint8_t* buffer, uint32_t count) override {
    const uint32_t bytes = fFormat.bits / 8;
    const double step = 2 * std::numbers::pi * fHz / fFormat.rate;
    for (uint32_t off = 0; off + fFormat.blockAlign <= count; off += fFormat.blockAlign) {
      double v = 0.5 * std::sin(fPhase);
      fPhase = std::fmod(fPhase + step, 2 * std::numbers::pi);
      for (uint16_t c = 0; c < fFormat.channels; c++)
        PutSample(buffer + off + size_t{c} * bytes, fFormat.bits, v);
    }
  }

 private:
  double fHz;
  double fPhase = 0;
};

// A WAVE file converted once into the opened format and played in a loop.
class LoopSource : public VirtualSource {
 public:
  LoopSource(const PcmFormat& f, bool realtime, std::vector<uint8_t> data)
      : VirtualSource(f, realtime), fData(std::move(data)) {}

 protected:
  void Generate(uint8_t* buffer, uint32_t count) override {
    uint32_t off = 0;
    while (off < count) {
      size_t c = std::min<size_t>(count - off, fData.size() - fPos);
      std::memcpy(buffer + off, fData.data() + fPos, c);
      off += c;
      fPos = (fPos + c) % fData.size();
    }
  }

 private:
  std::vector<uint8_t> fData;
  size_t fPos = 0;
};

// ---- minimal WAVE reading --------------------------------------------------------------------

constexpr uint64_t kMaxLoopFile = 256ull << 20;

// The sound of the open RIFF file H: its "fmt " chunk, then the "data" chunk after it, read
// through the WAVE header service (which bounds every search by the file's real end).
bool ReadWaveChunks(HMMIO h, const std::string& path, WaveData* w, std::string* why) {
  WaveHeaderInfo found;
  const WaveHeaderStep step = WaveReadHeader(h, 0, &found);
  if (step == WaveHeaderStep::riff || step == WaveHeaderStep::unsized) {
    *why = path + " is not a RIFF WAVE file";
    return false;
  }
  if (step != WaveHeaderStep::ok || found.record.size() < 16) {
    *why = path + " has no format chunk followed by a data chunk";
    return false;
  }
  const uint8_t* r = found.record.data();
  w->tag = wfx::FormatTag(r);
  w->channels = wfx::Channels(r);
  w->rate = wfx::SamplesPerSec(r);
  w->blockAlign = wfx::BlockAlign(r);
  w->bits = wfx::BitsPerSample(r);
  // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the real tag.
  if (w->tag == 0xFFFE && found.record.size() >= 40) w->tag = GetLE16(r + 24);
  bool intOk = w->tag == 1 && (w->bits == 8 || w->bits == 16 || w->bits == 24 || w->bits == 32);
  bool floatOk = w->tag == 3 && (w->bits == 32 || w->bits == 64);
  if ((!intOk && !floatOk) || w->channels == 0 || w->channels > 32 || w->rate == 0 ||
      w->blockAlign != w->channels * (w->bits / 8)) {
    *why = path + " is not integer or float PCM";
    return false;
  }
  if (found.data.cksize > kMaxLoopFile) {
    *why = path + " is larger than 256 MB";
    return false;
  }
  // The declared size may claim more than the file holds: keep what is there.
  w->data.clear();
  uint8_t buf[65536];
  for (DWORD left = found.data.cksize; left > 0;) {
    const int32_t n = mmioRead(h, buf, int32_t(std::min<DWORD>(left, sizeof buf)));
    if (n <= 0) break;
    w->data.insert(w->data.end(), buf, buf + n);
    left -= DWORD(n);
  }
  w->data.resize(w->data.size() - w->data.size() % w->blockAlign);
  if (w->data.empty()) {
    *why = path + " holds no samples";
    return false;
  }
  return true;
}

bool ReadWave(const std::string& path, WaveData* w, std::string* why) {
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_READ);
  if (!h) {
    const int error = errno;
    *why = "cannot open " + path + (error ? ": " + SysErrorMessage(error) : std::string());
    return false;
  }
  const bool ok = ReadWaveChunks(h, path, w, why);
  mmioClose(h, 0);
  return ok;
}

}  // namespace

bool ParseWave(const std::vector<uint8_t>& file, const std::string& path, WaveData* w,
               std::string* why) {
  MMIOINFO info;
  info.pIOProc = &mmioMemoryIOProc;
  info.adwInfo[0] = reinterpret_cast<uintptr_t>(file.data());
  info.adwInfo[1] = file.size();
  HMMIO h = mmioOpenA(nullptr, &info, MMIO_READ);
  if (!h) {
    *why = path + " is not a RIFF WAVE file";
    return false;
  }
  const bool ok = ReadWaveChunks(h, path, w, why);
  mmioClose(h, 0);
  return ok;
}

// Converts the file's samples to the opened format (rate, channels, width) through the codec
// manager's one resampler wrapper.
bool ConvertTo(const WaveData& w, const PcmFormat& f, std::vector<uint8_t>* out, std::string* why) {
  const size_t frames = w.data.size() / w.blockAlign;
  // The resampler's filter grows with the ratio of the rates: keep both within what sound
  // hardware uses.
  auto usual = [](uint32_t rate) { return rate >= 1000 && rate <= 768000; };
  if (w.rate != f.rate && (!usual(w.rate) || !usual(f.rate))) {
    *why = "cannot convert " + std::to_string(w.rate) + " Hz to " + std::to_string(f.rate) +
           " Hz (rates from 1000 to 768000 Hz can be converted)";
    return false;
  }
  // The converted loop is held in memory: refuse what would pass 256 MB (a long file at a low
  // rate opened at a high one grows by the ratio of the rates).
  const uint64_t outFrames = uint64_t(frames) * f.rate / w.rate + 64;
  if (frames == 0 || outFrames * f.blockAlign > kMaxLoopFile || outFrames > INT32_MAX / 2) {
    *why = "the input file converted to the opened format would pass 256 MB";
    return false;
  }
  acm::SampleLayout in{w.rate, w.channels, w.bits, w.tag == 3};
  acm::SampleLayout to{f.rate, f.channels, f.bits, false};
  auto resampler = acm::Resampler::Create(in, to);
  if (!resampler) {
    *why = "cannot convert the input file to the opened format";
    return false;
  }
  const uint32_t outFrameBytes = to.FrameBytes();
  std::vector<uint8_t> conv((size_t(resampler->OutFramesFor(frames)) + resampler->Slack() + 64) *
                            outFrameBytes);
  size_t made = 0;
  auto run = [&](const uint8_t* src, uint32_t n) {
    const uint32_t room = static_cast<uint32_t>(conv.size() / outFrameBytes - made);
    const int got = resampler->Run(src, n, conv.data() + made * outFrameBytes, room);
    if (got < 0) return false;
    made += size_t(got);
    return true;
  };
  bool ok = true;
  for (size_t done = 0; ok && done < frames;) {
    const uint32_t n =
        static_cast<uint32_t>(std::min<size_t>(frames - done, acm::Resampler::kMaxFrames));
    ok = run(w.data.data() + done * w.blockAlign, n);
    done += n;
  }
  if (ok) ok = run(nullptr, 0);
  if (!ok || made == 0) {
    *why = "cannot convert the input file to the opened format";
    return false;
  }
  conv.resize(made * outFrameBytes);
  *out = std::move(conv);
  return true;
}

namespace {

// ---- sink ------------------------------------------------------------------------------------

class VirtualSink : public PlaybackSink {
 public:
  // File: an open WAVE file standing in its data chunk (nullptr: the sound is discarded);
  // Broken: its header could not be written, so the first buffer fails as a device does.
  VirtualSink(const PcmFormat& f, bool realtime, HMMIO file, const WaveChunks& chunks,
              bool broken = false)
      : fFormat(f),
        fRealtime(realtime),
        fPacer(f.avgBytesPerSec),
        fFile(file),
        fChunks(chunks),
        fBroken(broken) {}
  ~VirtualSink() override {
    if (fFile) mmioClose(fFile, 0);
  }
  bool OnDemand() const override { return !fRealtime; }
  uint32_t ChunkBytes() const override { return TenMilliseconds(fFormat); }
  bool Start() override {
    fPacer.Restart();
    return true;
  }
  void Stop(bool) override {}
  bool Play(const uint8_t* buffer, uint32_t count) override {
    // Like a real device, only whole frames are played: the bytes of a split frame are lost
    // here, so that a caller handing over partial frames is heard (and tested) as it would be.
    count -= count % fFormat.blockAlign;
    if (fFile && fBroken) {
      SetErrorDetail("the output file has no room for its header");
      return false;
    }
    if (fFile) {
      // The file cannot pass what the chunk service writes (2 GiB less one byte, with the
      // header and a pad byte); what goes beyond is discarded.
      const int64_t room = std::min<int64_t>(count, kMaxData - fWritten);
      // A file that cannot take the sound is a device failure.
      if (room > 0 && mmioWrite(fFile, buffer, static_cast<int32_t>(room)) != room) {
        SetErrorDetail("the output file can take no more sound");
        return false;
      }
      fWritten += std::max<int64_t>(room, 0);
    }
    if (fRealtime) fPacer.Advance(count);
    return true;
  }
  void Finish() override {
    if (!fFile) return;
    // The real sizes of the data and RIFF chunks, and the data chunk's pad byte.
    if (!fBroken) WaveFinishSizes(fFile, &fChunks);
    mmioClose(fFile, 0);
    fFile = nullptr;
  }

 private:
  static constexpr int64_t kMaxData = std::numeric_limits<int32_t>::max() - 64;

  PcmFormat fFormat;
  bool fRealtime;
  Pacer fPacer;
  HMMIO fFile;
  WaveChunks fChunks;
  bool fBroken;
  int64_t fWritten = 0;
};

// Creates the WAVE file PATH for the format and leaves it open in its data chunk (a 16-byte
// PCM record, no fact chunk), whose sizes the sink writes when it finishes. A file that takes
// no header (a full disk) stays open with headerWritten false: like a device, it fails when
// sound is played into it.
HMMIO CreateWaveFile(const std::string& path, const PcmFormat& f, WaveChunks* chunks,
                     bool* headerWritten, std::string* why) {
  errno = 0;
  HMMIO h = mmioOpenA(path.c_str(), nullptr, MMIO_CREATE | MMIO_WRITE);
  if (!h) {
    const int error = errno;
    *why = "cannot create " + path + (error ? ": " + SysErrorMessage(error) : std::string());
    return nullptr;
  }
  uint8_t format[16];
  wfx::SetFormatTag(format, WAVE_FORMAT_PCM);
  wfx::SetChannels(format, f.channels);
  wfx::SetSamplesPerSec(format, f.rate);
  wfx::SetAvgBytesPerSec(format, f.avgBytesPerSec);
  wfx::SetBlockAlign(format, f.blockAlign);
  wfx::SetBitsPerSample(format, f.bits);
  *headerWritten =
      WaveWriteHeader(h, format, sizeof format, WaveFactChunk{}, chunks) == WaveHeaderStep::ok;
  return h;
}

// ---- backend ---------------------------------------------------------------------------------

class VirtualBackend : public Backend {
 public:
  std::vector<DeviceInfo> Devices(bool input) override {
    if (input)
      return {{"Virtual input (" + Env("FONORA_VIRTUAL_INPUT", "silence") + ")", "", 32, true}};
    return {{"Virtual output (" + Env("FONORA_VIRTUAL_OUTPUT", "null") + ")", "", 32, true}};
  }

  MMRESULT OpenInput(UINT, const PcmFormat& f, bool queryOnly,
                     std::unique_ptr<CaptureSource>* source) override {
    int pace = Pace();
    if (pace < 0) return MMSYSERR_NODRIVER;
    std::vector<Drop> drops;
    if (!ParseDrops(Env("FONORA_VIRTUAL_DROP", ""), f, &drops)) return MMSYSERR_NODRIVER;
    auto made = [&](std::unique_ptr<VirtualSource> built) {
      built->SetDrops(std::move(drops));
      *source = std::move(built);
    };
    std::string setting = Env("FONORA_VIRTUAL_INPUT", "silence");
    std::string why;
    if (setting == "silence") {
      if (!queryOnly) made(std::make_unique<SilenceSource>(f, pace == 1));
      return MMSYSERR_NOERROR;
    }
    if (setting.rfind("tone:", 0) == 0) {
      char* end = nullptr;
      double hz = std::strtod(setting.c_str() + 5, &end);
      if (end == setting.c_str() + 5 || *end || !(hz > 0 && hz < 1e6)) {
        SetErrorDetail("FONORA_VIRTUAL_INPUT tone frequency \"" + setting.substr(5) +
                       "\" is not a frequency in Hz");
        return MMSYSERR_NODRIVER;
      }
      if (!queryOnly) made(std::make_unique<ToneSource>(f, pace == 1, hz));
      return MMSYSERR_NOERROR;
    }
    if (setting.rfind("file:", 0) == 0) {
      WaveData w;
      std::vector<uint8_t> data;
      if (!ReadWave(setting.substr(5), &w, &why) || !ConvertTo(w, f, &data, &why)) {
        SetErrorDetail("FONORA_VIRTUAL_INPUT: " + why);
        return MMSYSERR_NODRIVER;
      }
      if (!queryOnly) made(std::make_unique<LoopSource>(f, pace == 1, std::move(data)));
      return MMSYSERR_NOERROR;
    }
    SetErrorDetail("FONORA_VIRTUAL_INPUT is \"" + setting +
                   "\"; it must be tone:HZ, silence or file:PATH.wav");
    return MMSYSERR_NODRIVER;
  }

  MMRESULT OpenOutput(UINT, const PcmFormat& f, bool queryOnly,
                      std::unique_ptr<PlaybackSink>* sink) override {
    int pace = Pace();
    if (pace < 0) return MMSYSERR_NODRIVER;
    std::string setting = Env("FONORA_VIRTUAL_OUTPUT", "null");
    if (setting == "null") {
      if (!queryOnly) *sink = std::make_unique<VirtualSink>(f, pace == 1, nullptr, WaveChunks{});
      return MMSYSERR_NOERROR;
    }
    if (setting.rfind("file:", 0) == 0 && setting.size() > 5) {
      if (queryOnly) return MMSYSERR_NOERROR;
      std::string why;
      WaveChunks chunks;
      bool headerWritten = false;
      HMMIO file = CreateWaveFile(setting.substr(5), f, &chunks, &headerWritten, &why);
      if (!file) {
        SetErrorDetail("FONORA_VIRTUAL_OUTPUT: " + why);
        return MMSYSERR_ERROR;
      }
      *sink = std::make_unique<VirtualSink>(f, pace == 1, file, chunks, !headerWritten);
      return MMSYSERR_NOERROR;
    }
    SetErrorDetail("FONORA_VIRTUAL_OUTPUT is \"" + setting +
                   "\"; it must be null or file:PATH.wav");
    return MMSYSERR_NODRIVER;
  }
};

}  // namespace

Backend& TheVirtualBackend() {
  static VirtualBackend b;
  return b;
}

}  // namespace fonora::audio
