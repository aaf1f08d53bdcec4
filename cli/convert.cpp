// SPDX-License-Identifier: MIT
// fonora convert IN.wav OUT.wav --to FORMAT: a read chain that decodes IN to PCM feeding a
// write chain that stores FORMAT, the same chains a recording and a playback use, through the
// shared conversion loop (ConvertWave). Both chains come from one factory, configured once; the
// input's header is read once, by the read chain.
#include <algorithm>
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
#include "SoundFileOut.h"
#include "StoredWave.h"
#include "WaveConversion.h"
#include "acm/AvFile.h"
#include "codec/FormatText.h"
#include "platform/mmio/WaveHeader.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string in, out, to, as;
  bool byExtension = false;
  bool realtime = false;
  bool overwrite = false;
  int32_t threadedMs = 0;
  std::optional<double> loudness;
  std::optional<double> trimSilence;
};

// Whether In holds a WAVE file (any RIFF form, RF64 and BW64 included, so that the WAVE
// reader says what it makes of it); In stands at its start again afterwards.
bool HoldsWave(TFileStream& In) {
  uint8_t id[4] = {};
  const int32_t read = In.Read(id, 4);
  In.Seek(0, soFromBeginning);
  return WaveFileStart(id, read > 0 ? size_t(read) : 0);
}

// A sound file of another kind (FLAC, Ogg Opus or Vorbis, MP3, M4A) decoded by libavformat and
// stored as a WAVE file of the --to format.
void ConvertSoundFile(const Options& O, std::unique_ptr<TFileStream> InFile) {
  TOutputFile output(O.out, O.overwrite, {O.in});
  auto outFile = std::make_unique<TFileStream>(output.TempName(), fmCreate);
  const double seconds = StoreSoundFileAsWave(InFile.get(), O.in, O.to, O.realtime, outFile.get(),
                                              O.out, LongFileBytes());
  const long long outBytes = output.WrittenBytes();
  outFile.reset();
  std::string storedText = O.to;
  if (!output.Direct()) storedText = FormatToText(*ReadBackWave(output.TempName(), O.out).format);
  output.Commit();
  Note(O.out + ": " + storedText + ", " + SecondsText(seconds) +
       (output.Direct() ? "" : ", " + BytesText(outBytes)));
}

// A WAVE input converted through the shared conversion loop; with --loudness or --trim-silence
// it is measured first, and its decoded sound scaled or cut to its span of sound on the way.
void ConvertWaveInput(const Options& O, TVxWaveFormat* Target, TFileStream* InFile) {
  std::optional<TLoudnessPlan> plan;
  if (O.loudness) plan = PlanLoudness(InFile, O.in, *O.loudness);
  std::optional<SoundSpan> span;
  if (O.trimSilence) span = SpanOfSound(InFile, O.in, *O.trimSilence);
  std::optional<TOutputFile> made;
  TConversion c;
  c.inName = O.in;
  c.targetText = O.to;
  c.target = Target;
  c.realtime = O.realtime;
  c.threadedMs = O.threadedMs;
  c.longFileBytes = LongFileBytes();
  if (plan) c.gainDb = plan->gain.gainDb;
  c.keep = span;
  const TConversionResult converted = ConvertWave(
      InFile,
      [&]() -> TOutputFile& {
        return made.emplace(O.out, O.overwrite, std::vector<std::string>{O.in});
      },
      c);
  TOutputFile& output = *made;
  std::string storedText = O.to;
  if (!output.Direct()) storedText = FormatToText(*ReadBackWave(output.TempName(), O.out).format);
  output.Commit();
  Note(O.out + ": " + storedText + ", " + SecondsText(converted.stored.seconds) +
       (output.Direct() ? "" : ", " + BytesText(converted.outBytes)) +
       (plan ? LoudnessPlanText(*plan) : "") + (span ? TrimText(*span) : ""));
}

void Convert(const Options& O) {
  if (const auto kind = SoundFileKindChosen(O.as, O.byExtension, O.out)) {
    if (!O.to.empty())
      throw Exception(O.byExtension ? "--to names a WAVE format, and the output's extension "
                                      "another kind of file: give one of them"
                                    : "--to and --as exclude each other: give one of them");
    std::unique_ptr<TFileStream> inFile = OpenInputFile(O.in);
    TOutputFile output(O.out, O.overwrite, {O.in});
    WriteSoundFile(inFile.get(), O.in, *kind, "", output);
    return;
  }
  if (O.to.empty())
    throw Exception("--to FORMAT (a WAVE file) or --as KIND (a sound file) is needed");
  auto target = ParseFormatOption("--to", O.to);

  std::unique_ptr<TFileStream> inFile = OpenInputFile(O.in);
  if (!HoldsWave(*inFile)) return ConvertSoundFile(O, std::move(inFile));
  ConvertWaveInput(O, target.get(), inFile.get());
}

void Setup(CLI::App& Sub) {
  auto o = std::make_shared<Options>();
  Sub.add_option("in", o->in, "WAVE file to read")->required();
  Sub.add_option("out", o->out,
                 "WAVE file to write (appears when complete; an existing device or pipe is "
                 "written directly)")
      ->required();
  Sub.add_option("--to", o->to, "stored format of the WAVE file written; " + FormatTextsHelp());
  AddSoundFileKindOptions(Sub, o->as, o->byExtension);
  AddOverwriteFlag(Sub, o->overwrite);
  Sub.add_flag("--realtime", o->realtime,
               "open the codecs in real-time mode (the codec manager's flag; the codecs of this "
               "build convert alike either way)");
  Sub.add_option("--threaded", o->threadedMs,
                 "decode on a read-ahead thread with a buffer of MS milliseconds while encoding "
                 "(a PCM input, which needs no decoding, is converted without one)")
      ->check(CLI::Range(1, 60000));
  AddLoudnessTargetOption(Sub, o->loudness);
  AddTrimSilenceOption(Sub, o->trimSilence);
  Sub.footer(
      "A WAVE file written past 2 GiB less one byte becomes RF64 (EBU Tech 3306), which ffmpeg "
      "and sox read. Input files over 2 GiB are not supported.");
  Sub.callback([o] { RunCommand("convert", [&] { Convert(*o); }); });
}

CommandRegistrar reg("convert", "Convert a WAVE file into another format", &Setup);

}  // namespace
}  // namespace fonora::cli
