// fonora play IN.wav: the playing thread reads a read chain that decodes the stored format to
// PCM; returns when the played event arrives, or stops at Ctrl-C.
#include <iostream>
#include <memory>
#include <string>

#include "CommandSupport.h"
#include "Commands.h"
#include "devices/TVxPlayingThread.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "audio/WaveDevices.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string in;
  int device = 0;
};

struct PlayingState {
  bool played = false;
  std::string error;
};

void Play(const Options& o) {
  const UINT devices = waveOutGetNumDevs();
  if (devices == 0) {
    const std::string detail = WaveLastErrorDetail();
    throw Exception(std::string("no output device is available (FONORA_AUDIO=virtual selects a "
                                "virtual one)") +
                    (detail.empty() ? "" : " (" + detail + ")"));
  }
  if (o.device < -1 || o.device >= int64_t(devices))
    throw UsageError(Format("--device %d: output devices are numbered 0 to %u (-1: the default)",
                            o.device, devices - 1));
  std::unique_ptr<TFileStream> inFile = OpenInputFile(o.in);
  TVxTStream inBytes(inFile.get());

  // As the component plays: to whatever PCM the codec suggests, in real time, no thread stage.
  TVxWaveStreamFactory factory;
  factory.SetRealtime(true);
  factory.SetMultithreaded(false);
  TStoredWave stored;
  auto chain = CreatePcmReadChain(factory, &inBytes, o.in, stored);

  TVxSyncThreadScope delivery;
  auto state = std::make_shared<PlayingState>();
  bool stopped = false;
  double playedSeconds = 0;
  {
    TVxPlayingThread player(UINT(o.device), chain->AsTStream());
    player.Format()->Assign(TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat());
    player.SetOnPlayed([state](TObject*) { state->played = true; });
    player.SetOnError([state](const std::string& Message) {
      if (state->error.empty()) state->error = Message;
    });
    try {
      player.Play();
    } catch (const Exception& e) {
      // The Part's text, with what the device service found wrong beside it.
      const std::string detail = WaveLastErrorDetail();
      throw Exception(detail.empty() ? e.Message() : e.Message() + " (" + detail + ")");
    }
    TProgress progress("playing");
    auto done = [&] {
      playedSeconds = progress.ElapsedSeconds();
      progress.Update(stored.seconds > 0 ? playedSeconds / stored.seconds : -1, playedSeconds);
      return state->played || !state->error.empty() || Interrupted();
    };
    while (!CheckSynchronizeUntil(done, 1000)) {
    }
    stopped = !state->played && state->error.empty();
    progress.Finish();
  }
  CheckSynchronize(0);
  if (!state->error.empty()) throw Exception(state->error);
  Note(o.in + ": " + (stopped ? "stopped after " : "played ") +
       SecondsText(stopped ? playedSeconds : stored.seconds) + " of " +
       FormatToText(*stored.format));
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("in", o->in, "WAVE file to play")->required();
  sub.add_option("--device", o->device,
                 "output device number (see fonora devices; 0 and -1: the default)");
  AddDeviceEnvironmentHelp(sub);
  sub.callback([o] { RunCommand("play", [&] { Play(*o); }); });
}

CommandRegistrar reg("play", "Play a WAVE file on an output device", &Setup);

}  // namespace
}  // namespace fonora::cli
