// SPDX-License-Identifier: MIT
// Real sound files out (see SoundFileOut.h): one read chain to PCM of the layout the file
// keeps, the PCM in whole frames to the writer, the file committed once it is complete.
#include "SoundFileOut.h"

#include <vector>

#include "CommandOptions.h"
#include "CommandRun.h"
#include "Messages.h"
#include "Progress.h"
#include "StoredWave.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

acm::SoundFileKind SoundFileKindOption(const std::string& Text) {
  if (auto kind = acm::SoundFileKindOf(Text)) return *kind;
  throw Exception(Format("--as %s: it must be flac, opus or mp3", Quoted(Text)));
}

std::string SoundFileKindHelp() {
  return "write a sound file of its own instead of WAVE: flac (lossless, the sound's channels "
         "and bits), opus (Ogg Opus for voice: 48 kHz mono, 24 kbit/s) or mp3";
}

namespace {

// The read chain for In delivering PCM of Channels (0: as suggested) and Bits.
RVxChain ReadChain(TVxWaveStreamFactory& Factory, TVxTStream& Bytes, const std::string& Name,
                   uint16_t Channels, uint16_t Bits) {
  auto pcm = AnyPcm();
  if (Channels) pcm->SetChannels(Channels);
  if (Bits) pcm->SetBitsPerSample(Bits);
  Factory.SetTargetFormat(pcm.get());
  RVxChain chain = NamingFile(Name, [&] { return Factory.CreateReadChain(&Bytes); });
  CheckPcmReadChain(chain.Stored, chain.Stream && chain.Format, Name);
  return chain;
}

}  // namespace

void WriteSoundFile(TStream* In, const std::string& InName, acm::SoundFileKind Kind,
                    const std::string& Title, TOutputFile& Output) {
  TVxTStream bytes(In);
  TVxWaveStreamFactory factory;
  RVxChain read = ReadChain(factory, bytes, InName, 0, 0);
  // FLAC keeps every channel and bit; the other kinds take 16-bit PCM, which the writer mixes
  // and resamples to its settings.
  const bool flac = Kind == acm::SoundFileKind::flac;
  const uint16_t channels =
      flac ? read.Stored.Format->WaveFormat()->Channels() : read.Format->Channels();
  const uint16_t validBits = flac && read.Format->BitsPerSample() > 16 ? 24 : 16;
  const uint16_t bits = validBits > 16 ? 32 : 16;
  if (read.Format->Channels() != channels || read.Format->BitsPerSample() != bits) {
    read = RVxChain{};
    if (In->Seek(0, soFromBeginning) != 0)
      throw Exception(Format("%s: cannot read the file again", InName));
    read = ReadChain(factory, bytes, InName, channels, bits);
  }
  const TStoredWave stored = StoredWaveOf(read.Stored);
  const uint32_t frame = read.Format->BlockAlign();
  const acm::SoundFileInput input{read.Format->SamplesPerSec(), read.Format->Channels(), bits,
                                  validBits};

  auto outFile = std::make_unique<TFileStream>(Output.TempName(), fmCreate);
  std::string why;
  auto writer = acm::SoundFileWriter::Create(outFile.get(), Kind, input, Title, &why);
  if (!writer) throw Exception(Format("%s: %s", Output.Target(), why));
  auto failed = [&](const std::string& Reason) {
    if (IsWriteError(outFile->LastError()))
      return Exception(WriteFailure(Output.Target(), outFile->LastError()));
    return Exception(Format("%s: %s", Output.Target(), Reason));
  };
  TProgress progress("converting");
  const double pcmRate = read.Format->AvgBytesPerSec();
  const double totalPcm = stored.seconds * pcmRate;
  std::vector<uint8_t> buffer(1 << 16);
  size_t held = 0;  // bytes of a frame split by the last read
  long long moved = 0;
  for (;;) {
    if (Interrupted()) throw Exception(Format("interrupted; %s was not written", Output.Target()));
    const int32_t n =
        read.Stream->Read(MakeMemBlockAt(buffer.data() + held, int32_t(buffer.size() - held)));
    if (n < 0) throw Exception(Format("%s: reading or decoding failed", InName));
    if (n == 0) break;
    const size_t have = held + size_t(n);
    const size_t whole = have - have % frame;
    if (!writer->Write(buffer.data(), uint32_t(whole / frame))) throw failed(writer->Why());
    held = have - whole;
    std::copy(buffer.begin() + whole, buffer.begin() + have, buffer.begin());
    moved += n;
    progress.Update(totalPcm > 0 ? moved / totalPcm : -1, moved / pcmRate);
  }
  if (!writer->Finish()) throw failed(writer->Why());
  writer.reset();
  read = RVxChain{};
  progress.Finish();
  const long long outBytes = Output.Direct() ? 0 : outFile->Size();
  outFile.reset();
  Output.Commit();
  const std::string name = acm::SoundFileExtension(Kind).substr(1);
  Note(Output.Target() + ": " + name + ", " + SecondsText(stored.seconds) +
       (Output.Direct() ? "" : ", " + BytesText(outBytes)));
}

double StoreSoundFileAsWave(TStream* In, const std::string& InName, const std::string& To,
                            bool Realtime, TStream* Out, const std::string& OutName) {
  std::string why;
  auto reader = acm::SoundFileReader::Open(In, &why);
  if (!reader) throw Exception(Format("%s: not a readable WAVE file, and %s", InName, why));
  const acm::SoundFileInput& in = reader->Format();
  auto pcm = TVxWaveFormat::CreatePCM(in.rate, in.bits, in.channels);
  auto target = To.empty() ? TVxWaveFormat::CreateDefault() : ParseFormatOption("--to", To);
  TVxTStream outStream(Out);
  TVxWaveStreamFactory factory;
  factory.SetRealtime(Realtime);
  if (!To.empty()) factory.SetTargetFormat(target.get());
  auto input = TVxWaveStreamFormat::CreateFrom(pcm.get());
  auto chain = factory.CreateWriteStream(&outStream, input.get());
  if (!chain && IsWriteError(Out->LastError()))
    throw Exception(WriteFailure(OutName, Out->LastError()));
  if (!chain)
    throw Exception(Format("no conversion from %s to %s", FormatToText(*pcm), Quoted(To)));
  TProgress progress("converting");
  const uint32_t frameBytes = pcm->BlockAlign();
  std::vector<uint8_t> buffer(size_t(16384) * frameBytes);
  double seconds = 0;
  for (;;) {
    if (Interrupted()) throw Exception(Format("interrupted; %s was not written", OutName));
    const int32_t frames = reader->Read(buffer.data(), 16384);
    if (frames < 0) throw Exception(Format("%s: %s", InName, reader->Why()));
    if (frames == 0) break;
    const auto n = static_cast<int32_t>(frames * frameBytes);
    if (chain->Write(MakeMemBlockAt(buffer.data(), n)) != n)
      throw Exception(WriteFailure(OutName, chain->LastError()));
    seconds += double(frames) / in.rate;
    progress.Update(reader->Seconds() > 0 ? seconds / reader->Seconds() : -1, seconds);
  }
  const bool finished = chain->Finish();
  const int finishErr = chain->LastError();
  chain.reset();
  progress.Finish();
  if (!finished) throw Exception(WriteFailure(OutName, finishErr));
  return seconds;
}

}  // namespace fonora::cli
