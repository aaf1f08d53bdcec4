// SPDX-License-Identifier: MIT
// Loudness as the info commands report it: measured over a stored recording's decoded sound,
// shown as one line of text or as two JSON numbers (null where there is no figure: silence, a
// recording that cannot be decoded).
#pragma once

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/rtl/Classes.h"
#include "session/Loudness.h"
#include "session/RecordingInfo.h"
#include "session/SilenceTrim.h"

namespace fonora::cli {

struct TLoudnessReport {
  bool measured = false;
  LoudnessInfo info;
  std::string problem;  // why it was not measured
};

// Measures the WAVE file in Bytes from its start; a failure becomes the report's problem.
TLoudnessReport MeasureLoudnessOf(TStream* Bytes);
// What RecordingInfo::Read measured with Loudness asked for.
TLoudnessReport LoudnessReportOf(const RecordingInfo& Info);
// Adds "integrated_lufs" and "true_peak_dbtp" to Json.
void AddLoudnessJson(nlohmann::ordered_json& Json, const TLoudnessReport& Report);
void AddLoudnessJson(nlohmann::json& Json, const TLoudnessReport& Report);
// "-23.0 LUFS, true peak -1.2 dBTP", "silence", or "not measured (WHY)".
std::string LoudnessReportText(const TLoudnessReport& Report);

// --loudness [LUFS] of convert and db export: bring the recording to LUFS (-16 when no value is
// given) with its true peak at most -1 dBTP.
void AddLoudnessTargetOption(CLI::App& Sub, std::optional<double>& Target);
// --trim-silence[=DB] of convert and rec: trim the silence (below DB dBFS, -50 without a value)
// at the ends of the recording.
void AddTrimSilenceOption(CLI::App& Sub, std::optional<double>& ThresholdDbfs);
// --start-on-sound[=DB] and --pre-roll MS of rec and db record: store nothing until the input
// first passes DB dBFS (-40 without a value), keeping PreRollMs (300 by default) before it.
void AddStartOnSoundOptions(CLI::App& Sub, std::optional<double>& ThresholdDbfs,
                            int32_t& PreRollMs);

// The span of sound above ThresholdDbfs in the WAVE file in Bytes; Bytes stands at its start
// again. Raises naming Name when it cannot be read.
SoundSpan SpanOfSound(TStream* Bytes, const std::string& Name, double ThresholdDbfs);
// For a summary: ", silence trimmed: 1.0 s at the start, 2.0 s at the end".
std::string TrimText(const SoundSpan& Span);

struct TLoudnessPlan {
  double target = 0;
  LoudnessInfo measured;
  LoudnessGain gain;
};
// Measures the WAVE file in Bytes and plans the gain to Target; Bytes stands at its start
// again. Raises naming Name when the recording cannot be measured.
TLoudnessPlan PlanLoudness(TStream* Bytes, const std::string& Name, double Target);
// For a summary: ", brought from -29.8 to -16.0 LUFS", or where the ceiling held it back
// ", raised from -29.8 to -18.3 LUFS only: the target -16.0 LUFS would put the true peak above
// -1 dBTP", or ", silence: loudness left as it was".
std::string LoudnessPlanText(const TLoudnessPlan& Plan);

}  // namespace fonora::cli
