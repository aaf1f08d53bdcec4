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

nlohmann::ordered_json ToJson(const std::string& FileName, const WaveInfo& i,
                              const TLoudnessReport& Loudness) {
  nlohmann::ordered_json j = {
      {"file", FileName},
      {"format_tag", i.formatTag},
      {"channels", i.channels},
      {"samples_per_sec", i.samplesPerSec},
      {"avg_bytes_per_sec", i.avgBytesPerSec},
      {"block_align", i.blockAlign},
      {"bits_per_sample", i.bitsPerSample},
      {"data_bytes", i.dataBytes},
      {"duration_ms", i.durationMs},
      {"fact_samples", i.factStored ? nlohmann::ordered_json(i.factSamples) : nullptr}};
  AddLoudnessJson(j, Loudness);
  return j;
}

void PrintText(const std::string& FileName, const WaveInfo& i, const TLoudnessReport& Loudness) {
  std::cout << Printable(FileName) << "\n"
            << "  format tag:      " << i.formatTag << " (" << i.tagName << ")\n"
            << (i.formatName.empty() ? "" : "  format:          " + i.formatName + "\n")
            << "  channels:        " << i.channels << "\n"
            << "  sample rate:     " << i.samplesPerSec << " Hz\n"
            << "  bits per sample: " << i.bitsPerSample << "\n"
            << "  block align:     " << i.blockAlign << " bytes\n"
            << "  byte rate:       " << i.avgBytesPerSec << " bytes/s\n"
            << "  data bytes:      " << i.dataBytes << "\n"
            << "  duration:        " << i.durationMs << " ms\n";
  if (i.factStored) std::cout << "  fact samples:    " << i.factSamples << "\n";
  std::cout << "  loudness:        " << LoudnessReportText(Loudness) << "\n";
}

struct Options {
  std::vector<std::string> files;
  bool json = false;
};

void Run(const Options& o) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (const auto& name : o.files) {
    WaveInfo info{};
    TLoudnessReport loudness;
    std::string reason;
    if (!Inspect(name, info, loudness, reason)) {
      Fail("info", name + ": " + reason);
      continue;
    }
    if (o.json)
      all.push_back(ToJson(name, info, loudness));
    else
      PrintText(name, info, loudness);
  }
  // An array whatever the number of files, so that a reader needs one shape.
  if (o.json)
    std::cout << all.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("files", o->files, "WAVE files")->required();
  sub.add_flag("--json", o->json, "print a JSON array with one object per file readable");
  sub.footer(
      "A file over 2 GiB (RF64 as rec and convert write it) is described from its header; its "
      "loudness is not measured.");
  sub.callback([o] { RunCommand("info", [&] { Run(*o); }); });
}

CommandRegistrar reg("info", "Show the format and length of WAVE files", &Setup);

}  // namespace
}  // namespace fonora::cli
