// SPDX-License-Identifier: MIT
// Loudness reports of the info commands over the session layer's EBU R128 measurement.
#include "LoudnessReport.h"

#include <cmath>

#include "CommandRun.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

// Turns loudness and silence measurements of a WAVE stream into report values, JSON figures,
// option values and summary phrases. MeasureLoudnessOf catches a std::exception and keeps its text
// as the problem, while SpanOfSound and PlanLoudness raise with the recording's name in front.
// Those two also rewind the stream before they return, so the same bytes can be read again. The
// number options share one parser, which fills a std::optional that stays as it was when the
// option is absent.
TLoudnessReport MeasureLoudnessOf(TStream* Bytes) {
  TLoudnessReport r;
  try {
    Bytes->Seek(0, soFromBeginning);
    TVxTStream source(Bytes);
    r.info = MeasureLoudness(&source);
    // Set last: a throw from the lines above leaves measured false and info at its defaults.
    r.measured = true;
  } catch (const std::exception& e) {
    r.problem = e.what();
  }
  return r;
}

// Takes over the measurement Info already holds instead of decoding again. The problem may be
// filled beside a valid measurement, so readers must look at measured first, as LoudnessReportText
// does.
TLoudnessReport LoudnessReportOf(const RecordingInfo& Info) {
  TLoudnessReport r;
  r.measured = Info.loudness.has_value();
  if (r.measured) r.info = *Info.loudness;
  r.problem = Info.Readable() ? Info.loudnessProblem : "no readable recording";
  return r;
}

namespace {
// One body for json and ordered_json, which are distinct types; the ordered one keeps the two keys
// in the order written here.
template <class Json>
void AddTo(Json& J, const TLoudnessReport& R) {
  auto figure = [&](double V) {
    // Keeps two decimals: -23.456 becomes -2345.6, rounds to -2346 and is stored as -23.46. An
    // infinite or NaN figure becomes null, because JSON has no number for it.
    return R.measured && std::isfinite(V) ? Json(std::round(V * 100) / 100) : Json(nullptr);
  };
  J["integrated_lufs"] = figure(R.info.integratedLufs);
  J["true_peak_dbtp"] = figure(R.info.truePeakDbtp);
}
}  // namespace

void AddLoudnessJson(nlohmann::ordered_json& Json, const TLoudnessReport& Report) {
  AddTo(Json, Report);
}
void AddLoudnessJson(nlohmann::json& Json, const TLoudnessReport& Report) { AddTo(Json, Report); }

std::string LoudnessReportText(const TLoudnessReport& Report) {
  if (!Report.measured) return "not measured (" + Report.problem + ")";
  return LoudnessText(Report.info);
}

namespace {

// An option that takes a number in [Low, High] or none (then Default): Into gets it; anything
// else is a usage error naming the option and Hint.
void AddOptionalNumber(CLI::App& Sub, const std::string& Name, std::optional<double>& Into,
                       double Default, double Low, double High, const std::string& Hint,
                       const std::string& Help, const std::string& Unit) {
  // The callback holds Into by reference and runs during parsing, so the caller's optional must
  // outlive the parse. The other values are copied because these parameters are gone by then.
  Sub.add_option_function<std::string>(
         Name,
         [&Into, Name, Default, Low, High, Hint](const std::string& Text) {
           if (Text.empty()) {
             Into = Default;
             return;
           }
           size_t end = 0;
           double v = 0;
           try {
             v = std::stod(Text, &end);
           } catch (const std::exception&) {
             // Text is not empty here, so an end of 0 differs from its size and the test below
             // refuses it.
             end = 0;
           }
           // stod stops at the first character it cannot use: "-16dB" gives end 3 against size 5
           // and is refused. The negated range test also refuses NaN, which stod accepts and for
           // which both comparisons are false.
           if (end != Text.size() || !(v >= Low && v <= High))
             throw CLI::ValidationError(Name, Text + ": " + Hint);
           Into = v;
         },
         Help)
      ->expected(0, 1)
      ->type_name(Unit);
}

}  // namespace

void AddLoudnessTargetOption(CLI::App& Sub, std::optional<double>& Target) {
  AddOptionalNumber(Sub, "--loudness", Target, -16, -70, 0,
                    "give the target in LUFS, from -70 to 0 (e.g. -16, -23)",
                    "bring the loudness (EBU R128) to LUFS, -16 (speech) without a value, keeping "
                    "the true peak at or below -1 dBTP",
                    "LUFS");
}

