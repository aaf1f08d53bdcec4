// SPDX-License-Identifier: MIT
// The PortAudio backend: the devices of PortAudio's default host API (ALSA on Linux, which also
// reaches PulseAudio and PipeWire through their ALSA plugins), driven with PortAudio's blocking
// read and write calls on the device's worker thread. Devices are named as ALSA describes them.
//
// A format the device cannot take is either converted by the host (ALSA's plug layer) or refused
// by PortAudio, which never changes the rate behind our back; a refusal answers WAVERR_BADFORMAT.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "audio/AudioBackend.h"
#include "audio/backends/PortAudioLibraries.h"

namespace fonora::audio {
namespace {

// PortAudio's set-up and its stream creation are not thread-safe; this guards them.
std::mutex gPaMutex;
bool gPaInitialized = false;
PaError gPaInitError = paNoError;

// Probing the host's devices makes ALSA and JACK print pages of diagnostics on stderr. Their
// own reporting hooks are pointed at a function that drops them (unless FONORA_AUDIO_DEBUG is
// set), so the process's stderr, which other threads write to meanwhile, is never touched.
void DropAlsaMessage(const char*, int, const char*, int, const char*, ...) {}
void DropJackMessage(const char*) {}

void SilenceHostLibraries() {
  const char* debug = std::getenv("FONORA_AUDIO_DEBUG");
  if (debug && *debug) return;
  snd_lib_error_set_handler(&DropAlsaMessage);
  jack_set_error_function(&DropJackMessage);
  jack_set_info_function(&DropJackMessage);
}

// ALSA's descriptions of its named devices ("pulse": "PulseAudio Sound Server"), first lines
// only, read once with PortAudio's set-up (PortAudio lists the devices once, too).
std::map<std::string, std::string>& gAlsaDescriptions = *new std::map<std::string, std::string>;

void ReadAlsaDescriptions() {
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return;
  for (void** h = hints; *h; h++) {
    char* name = snd_device_name_get_hint(*h, "NAME");
    char* desc = snd_device_name_get_hint(*h, "DESC");
    if (name && desc) {
      std::string first(desc);
      first = first.substr(0, first.find('\n'));
      if (!first.empty()) gAlsaDescriptions.emplace(name, first);
    }
    std::free(name);
    std::free(desc);
  }
  snd_device_name_free_hint(hints);
}

// What a person recognises a device by: PortAudio's name of a sound card ("HDA Intel PCH: ALC3246
// Analog (hw:0,0)") as it is; a named ALSA device ("pulse") as its description with the name in
// parentheses ("PulseAudio Sound Server (pulse)").
DeviceInfo Describe(const char* paName, uint16_t channels, bool isDefault) {
  const std::string name(paName);
  const auto d = gAlsaDescriptions.find(name);
  if (d == gAlsaDescriptions.end() || name.find(':') != std::string::npos)
    return {name, "", channels, isDefault};
  return {d->second + " (" + name + ")", name, channels, isDefault};
}

// With gPaMutex held.
bool EnsureInitialized() {
  if (!gPaInitialized) {
    SilenceHostLibraries();
    gPaInitError = Pa_Initialize();
    gPaInitialized = true;
    if (gPaInitError == paNoError) ReadAlsaDescriptions();
  }
  if (gPaInitError != paNoError) {
    SetErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(gPaInitError));
    return false;
  }
  return true;
}

// The devices of the default host API in one direction, as PortAudio indices, the default
// device first.
std::vector<PaDeviceIndex> DeviceList(bool input, PaDeviceIndex* defaultDevice) {
  std::vector<PaDeviceIndex> list;
  *defaultDevice = paNoDevice;
  PaHostApiIndex api = Pa_GetDefaultHostApi();
  const PaHostApiInfo* info = api >= 0 ? Pa_GetHostApiInfo(api) : nullptr;
  if (!info) return list;
  *defaultDevice = input ? info->defaultInputDevice : info->defaultOutputDevice;
  for (int i = 0; i < info->deviceCount; i++) {
    PaDeviceIndex d = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
    const PaDeviceInfo* di = Pa_GetDeviceInfo(d);
    if (di && (input ? di->maxInputChannels : di->maxOutputChannels) > 0) list.push_back(d);
  }
  // Device 0 is the system's default, as on the other backends.
  auto def = std::find(list.begin(), list.end(), *defaultDevice);
  if (def != list.end()) std::rotate(list.begin(), def, def + 1);
  return list;
}

PaSampleFormat SampleFormat(uint16_t bits) {
  switch (bits) {
    case 8:
      return paUInt8;  // 8-bit WAVE samples are unsigned
    case 16:
      return paInt16;
    case 24:
      return paInt24;
    default:
      return paInt32;
  }
}

uint32_t ChunkOf(const PcmFormat& f) { return std::max<uint32_t>(1, f.rate / 50) * f.blockAlign; }

class PaSource : public CaptureSource {
 public:
  PaSource(PaStream* s, const PcmFormat& f) : fStream(s), fFormat(f) {}
  ~PaSource() override {
    std::lock_guard g(gPaMutex);
    Pa_CloseStream(fStream);
  }
  bool OnDemand() const override { return false; }
  uint32_t ChunkBytes() const override { return ChunkOf(fFormat); }
  bool Start() override {
    fSeen = -1;
    return Pa_StartStream(fStream) == paNoError;
  }
  void Stop() override { Pa_AbortStream(fStream); }
  bool Capture(uint8_t* buffer, uint32_t count) override {
    PaError e = Pa_ReadStream(fStream, buffer, count / fFormat.blockAlign);
    // How much an overflow lost, from the clock: the frames the host should have made since the
    // last read, against those it did (read now, or waiting to be read).
    const auto now = std::chrono::steady_clock::now();
    const int64_t waiting = std::max<signed long>(0, Pa_GetStreamReadAvailable(fStream));
    const int64_t seen = count / fFormat.blockAlign + waiting;
    if (e == paInputOverflowed) {
      gHostInputOverflows++;
      uint64_t lost = 0;
      if (fSeen >= 0) {
        const double due =
            std::chrono::duration<double>(now - fLastRead).count() * fFormat.rate + fSeen;
        lost = uint64_t(std::max<double>(0, std::floor(due - seen)));
      }
      fLosses.push_back({0, lost * fFormat.blockAlign});
    }
    fSeen = waiting;
    fLastRead = now;
    if (e == paNoError || e == paInputOverflowed) return true;
    SetErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(e));
    return false;
  }
  std::vector<Loss> TakeLosses() override { return std::exchange(fLosses, {}); }

