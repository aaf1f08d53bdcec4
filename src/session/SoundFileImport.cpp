// SPDX-License-Identifier: MIT
// Real sound files in (see SoundFileImport.h): libavformat's reader hands over PCM in pieces of
// whole frames, the write chain encodes them into the WAVE file, and finishing the chain
// flushes the encoders and completes the header.
#include "session/SoundFileImport.h"

#include <vector>

#include "acm/AvFile.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxTStream.h"

namespace fonora {

namespace {
// The sample frames handed from the reader to the chain at a time.
constexpr int32_t kPieceFrames = 16384;
}  // namespace

SoundFileImportOutcome ImportSoundFile(TStream* In, TStream* Out,
                                       const SoundFileImportSettings& Settings) {
  SoundFileImportOutcome o;
  auto reader = acm::SoundFileReader::Open(In, &o.why);
  if (!reader) {
    o.result = SoundFileImportOutcome::notSound;
    return o;
  }
  const acm::SoundFileInput& in = reader->Format();
  o.decoded = TVxWaveFormat::CreatePCM(in.rate, in.bits, in.channels);
  TVxTStream outStream(Out);
  TVxWaveStreamFactory factory;
  factory.SetRealtime(Settings.realtime);
  factory.SetLongFileBytes(Settings.longFileBytes);
  if (Settings.stored != nullptr) factory.SetTargetFormat(Settings.stored);
  auto input = TVxWaveStreamFormat::CreateFrom(o.decoded.get());
  auto chain = factory.CreateWriteStream(&outStream, input.get());
  if (!chain) {
    // A chain that could not write its header leaves the file's reason in the file stream.
    o.error = Out->LastError();
    o.result =
        o.error != 0 ? SoundFileImportOutcome::writeFailed : SoundFileImportOutcome::noConversion;
    return o;
  }
  const uint32_t frameBytes = o.decoded->BlockAlign();
  std::vector<uint8_t> buffer(size_t(kPieceFrames) * frameBytes);
  for (;;) {
    const int32_t frames = reader->Read(buffer.data(), kPieceFrames);
    if (frames < 0) {
      o.result = SoundFileImportOutcome::readFailed;
      o.why = reader->Why();
      return o;
    }
    if (frames == 0) break;
    const auto n = static_cast<int32_t>(frames * frameBytes);
    if (chain->Write(MakeMemBlockAt(buffer.data(), n)) != n) {
      o.result = SoundFileImportOutcome::writeFailed;
      o.error = chain->LastError();
      return o;
    }
    o.seconds += double(frames) / in.rate;
    if (Settings.progress && !Settings.progress(o.seconds, reader->Seconds())) {
      o.result = SoundFileImportOutcome::stopped;
      return o;
    }
  }
  if (!chain->Finish()) {
    o.result = SoundFileImportOutcome::writeFailed;
    o.error = chain->LastError();
  }
  return o;
}

std::string SoundFileImportText(const SoundFileImportOutcome& Outcome, const std::string& InName,
                                const TVxWaveFormat* Stored) {
  switch (Outcome.result) {
    case SoundFileImportOutcome::ok:
      return "";
    case SoundFileImportOutcome::notSound:
      return Format("%s: not a sound file that can be decoded (%s)", InName, Outcome.why);
    case SoundFileImportOutcome::noConversion:
      return Format("no conversion from %s to %s", FormatToText(*Outcome.decoded),
                    Stored ? FormatToText(*Stored) : std::string("PCM"));
    case SoundFileImportOutcome::readFailed:
      return Format("%s: reading or decoding failed (%s)", InName, Outcome.why);
    case SoundFileImportOutcome::writeFailed:
      return Outcome.error ? "Stream write error: " + SysErrorMessage(Outcome.error)
                           : std::string("Stream write error");
    case SoundFileImportOutcome::stopped:
      return "the import was stopped";
  }
  return "";
}

}  // namespace fonora
