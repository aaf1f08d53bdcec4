// SPDX-License-Identifier: MIT
// Stored WAVE files described for summaries, and the reasons a file cannot be decoded to PCM.
#include "StoredWave.h"

#include "codec/FormatText.h"
#include "codec/PlayingTime.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"
#include "riff/UVxWaveStream.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

std::unique_ptr<TVxWaveFormat> AnyPcm() {
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->SetFormatTag(WAVE_FORMAT_PCM);
  return pcm;
}

void CheckPcmReadChain(const RVxWaveFileInfo& Stored, bool Built, const std::string& Name) {
  if (!Stored.Format) throw Exception(Format("%s: not a readable WAVE file", Name));
  TVxWaveFormat* stored = Stored.Format->WaveFormat();
  const std::string fault = InvalidFormatReason(*stored);
  if (!fault.empty()) throw Exception(Format("%s: invalid format: %s", Name, fault));
  if (!Built) throw Exception(Format("%s: cannot decode %s to PCM", Name, FormatToText(*stored)));
}

TStoredWave StoredWaveOf(const RVxWaveFileInfo& Stored) {
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  if (Stored.Format) s.format->Assign(Stored.Format->WaveFormat());
  s.seconds = Stored.PlayingMs / 1000.0;
  return s;
}

TStoredWave ReadBackWave(const std::string& FileName, const std::string& Name) {
  TFileStream file(FileName, fmOpenRead);
  TVxTStream bytes(&file);
  auto reader = TVxMMIOWaveStream::OpenReadStream(&bytes);
  if (!reader) throw Exception(Format("%s: the finished file does not read back", Name));
  // The playing time every report gives (framed streams counted from their frames).
  const RVxWaveFileInfo info = DescribeWaveFile(*reader);
  TStoredWave s;
  s.format = TVxWaveFormat::CreateDefault();
  s.format->Assign(info.Format->WaveFormat());
  s.seconds = info.PlayingMs / 1000.0;
  return s;
}

}  // namespace fonora::cli
