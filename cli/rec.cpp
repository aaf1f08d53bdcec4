// SPDX-License-Identifier: MIT
// fonora rec OUT.wav: a recording session (the one the component records with) writes device
// buffers into a write chain, which compresses them (when --to asks for it) into a WAVE file.
// Stops after exactly --seconds of frames, on Ctrl-C, on a device or write failure, or when the
// file can hold no more. What reached the file is kept as a complete file; a failure still
// fails the command.
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "CommandFiles.h"
#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "LoudnessReport.h"
#include "Messages.h"
#include "Progress.h"
#include "StoredWave.h"
#include "TakeReports.h"
#include "TerminalKeys.h"
#include "WaveConversion.h"
#include "audio/WaveDevices.h"
#include "codec/FormatText.h"
#include "platform/mmreg.h"
#include "platform/rtl/FailureText.h"
#include "platform/rtl/SysUtils.h"
#include "session/RecordingSession.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string out;
  double seconds = 0;
  std::string device = "0";
  std::string input = "pcm:44100:16:2";
  std::string to;
  bool overwrite = false;
  std::optional<double> trimSilence;
  std::optional<double> startOnSound;
  int32_t preRollMs = 300;
};

// What the delivered events report. Shared with the handlers, which may run after the
// recording thread is gone.
struct RecordingState {
  bool limitReached = false;
  std::string error;
};

// A device refusal as the thread raises it, with what the device service found wrong.
std::string WithDeviceDetail(const std::string& Message) {
  const std::string detail = WaveLastErrorDetail();
  return detail.empty() ? Message : Message + " (" + detail + ")";
}