void AddTrimSilenceOption(CLI::App& Sub, std::optional<double>& ThresholdDbfs) {
  AddOptionalNumber(Sub, "--trim-silence", ThresholdDbfs, -50, -120, -0.01,
                    "give the threshold in dBFS, from -120 to 0 (e.g. -50)",
                    "trim the silence at the ends (below DB dBFS; -50 without a value); pauses "
                    "between sounds are kept",
                    "DB");
}

void AddStartOnSoundOptions(CLI::App& Sub, std::optional<double>& ThresholdDbfs,
                            int32_t& PreRollMs) {
  AddOptionalNumber(Sub, "--start-on-sound", ThresholdDbfs, -40, -120, -0.01,
                    "give the threshold in dBFS, from -120 to 0 (e.g. -40)",
                    "store nothing until the input's level first passes DB dBFS (-40 without a "
                    "value); the take begins the pre-roll before that moment",
                    "DB");
  // PreRollMs keeps the caller's value when the option is absent, so the caller has to set the
  // default before parsing.
  Sub.add_option("--pre-roll", PreRollMs,
                 "milliseconds kept from before the sound that starts the take (default 300)")
      ->check(CLI::Range(0, 10000))
      ->type_name("MS");
}

SoundSpan SpanOfSound(TStream* Bytes, const std::string& Name, double ThresholdDbfs) {
  SoundSpan span;
  try {
    Bytes->Seek(0, soFromBeginning);
    TVxTStream source(Bytes);
    span = FindSoundSpan(&source, ThresholdDbfs);
  } catch (const std::exception& e) {
    throw Exception(Name + ": " + e.what());
  }
  // The search has read through the stream; going on from there would lose the start of the
  // recording, so a failed rewind raises.
  if (Bytes->Seek(0, soFromBeginning) != 0)
    throw Exception(Format("%s: cannot read the recording again", Name));
  return span;
}

std::string TrimText(const SoundSpan& Span) {
  // Besides giving no text, this keeps a zero rate out of the divisions below.
  if (Span.rate == 0) return "";
  if (Span.endFrame == 0) return ", all silence: nothing kept";
  // endFrame is the first frame after the sound. At rate 8000, firstFrame 8000, endFrame 64000 and
  // frames 80000 give 1.0 s at the start and 2.0 s at the end.
  return Format(", silence trimmed: %.1f s at the start, %.1f s at the end",
                double(Span.firstFrame) / Span.rate,
                double(Span.frames - Span.endFrame) / Span.rate);
}

TLoudnessPlan PlanLoudness(TStream* Bytes, const std::string& Name, double Target) {
  TLoudnessPlan plan;
  plan.target = Target;
  const TLoudnessReport r = MeasureLoudnessOf(Bytes);
  if (!r.measured) throw Exception(Name + ": " + r.problem);
  if (Bytes->Seek(0, soFromBeginning) != 0)
    throw Exception(Format("%s: cannot read the recording again", Name));
  plan.measured = r.info;
  plan.gain = GainForLoudness(r.info, Target);
  return plan;
}

std::string LoudnessPlanText(const TLoudnessPlan& Plan) {
  // Checked before any arithmetic, since a gain added to an infinite loudness gives no figure to
  // show.
  if (!std::isfinite(Plan.measured.integratedLufs) || !std::isfinite(Plan.measured.truePeakDbtp))
    return ", silence: loudness left as it was";
  // One dB of gain moves the loudness by one LU, so the sum is the loudness reached: -29.8 LUFS
  // with 11.5 dB gives -18.3 LUFS.
  const double reached = Plan.measured.integratedLufs + Plan.gain.gainDb;
  const char* verb = Plan.gain.gainDb >= 0 ? "raised" : "lowered";
  if (Plan.gain.ceilingLimited)
    return Format(
        ", %s from %.1f to %.1f LUFS only: the target %.1f LUFS would put the true peak "
        "above -1 dBTP",
        verb, Plan.measured.integratedLufs, reached, Plan.target);
  return Format(", brought from %.1f to %.1f LUFS", Plan.measured.integratedLufs, reached);
}

}  // namespace fonora::cli