 private:
  PaStream* fStream;
  PcmFormat fFormat;
  // Frames waiting in the host's buffer after the last read (-1: none yet), and when it was.
  int64_t fSeen = -1;
  std::chrono::steady_clock::time_point fLastRead;
  std::vector<Loss> fLosses;
};

class PaSink : public PlaybackSink {
 public:
  PaSink(PaStream* s, const PcmFormat& f) : fStream(s), fFormat(f) {}
  ~PaSink() override {
    std::lock_guard g(gPaMutex);
    Pa_CloseStream(fStream);
  }
  bool OnDemand() const override { return false; }
  uint32_t ChunkBytes() const override { return ChunkOf(fFormat); }
  bool Start() override { return Pa_StartStream(fStream) == paNoError; }
  void Stop(bool drain) override { drain ? Pa_StopStream(fStream) : Pa_AbortStream(fStream); }
  bool Play(const uint8_t* buffer, uint32_t count) override {
    PaError e = Pa_WriteStream(fStream, buffer, count / fFormat.blockAlign);
    if (e == paOutputUnderflowed) gHostOutputUnderflows++;
    if (e == paNoError || e == paOutputUnderflowed) return true;
    SetErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(e));
    return false;
  }

 private:
  PaStream* fStream;
  PcmFormat fFormat;
};

