// SPDX-License-Identifier: MIT
// fonora play IN.wav: a playback session (the one the component plays with) decodes the stored
// format to PCM on an output device; returns when the played event arrives, or stops at Ctrl-C.
#include <iostream>
#include <memory>
#include <string>

#include "CommandFiles.h"
#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "Messages.h"
#include "Progress.h"
#include "StoredWave.h"
#include "audio/WaveDevices.h"
#include "codec/FormatText.h"
#include "platform/mmreg.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"
#include "session/PlaybackSession.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string in;
  int device = 0;
  double start = 0;  // seconds into the recording
};

struct PlayingState {
  bool played = false;
  std::string error;
};

void Play(const Options& O) {
  const UINT devices = waveOutGetNumDevs();
  if (devices == 0) {
    const std::string detail = WaveLastErrorDetail();
    throw Exception(std::string("no output device is available (FONORA_AUDIO=virtual selects a "
                                "virtual one)") +
                    (detail.empty() ? "" : " (" + detail + ")"));
  }
  if (O.device < -1 || O.device >= int64_t(devices))
    throw UsageError(Format("--device %d: output devices are numbered 0 to %u (-1: the default)",
                            O.device, devices - 1));
  TVxSyncThreadScope delivery;
  auto state = std::make_shared<PlayingState>();
  // As the component plays: to whatever PCM the codec suggests, in real time, no thread stage.
  PlaybackSettings settings;
  settings.device = O.device;
  settings.source = OpenInputFile(O.in);
  settings.realtime = true;
  settings.threadStage = false;
  settings.events.ended = [state] { state->played = true; };
  settings.events.failed = [state](const Exception& Failure) {
    if (state->error.empty()) state->error = MessageWithDetail(Failure);
  };
  auto session =
      NamingFile(O.in, [&] { return std::make_unique<PlaybackSession>(std::move(settings)); });
  CheckPcmReadChain(session->Stored(), session->Ready(), O.in);
  const TStoredWave stored = StoredWaveOf(session->Stored());
  const int64_t startMS = StartMilliseconds(O.start, session->Stored().PlayingMs);
  if (startMS > 0) session->SeekMS(startMS);
  const double startSeconds = double(startMS) / 1000;

  bool stopped = false;
  double playedSeconds = 0;
  {
    try {
      session->Start();
    } catch (const Exception& e) {
      // The thread's text, with what the device service found wrong beside it.
      const std::string detail = WaveLastErrorDetail();
      throw Exception(detail.empty() ? e.Message() : e.Message() + " (" + detail + ")");
    }
    TProgress progress("playing");
    auto done = [&] {
      playedSeconds = progress.ElapsedSeconds();
      progress.Update(stored.seconds > 0 ? (startSeconds + playedSeconds) / stored.seconds : -1,
                      startSeconds + playedSeconds);
      return state->played || !state->error.empty() || Interrupted();
    };
    while (!CheckSynchronizeUntil(done, 1000)) {
    }
    stopped = !state->played && state->error.empty();
    progress.Finish();
    // The device stops; a failure on the way arrives through the delivery, to the session.
    session->Stop();
  }
  CheckSynchronize(0);
  if (!state->error.empty()) throw Exception(state->error);
  Note(O.in + ": " + (stopped ? "stopped after " : "played ") +
       SecondsText(stopped ? playedSeconds : stored.seconds - startSeconds) + " of " +
       FormatToText(*stored.format) + (startMS > 0 ? ", from " + SecondsText(startSeconds) : ""));
}

void Setup(CLI::App& Sub) {
  auto o = std::make_shared<Options>();
  Sub.add_option("in", o->in, "WAVE file to play")->required();
  Sub.add_option("--device", o->device,
                 "output device number (see fonora devices; 0 and -1: the default)");
  AddStartOption(Sub, o->start);
  AddDeviceEnvironmentHelp(Sub);
  Sub.callback([o] { RunCommand("play", [&] { Play(*o); }); });
}

CommandRegistrar reg("play", "Play a WAVE file on an output device", &Setup);

}  // namespace
}  // namespace fonora::cli
