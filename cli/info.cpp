// fonora info FILE...: what WAVE files hold.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Commands.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {
namespace {

struct WaveInfo {
  uint16_t formatTag, channels, blockAlign, bitsPerSample;
  uint32_t samplesPerSec, avgBytesPerSec;
  int64_t dataBytes, durationMs;
  uint32_t factSamples;
};

const char* TagName(uint16_t tag) {
  switch (tag) {
    case WAVE_FORMAT_PCM:
      return "PCM";
    case WAVE_FORMAT_ADPCM:
      return "Microsoft ADPCM";
    case WAVE_FORMAT_ALAW:
      return "A-law";
    case WAVE_FORMAT_MULAW:
      return "mu-law";
    case WAVE_FORMAT_IMA_ADPCM:
      return "IMA ADPCM";
    case WAVE_FORMAT_GSM610:
      return "GSM 6.10";
    case WAVE_FORMAT_MPEGLAYER3:
      return "MPEG Layer 3";
    default:
      return "unknown";
  }
}

// Reads the header of one file; on failure Reason says why and the result is false.
bool Inspect(const std::string& FileName, WaveInfo& Info, std::string& Reason) {
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName, fmOpenRead);
  } catch (const Exception& e) {
    Reason = e.Message();
    return false;
  }
  const int64_t fileSize = file->Size();
  TVxTStream bytes(file.get());
  std::unique_ptr<TVxMMIOWaveStream> reader;
  try {
    reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  } catch (const Exception& e) {
    Reason = e.Message().empty() ? "read error" : e.Message();
    return false;
  }
  if (!reader) {
    Reason =
        "not a readable WAVE file (needs a RIFF WAVE chunk with a whole \"fmt \" chunk "
        "followed by a \"data\" chunk)";
    return false;
  }
  TVxWaveStreamFormat* format = TVxWaveStreamFormat::FormatOf(reader.get());
  // The record as stored in the file; it holds at least the fixed fields.
  const uint8_t* r = format->WaveFormat()->Data();
  Info.formatTag = wfx::FormatTag(r);
  Info.channels = wfx::Channels(r);
  Info.samplesPerSec = wfx::SamplesPerSec(r);
  Info.avgBytesPerSec = wfx::AvgBytesPerSec(r);
  Info.blockAlign = wfx::BlockAlign(r);
  Info.bitsPerSample = wfx::BitsPerSample(r);
  Info.factSamples = format->Fact()->SampleLength();
  // The sample bytes really present: a data chunk may declare more than the file holds.
  const MMCKINFO* data = reader->DataChunk()->ChunkInfo();
  Info.dataBytes =
      std::max<int64_t>(0, std::min<int64_t>(data->cksize, fileSize - int64_t(data->dwDataOffset)));
  if (Info.formatTag != WAVE_FORMAT_PCM && Info.factSamples != 0 && Info.samplesPerSec != 0)
    Info.durationMs = int64_t(Info.factSamples) * 1000 / Info.samplesPerSec;
  else if (Info.avgBytesPerSec != 0)
    Info.durationMs = Info.dataBytes * 1000 / Info.avgBytesPerSec;
  else
    Info.durationMs = 0;
  return true;
}

nlohmann::ordered_json ToJson(const std::string& FileName, const WaveInfo& i) {
  return {{"file", FileName},
          {"format_tag", i.formatTag},
          {"channels", i.channels},
          {"samples_per_sec", i.samplesPerSec},
          {"avg_bytes_per_sec", i.avgBytesPerSec},
          {"block_align", i.blockAlign},
          {"bits_per_sample", i.bitsPerSample},
          {"data_bytes", i.dataBytes},
          {"duration_ms", i.durationMs},
          {"fact_samples", i.factSamples}};
}

void PrintText(const std::string& FileName, const WaveInfo& i) {
  std::cout << FileName << "\n"
            << "  format tag:      " << i.formatTag << " (" << TagName(i.formatTag) << ")\n"
            << "  channels:        " << i.channels << "\n"
            << "  sample rate:     " << i.samplesPerSec << " Hz\n"
            << "  bits per sample: " << i.bitsPerSample << "\n"
            << "  block align:     " << i.blockAlign << " bytes\n"
            << "  byte rate:       " << i.avgBytesPerSec << " bytes/s\n"
            << "  data bytes:      " << i.dataBytes << "\n"
            << "  duration:        " << i.durationMs << " ms\n"
            << "  fact samples:    " << i.factSamples << "\n";
}

struct Options {
  std::vector<std::string> files;
  bool json = false;
};

void Run(const Options& o) {
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  bool failed = false;
  for (const auto& name : o.files) {
    WaveInfo info{};
    std::string reason;
    if (!Inspect(name, info, reason)) {
      std::cerr << "fonora info: " << name << ": " << reason << "\n";
      failed = true;
      continue;
    }
    if (o.json)
      all.push_back(ToJson(name, info));
    else
      PrintText(name, info);
  }
  if (o.json) {
    if (o.files.size() == 1) {
      if (!all.empty()) std::cout << all[0].dump(2) << "\n";
    } else
      std::cout << all.dump(2) << "\n";
  }
  if (failed) SetExitStatus(1);
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("files", o->files, "WAVE files")->required();
  sub.add_flag("--json", o->json, "print one JSON object per file (an array for several files)");
  sub.callback([o] { Run(*o); });
}

CommandRegistrar reg("info", "Show the format and length of WAVE files", &Setup);

}  // namespace
}  // namespace fonora::cli
