// SPDX-License-Identifier: MIT
// fonora info FILE...: what WAVE files hold.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "CommandFiles.h"
#include "CommandRun.h"
#include "Commands.h"
#include "LoudnessReport.h"
#include "Messages.h"
#include "StoredWave.h"
#include "WaveInfo.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {
namespace {

// Reads the header of one file, and measures its loudness; on failure Reason says why and the
// result is false.
bool Inspect(const std::string& FileName, WaveInfo& Info, TLoudnessReport& Loudness,
             std::string& Reason) {
  // A long file (RF64 past 2 GiB) is described from its header; its sound is not decoded.
  if (const std::optional<RVxWaveFileInfo> header = DescribeLongFile(FileName)) {
    if (!WaveInfoOf(*header, Info, Reason)) return false;
    Loudness.problem = "a file over 2 GiB is not decoded";
    return true;
  }
  std::unique_ptr<TFileStream> file;
  try {
    file = OpenInputFile(FileName);
  } catch (const Exception& e) {
    Reason = e.Message();
    // The file stream's messages name the file already.
    if (Reason.rfind(FileName + ": ", 0) == 0) Reason.erase(0, FileName.size() + 2);
    return false;
  }
  if (!InspectWave(file.get(), Info, Reason)) return false;
  Loudness = MeasureLoudnessOf(file.get());
  return true;
}

nlohmann::ordered_json ToJson(const std::string& FileName, const WaveInfo& I,
                              const TLoudnessReport& Loudness) {
  nlohmann::ordered_json j = {
      {"file", FileName},
      {"format_tag", I.formatTag},
      {"channels", I.channels},
      {"samples_per_sec", I.samplesPerSec},
      {"avg_bytes_per_sec", I.avgBytesPerSec},
      {"block_align", I.blockAlign},
      {"bits_per_sample", I.bitsPerSample},
      {"data_bytes", I.dataBytes},
      {"duration_ms", I.durationMs},
      {"fact_samples", I.factStored ? nlohmann::ordered_json(I.factSamples) : nullptr}};
  AddLoudnessJson(j, Loudness);
  return j;
}

void PrintText(const std::string& FileName, const WaveInfo& I, const TLoudnessReport& Loudness) {
  std::cout << Printable(FileName) << "\n"
            << "  format tag:      " << I.formatTag << " (" << I.tagName << ")\n"
            << (I.formatName.empty() ? "" : "  format:          " + I.formatName + "\n")
            << "  channels:        " << I.channels << "\n"
            << "  sample rate:     " << I.samplesPerSec << " Hz\n"
            << "  bits per sample: " << I.bitsPerSample << "\n"
            << "  block align:     " << I.blockAlign << " bytes\n"
            << "  byte rate:       " << I.avgBytesPerSec << " bytes/s\n"
            << "  data bytes:      " << I.dataBytes << "\n"
            << "  duration:        " << I.durationMs << " ms\n";
  if (I.factStored) std::cout << "  fact samples:    " << I.factSamples << "\n";
  std::cout << "  loudness:        " << LoudnessReportText(Loudness) << "\n";
}

struct Options {
  std::vector<std::string> files;
  bool json = false;
};

void Run(const Options& O) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& name : O.files) {
    WaveInfo info{};
    TLoudnessReport loudness;
    std::string reason;
    if (!Inspect(name, info, loudness, reason)) {
      Fail("info", name + ": " + reason);
      continue;
    }
    if (O.json)
      all.push_back(ToJson(name, info, loudness));
    else
      PrintText(name, info, loudness);
  }
  // An array whatever the number of files, so that a reader needs one shape.
  if (O.json)
    std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void Setup(CLI::App& Sub) {
  auto o = std::make_shared<Options>();
  Sub.add_option("files", o->files, "WAVE files")->required();
  Sub.add_flag("--json", o->json, "print a JSON array with one object per file readable");
  Sub.footer(
      "A file over 2 GiB (RF64 as rec and convert write it) is described from its header; its "
      "loudness is not measured.");
  Sub.callback([o] { RunCommand("info", [&] { Run(*o); }); });
}

// Constructed before main runs, which adds the command to the table main reads.
CommandRegistrar reg("info", "Show the format and length of WAVE files", &Setup);

}  // namespace
}  // namespace fonora::cli
