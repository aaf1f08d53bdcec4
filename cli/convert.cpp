// fonora convert IN.wav OUT.wav --to FORMAT: a read chain that decodes IN to PCM feeding a
// write chain that stores FORMAT, the same chains a recording and a playback use
// (WaveConversion). With --loudness the input is measured first and the decoded sound scaled
// on its way.
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CommandFiles.h"
#include "CommandOptions.h"
#include "CommandRun.h"
#include "Commands.h"
#include "LoudnessReport.h"
#include "Messages.h"
#include "Progress.h"
#include "StoredWave.h"
#include "WaveConversion.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string in, out, to;
  bool realtime = false;
  bool overwrite = false;
  int32_t threadedMs = 0;
  std::optional<double> loudness;
  std::optional<double> trimSilence;
};

void Convert(const Options& o) {
  auto target = ParseFormatOption("--to", o.to);

  std::unique_ptr<TFileStream> inFile = OpenInputFile(o.in);
  std::optional<TLoudnessPlan> plan;
  if (o.loudness) plan = PlanLoudness(inFile.get(), o.in, *o.loudness);
  std::optional<SoundSpan> span;
  if (o.trimSilence) span = SpanOfSound(inFile.get(), o.in, *o.trimSilence);
  std::optional<TOutputFile> made;
  TConversion c;
  c.inName = o.in;
  c.targetText = o.to;
  c.target = target.get();
  c.realtime = o.realtime;
  c.threadedMs = o.threadedMs;
  if (plan) c.gainDb = plan->gain.gainDb;
  c.keep = span;
  const TConversionResult converted = ConvertWave(
      inFile.get(),
      [&]() -> TOutputFile& {
        return made.emplace(o.out, o.overwrite, std::vector<std::string>{o.in});
      },
      c);
  TOutputFile& output = *made;
  // The header must read back before the file takes the target's name. A device or pipe
  // written directly cannot be read back; its stored format is the one asked for.
  std::string storedText = o.to;
  if (!output.Direct()) storedText = FormatToText(*ReadBackWave(output.TempName(), o.out).format);
  output.Commit();
  Note(o.out + ": " + storedText + ", " + SecondsText(converted.stored.seconds) +
       (output.Direct() ? "" : ", " + BytesText(converted.outBytes)) +
       (plan ? LoudnessPlanText(*plan) : "") + (span ? TrimText(*span) : ""));
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("in", o->in, "WAVE file to read")->required();
  sub.add_option("out", o->out,
                 "WAVE file to write (appears when complete; an existing device or pipe is "
                 "written directly)")
      ->required();
  sub.add_option("--to", o->to, "stored format; " + FormatTextsHelp())->required();
  AddOverwriteFlag(sub, o->overwrite);
  sub.add_flag("--realtime", o->realtime,
               "open the codecs in real-time mode (the codec manager's flag; the codecs of this "
               "build convert alike either way)");
  sub.add_option("--threaded", o->threadedMs,
                 "decode on a read-ahead thread with a buffer of MS milliseconds while encoding "
                 "(a PCM input, which needs no decoding, is converted without one)")
      ->check(CLI::Range(1, 60000));
  AddLoudnessTargetOption(sub, o->loudness);
  AddTrimSilenceOption(sub, o->trimSilence);
  sub.footer("Files over 2 GiB are not supported.");
  sub.callback([o] { RunCommand("convert", [&] { Convert(*o); }); });
}

CommandRegistrar reg("convert", "Convert a WAVE file into another format", &Setup);

}  // namespace
}  // namespace fonora::cli
