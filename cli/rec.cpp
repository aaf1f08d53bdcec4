// fonora rec OUT.wav: the recording thread writes device buffers into a write chain, which
// compresses them (when --to asks for it) into a WAVE file. Stops after --seconds (the thread's
// own recording limit), on Ctrl-C, or on a device failure; a finished recording is kept.
#include <iostream>
#include <memory>
#include <string>

#include "CommandSupport.h"
#include "Commands.h"
#include "devices/TVxRecordingThread.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "audio/WaveDevices.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string out;
  double seconds = 0;
  int device = 0;
  std::string input = "pcm:44100:16:2";
  std::string to;
  bool overwrite = false;
};

// What the delivered events report. Shared with the handlers, which may run after the
// recording thread is gone.
struct RecordingState {
  bool limitReached = false;
  std::string error;
};

void Record(const Options& o) {
  auto input = ParseFormatOption("--input", o.input);
  if (input->FormatTag() != WAVE_FORMAT_PCM || !input->IsValid())
    throw UsageError(
        Format("--input %s: the device needs a complete PCM format such as "
               "pcm:44100:16:2",
               o.input));
  std::unique_ptr<TVxWaveFormat> target;
  if (!o.to.empty()) target = ParseFormatOption("--to", o.to);
  if (o.seconds < 0 || o.seconds > 24 * 3600)
    throw UsageError("--seconds must lie between 0 and 86400");
  const UINT devices = waveInGetNumDevs();
  if (o.device < 0 || UINT(o.device) >= devices)
    throw UsageError(devices == 0 ? std::string("no input device is available")
                                 : Format("--device %d: input devices are numbered 0 to %u",
                                          o.device, devices - 1));

  TVxSyncThreadScope delivery;
  auto state = std::make_shared<RecordingState>();
  TOutputFile output(o.out, o.overwrite);
  std::string storedText = o.to.empty() ? o.input : o.to;
  double recordedSeconds = 0;
  long long outBytes = 0;
  {
    TFileStream outFile(output.TempName(), fmCreate);
    TVxTStream outStream(&outFile);
    TVxWaveStreamFactory factory;
    if (target) factory.SetTargetFormat(target.get());
    // A live source: the codecs work in real time, and a write-behind thread keeps their
    // work off the device's path.
    factory.SetRealtime(true);
    factory.SetBufferSizeMS(3000);
    auto in = TVxWaveStreamFormat::CreateFrom(input.get());
    auto chain = factory.CreateWriteStream(&outStream, in.get());
    if (!chain) throw Exception(Format("no conversion from %s to %s", o.input, o.to));
    {
      TVxRecordingThread recorder(UINT(o.device), chain->AsTStream());
      recorder.Format()->Assign(input.get());
      if (o.seconds > 0) recorder.SetMaxRecordingTime(static_cast<int32_t>(o.seconds * 1000));
      recorder.SetOnLimitReached([state](TObject*) { state->limitReached = true; });
      recorder.SetOnError([state](const std::string& Message) {
        if (state->error.empty()) state->error = Message;
      });
      recorder.StartRecording();

      TProgress progress("recording");
      const double byteRate = input->AvgBytesPerSec();
      auto done = [&] {
        const double s = recorder.BytesRecorded() / byteRate;
        progress.Update(o.seconds > 0 ? s / o.seconds : -1, s);
        return state->limitReached || !state->error.empty() || Interrupted();
      };
      while (!CheckSynchronizeUntil(done, 1000)) {
      }
      progress.Finish();
      // Destroying the thread stops the device; the last, partly filled buffer still goes in.
    }
    // A failure in the recorder's last steps arrives through the delivery as well.
    CheckSynchronize(0);
    // Finishing the chain drains the thread stage, flushes the encoders and completes the file.
    chain.reset();
    outBytes = outFile.Size();
  }
  if (!state->error.empty()) throw Exception(state->error);
  // What the finished file holds, read back before it takes the target's name.
  if (!output.Direct()) {
    const TStoredWave written = ReadBackWave(output.TempName(), o.out);
    recordedSeconds = written.seconds;
    storedText = FormatToText(*written.format);
  }
  output.Commit();
  Note(o.out + ": " + SecondsText(recordedSeconds) + " recorded as " + o.input + ", stored as " +
       storedText + ", " + BytesText(outBytes));
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("out", o->out, "WAVE file to write (appears when the recording is finished)")
      ->required();
  sub.add_option("--seconds", o->seconds, "stop after this many seconds (default: at Ctrl-C)");
  sub.add_option("--device", o->device, "input device number (see fonora devices)");
  sub.add_option("--input", o->input, "PCM format the device records")
      ->default_str("pcm:44100:16:2");
  sub.add_option("--to", o->to, "stored format (default: the input format); " + FormatTextsHelp());
  AddOverwriteFlag(sub, o->overwrite);
  AddDeviceEnvironmentHelp(sub);
  sub.callback([o] { RunCommand("rec", [&] { Record(*o); }); });
}

CommandRegistrar reg("rec", "Record from an input device into a WAVE file", &Setup);

}  // namespace
}  // namespace fonora::cli