MMRESULT MapError(PaError e) {
  SetErrorDetail(std::string("PortAudio: ") + Pa_GetErrorText(e));
  switch (e) {
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paInvalidChannelCount:
      return WAVERR_BADFORMAT;
    case paDeviceUnavailable:
      return MMSYSERR_ALLOCATED;
    case paInsufficientMemory:
      return MMSYSERR_NOMEM;
    default:
      return MMSYSERR_ERROR;
  }
}

class PortAudioBackend : public Backend {
 public:
  std::vector<DeviceInfo> Devices(bool input) override {
    std::lock_guard g(gPaMutex);
    std::vector<DeviceInfo> out;
    if (!EnsureInitialized()) return out;
    PaDeviceIndex def;
    for (PaDeviceIndex d : DeviceList(input, &def)) {
      const PaDeviceInfo* di = Pa_GetDeviceInfo(d);
      out.push_back(Describe(
          di->name, static_cast<uint16_t>(input ? di->maxInputChannels : di->maxOutputChannels),
          d == def));
    }
    return out;
  }

  MMRESULT OpenInput(UINT index, const PcmFormat& f, bool queryOnly,
                     std::unique_ptr<CaptureSource>* source) override {
    PaStream* s = nullptr;
    MMRESULT r = OpenStream(true, index, f, queryOnly, &s);
    if (r == MMSYSERR_NOERROR && !queryOnly) *source = std::make_unique<PaSource>(s, f);
    return r;
  }

  MMRESULT OpenOutput(UINT index, const PcmFormat& f, bool queryOnly,
                      std::unique_ptr<PlaybackSink>* sink) override {
    PaStream* s = nullptr;
    MMRESULT r = OpenStream(false, index, f, queryOnly, &s);
    if (r == MMSYSERR_NOERROR && !queryOnly) *sink = std::make_unique<PaSink>(s, f);
    return r;
  }

 private:
  MMRESULT OpenStream(bool input, UINT index, const PcmFormat& f, bool query, PaStream** stream) {
    std::lock_guard g(gPaMutex);
    if (!EnsureInitialized()) return MMSYSERR_NODRIVER;
    PaDeviceIndex def;
    auto list = DeviceList(input, &def);
    if (index >= list.size()) return MMSYSERR_BADDEVICEID;
    const PaDeviceInfo* di = Pa_GetDeviceInfo(list[index]);
    PaStreamParameters p{};
    p.device = list[index];
    p.channelCount = f.channels;
    p.sampleFormat = SampleFormat(f.bits);
    // At least 100 ms of host buffering: the worker thread that feeds the stream shares the
    // processor with everything else, and a late write must not become an audible gap.
    p.suggestedLatency =
        std::max(0.1, input ? di->defaultHighInputLatency : di->defaultHighOutputLatency);
    PaError e = input ? Pa_IsFormatSupported(&p, nullptr, f.rate)
                      : Pa_IsFormatSupported(nullptr, &p, f.rate);
    if (e != paFormatIsSupported) {
      MMRESULT r = MapError(e);
      SetErrorDetail(std::string(di->name) + " cannot take " + std::to_string(f.rate) + " Hz " +
                     std::to_string(f.bits) + "-bit " + std::to_string(f.channels) +
                     "-channel PCM (" + Pa_GetErrorText(e) + ")");
      return r == MMSYSERR_ERROR ? WAVERR_BADFORMAT : r;
    }
    if (query) return MMSYSERR_NOERROR;
    e = Pa_OpenStream(stream, input ? &p : nullptr, input ? nullptr : &p, f.rate,
                      paFramesPerBufferUnspecified, paClipOff, nullptr, nullptr);
    if (e != paNoError) return MapError(e);
    return MMSYSERR_NOERROR;
  }
};

}  // namespace

Backend& ThePortAudioBackend() {
  static PortAudioBackend b;
  return b;
}

}  // namespace fonora::audio
