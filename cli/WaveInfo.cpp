// SPDX-License-Identifier: MIT
// Reads a WAVE file's header once and reports what it holds in the codec manager's words; a
// file that is no readable WAVE file, or whose format describes no sound, gives a reason instead.
#include "WaveInfo.h"

#include <memory>

#include "codec/PlayingTime.h"
#include "codec/UVxACM.h"
#include "riff/TVxMMIOWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

bool InspectWave(TStream* Stream, WaveInfo& Info, std::string& Reason) {
  TVxTStream bytes(Stream);
  std::unique_ptr<TVxMMIOWaveStream> reader;
  try {
    reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  } catch (const Exception& e) {
    Reason = e.Message().empty() ? "read error" : e.Message();
    return false;
  }
  if (!reader) return WaveInfoOf(RVxWaveFileInfo{}, Info, Reason);
  return WaveInfoOf(DescribeWaveFile(*reader), Info, Reason);
}

bool WaveInfoOf(const RVxWaveFileInfo& File, WaveInfo& Info, std::string& Reason) {
  if (!File.Format) {
    Reason =
        "not a readable WAVE file (needs a RIFF WAVE chunk with a whole \"fmt \" chunk "
        "followed by a \"data\" chunk)";
    return false;
  }
  const RVxWaveFileInfo& file = File;
  TVxWaveFormat* wf = file.Format->WaveFormat();
  const std::string fault = InvalidFormatReason(*wf);
  if (!fault.empty()) {
    Reason = "invalid format: " + fault;
    return false;
  }
  // The record as stored in the file; it holds at least the fixed fields.
  const uint8_t* r = wf->Data();
  Info.formatTag = wfx::FormatTag(r);
  Info.channels = wfx::Channels(r);
  Info.samplesPerSec = wfx::SamplesPerSec(r);
  Info.avgBytesPerSec = wfx::AvgBytesPerSec(r);
  Info.blockAlign = wfx::BlockAlign(r);
  Info.bitsPerSample = wfx::BitsPerSample(r);
  Info.factStored = file.FactStored;
  Info.factSamples = file.FactStored ? file.Format->Fact()->SampleLength() : 0;
  Info.dataBytes = file.DataBytes;
  Info.durationMs = file.PlayingMs;

  // Names in the codec manager's style; a tag no codec knows stays "unknown".
  RVxACMFormatTagDetails tag;
  GetACMFormatTagDetails(Info.formatTag, tag);
  Info.tagName = tag.Name.empty() ? "unknown" : tag.Name;
  Info.formatName.clear();
  if (wf->IsValid()) {
    RVxACMFormatDetails details;
    try {
      GetACMFormatDetails(wf, details);
      Info.formatName = details.Name;
    } catch (const Exception&) {
      // A record the codec manager cannot describe keeps an empty name.
    }
  }
  return true;
}

}  // namespace fonora::cli