void Record(const Options& O) {
  auto input = ParseFormatOption("--input", O.input);
  if (input->FormatTag() != WAVE_FORMAT_PCM || !input->IsValid())
    throw UsageError(
        Format("--input %s: the device needs a complete PCM format such as "
               "pcm:44100:16:2",
               O.input));
  std::unique_ptr<TVxWaveFormat> target;
  if (!O.to.empty()) target = ParseFormatOption("--to", O.to);
  if (O.seconds < 0 || O.seconds > 24 * 3600)
    throw UsageError("--seconds must lie between 0 and 86400");
  const UINT devices = waveInGetNumDevs();
  if (devices == 0)
    throw Exception(WithDeviceDetail(
        "no input device is available (FONORA_AUDIO=virtual selects a virtual one)"));
  int32_t device = 0;
  if (!ParseDeviceNumber(O.device, &device))
    device = InputDeviceByName(O.device);
  else if (device < -1 || device >= int64_t(devices))
    throw UsageError(Format("--device %d: input devices are numbered 0 to %u (-1: the default)",
                            device, devices - 1));
  // Found out now rather than after the whole recording.
  struct stat st;
  if (::stat(O.out.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    throw Exception(Format("%s: is a directory", O.out));

  TVxSyncThreadScope delivery;
  auto state = std::make_shared<RecordingState>();
  TOutputFile output(O.out, O.overwrite);
  std::string storedText = O.to.empty() ? O.input : O.to;
  double recordedSeconds = 0;
  long long outBytes = 0;
  int64_t takenBytes = 0;  // of sound the take holds
  std::string failure;     // the recording ended by a failure; the file keeps what it got
  std::string stoppedAt;   // the limit the take stopped at
  std::string losses;      // the summary's count of lost sound
  {
    RecordingSettings settings;
    settings.device = device;
    settings.input = input.get();
    settings.stored = target.get();
    // A live source: the codecs work in real time, and a write-behind thread keeps their work
    // off the device's path.
    settings.realtime = true;
    settings.threadStage = true;
    settings.bufferMS = 3000;
    // Exactly the frames of the asked seconds.
    if (O.seconds > 0) {
      settings.exactFrames = static_cast<int64_t>(O.seconds * input->SamplesPerSec() + 0.5);
      if (settings.exactFrames == 0) settings.limitMS = 1;
    }
    settings.startOnSoundDb = O.startOnSound;
    settings.preRollMS = O.preRollMs;
    settings.file = output.Stream();
    // Past 2 GiB the file goes on as RF64.
    settings.longFileBytes = LongFileBytes();
    settings.events.ended = [state] { state->limitReached = true; };
    settings.events.failed = [state](const Exception& Failure) {
      if (state->error.empty()) state->error = MessageWithDetail(Failure);
    };
    TProgress* shownProgress = nullptr;
    settings.soundLost = [&](const SoundLoss& Loss) { NoteSoundLoss(O.out, Loss, shownProgress); };
    settings.limits.diskFolder = FolderOf(output.TempName());
    settings.limitNear = [&](const TakeLimit& Limit, int64_t LeftMs) {
      NoteLimitNear(O.out, Limit, LeftMs, shownProgress);
    };
    RecordingSession session(std::move(settings));
    if (!session.Ready()) throw Exception(Format("no conversion from %s to %s", O.input, O.to));
    try {
      session.Start();
    } catch (const Exception& e) {
      throw Exception(WithDeviceDetail(e.Message()));
    }

    NoteTakeLimits(O.out, session.Limits(), O.seconds > 0 ? int64_t(O.seconds * 1000) : 0);
    std::optional<TSoundWait> wait;
    if (O.startOnSound) wait.emplace(O.out, *O.startOnSound);
    TTerminalKeys keys;
    NotePauseKey(keys, O.out);
    TProgress progress("recording");
    shownProgress = &progress;
    const double byteRate = input->AvgBytesPerSec();
    auto done = [&] {
      PauseOnKey(keys, O.out, &progress, session.Paused(),
                 [&](bool Pause) { Pause ? session.Pause() : session.Resume(); });
      if (wait) wait->Update(session.WaitingForSound(), &progress);
      const double s = session.BytesRecorded() / byteRate;
      progress.Update(O.seconds > 0 ? s / O.seconds : -1, s);
      return state->limitReached || session.ExactLimitReached() || !state->error.empty() ||
             Interrupted();
    };
    while (!CheckSynchronizeUntil(done, 1000)) {
    }
    progress.Finish();
    // The device stops; the last, partly filled buffer still goes in.
    session.Stop();
    if (const TakeLimit* at = session.StoppedAtLimit()) stoppedAt = at->what;
    // A failure in the recorder's last steps arrives through the delivery as well.
    CheckSynchronize(0);
    failure = state->error;
    // Finishing the chain drains the thread stage, flushes the encoders and completes the
    // file; what fails there is reported like a failure while recording.
    if (!session.Finish() && failure.empty()) failure = session.FinishFailure();
    outBytes = output.Direct() ? session.Target()->Stream()->Size() : output.WrittenBytes();
    takenBytes = session.BytesRecorded();
    losses = LossesSummary(session.LossCount(), session.LostMs());
    shownProgress = nullptr;
  }
  // What the finished file holds, read back before it takes the target's name. A file that
  // cannot be read back is not kept.
  if (!output.Direct()) {
    try {
      const TStoredWave written = ReadBackWave(output.TempName(), O.out);
      recordedSeconds = written.seconds;
      storedText = FormatToText(*written.format);
    } catch (const Exception&) {
      if (!failure.empty()) throw Exception(failure);
      throw;
    }
  }
  // A start on sound that heard none: no file.
  if (O.startOnSound && failure.empty() && takenBytes == 0)
    throw Exception(
        Format("%s: no sound came above %g dBFS; nothing was recorded", O.out, *O.startOnSound));
  if (!failure.empty()) {
    // Whatever reached the file is kept, as a complete file; the failure still fails the
    // command.
    if (recordedSeconds > 0) {
      output.Commit();
      throw Exception(Format("%s (%s kept in %s)", failure, SecondsText(recordedSeconds), O.out));
    }
    throw Exception(failure);
  }
  // Silence at the ends left out: the finished take converted once more, keeping its span of
  // sound in its own format. Should that fail, the whole take is kept and the reason said.
  TOutputFile* kept = &output;
  std::optional<TOutputFile> trimmed;
  std::string trimText;
  if (O.trimSilence && !output.Direct()) {
    try {
      TFileStream take(output.TempName(), fmOpenRead);
      const SoundSpan span = SpanOfSound(&take, O.out, *O.trimSilence);
      const TStoredWave stored = ReadBackWave(output.TempName(), O.out);
      TConversion c;
      c.inName = O.out;
      c.targetText = storedText;
      c.target = stored.format.get();
      c.keep = span;
      c.longFileBytes = LongFileBytes();
      const TConversionResult result = ConvertWave(
          &take, [&]() -> TOutputFile& { return trimmed.emplace(O.out, O.overwrite); }, c);
      recordedSeconds = ReadBackWave(trimmed->TempName(), O.out).seconds;
      outBytes = result.outBytes;
      trimText = TrimText(span);
      kept = &*trimmed;
    } catch (const std::exception& e) {
      trimmed.reset();
      Note(O.out + ": the silence was not trimmed (" + e.what() + "); the whole take is kept");
    }
  }
  kept->Commit();
  Note(O.out + ": " + SecondsText(recordedSeconds) + " recorded as " + O.input + ", stored as " +
       storedText + ", " + BytesText(outBytes) + losses + trimText);
  // Stopped by a limit, not by the user: the take is complete up to it, and the command fails.
  if (!stoppedAt.empty()) throw Exception(TakeStoppedText(O.out, stoppedAt));
}

void Setup(CLI::App& Sub) {
  auto o = std::make_shared<Options>();
  Sub.add_option("out", o->out, "WAVE file to write (appears when the recording is finished)")
      ->required();
  Sub.add_option("--seconds", o->seconds, "stop after this many seconds (default: at Ctrl-C)");
  Sub.add_option("--device", o->device,
                 "input device: its number or its name, or a part of the name that only it has "
                 "(see fonora devices; 0 and -1: the default)");
  Sub.add_option("--input", o->input, "PCM format the device records")
      ->default_str("pcm:44100:16:2");
  Sub.add_option("--to", o->to, "stored format (default: the input format); " + FormatTextsHelp());
  AddOverwriteFlag(Sub, o->overwrite);
  AddTrimSilenceOption(Sub, o->trimSilence);
  AddStartOnSoundOptions(Sub, o->startOnSound, o->preRollMs);
  AddDeviceEnvironmentHelp(Sub);
  Sub.callback([o] { RunCommand("rec", [&] { Record(*o); }); });
}

CommandRegistrar reg("rec", "Record from an input device into a WAVE file", &Setup);

}  // namespace
}  // namespace fonora::cli
