// SPDX-License-Identifier: MIT
// Real sound files out (see SoundFileOut.h): one read chain to PCM of the layout the file
// keeps, the PCM in whole frames to the writer, the file committed once it is complete.
#include "SoundFileOut.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <vector>

#include "CommandOptions.h"
#include "CommandRun.h"
#include "Messages.h"
#include "Progress.h"
#include "StoredWave.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "session/SoundFileImport.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

// Moves sound between WAVE data and other sound files, and settles which kind a command writes. On
// the way out, WAVE bytes pass through a read chain that yields PCM, whole frames of it go to the
// writer, and the output is committed only after the writer has finished and the file is closed.
// On the way in, ImportSoundFile does the work and its outcome is turned into exceptions worded
// for the command line. Both directions ask Interrupted() as they go.
acm::SoundFileKind SoundFileKindOption(const std::string& Text) {
  if (auto kind = acm::SoundFileKindOf(Text)) return *kind;
  throw Exception(Format("--as %s: it must be flac, opus or mp3", Quoted(Text)));
}

std::string SoundFileKindHelp() {
  return "write a sound file of its own instead of WAVE: flac (lossless, the sound's channels "
         "and bits), opus (Ogg Opus for voice: 48 kHz mono, 24 kbit/s) or mp3";
}

void AddSoundFileKindOptions(CLI::App& Sub, std::string& As, bool& ByExtension,
                             const std::string& AsHelpTail) {
  Sub.add_option("--as", As, SoundFileKindHelp() + AsHelpTail);
  Sub.add_flag("--by-extension", ByExtension,
               "write the kind of file the output's extension names: .flac, .opus or .ogg, .mp3 "
               "(as --as does), or .wav and .wave (a WAVE file)");
}

std::optional<acm::SoundFileKind> SoundFileKindChosen(const std::string& As, bool ByExtension,
                                                      const std::string& Out) {
  // Without ByExtension the name in Out plays no part: a file called x.mp3 is still written as
  // WAVE unless As says otherwise.
  if (!ByExtension) {
    if (As.empty()) return std::nullopt;
    return SoundFileKindOption(As);
  }
  if (!As.empty()) throw UsageError("--as and --by-extension exclude each other: give one of them");
  if (auto kind = acm::SoundFileKindOfName(Out)) return kind;
  // The comparison uses a lower-case copy, so TAKE.WAV counts as a WAVE name. The size test below
  // keeps a bare ".wav", which has no stem, from counting.
  std::string name = Out;
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char C) { return std::tolower(C); });
  for (const char* wave : {".wav", ".wave"})
    if (name.size() > std::strlen(wave) && name.ends_with(wave)) return std::nullopt;
  throw UsageError(
      Format("%s: --by-extension: the name ends in no extension of a kind of file "
             "(.flac, .opus, .ogg, .mp3, .wav, .wave)",
             Quoted(Out)));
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
  // The first chain is opened without demands, to learn what the recording decodes to; a second
  // one is opened only when the kind needs another layout.
  RVxChain read = ReadChain(factory, bytes, InName, 0, 0);
  // FLAC keeps every channel and bit; the other kinds take 16-bit PCM, which the writer mixes
  // and resamples to its settings.
  const bool flac = Kind == acm::SoundFileKind::flac;
  const uint16_t channels =
      flac ? read.Stored.Format->WaveFormat()->Channels() : read.Format->Channels();
  // A FLAC source decoded to more than 16 bits gets 24 valid bits carried in 32-bit samples; at 16
  // bits or fewer both values are 16. The other kinds get 16 and 16 whatever the source.
  const uint16_t validBits = flac && read.Format->BitsPerSample() > 16 ? 24 : 16;
  const uint16_t bits = validBits > 16 ? 32 : 16;
  if (read.Format->Channels() != channels || read.Format->BitsPerSample() != bits) {
    // The old chain reads from the same stream, so it is dropped before the stream is rewound and
    // given to a new chain.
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
  // A write error recorded by the file wins over the writer's own reason, so a full disk is
  // reported as a failed write with the system's text.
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
    // The read lands behind the held bytes. held is a remainder of a division by frame, so it
    // stays below one frame and leaves room in the buffer.
    const int32_t n =
        read.Stream->Read(MakeMemBlockAt(buffer.data() + held, int32_t(buffer.size() - held)));
    if (n < 0) throw Exception(Format("%s: reading or decoding failed", InName));
    // End of the sound; bytes of an incomplete last frame still held are not written.
    if (n == 0) break;
    const size_t have = held + size_t(n);
    // The writer takes whole frames only. With 4-byte frames, held 2 and n 4093 give have 4095 and
    // whole 4092, and the 3 bytes left move to the front for the next read to complete.
    const size_t whole = have - have % frame;
    if (!writer->Write(buffer.data(), uint32_t(whole / frame))) throw failed(writer->Why());
    held = have - whole;
    std::copy(buffer.begin() + whole, buffer.begin() + have, buffer.begin());
    moved += n;
    // moved counts PCM bytes, so dividing by the byte rate gives seconds: 960000 bytes of 48 kHz
    // mono 16-bit sound are 10 s. An unknown length passes -1, which shows time instead of a bar.
    progress.Update(totalPcm > 0 ? moved / totalPcm : -1, moved / pcmRate);
  }
  if (!writer->Finish()) throw failed(writer->Why());
  // The order matters from here: the writer goes before the file it was given a pointer to, the
  // size is read while the file is open, and the file is closed before Commit.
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
                            bool Realtime, TStream* Out, const std::string& OutName,
                            int64_t LongFileBytes) {
  std::unique_ptr<TVxWaveFormat> target;
  if (!To.empty()) target = ParseFormatOption("--to", To);
  std::optional<TProgress> progress;
  SoundFileImportSettings settings;
  // settings holds a bare pointer, so target has to live until the import returns. It is null when
  // To is empty.
  settings.stored = target.get();
  settings.realtime = Realtime;
  settings.longFileBytes = LongFileBytes;
  settings.progress = [&](double Done, double Total) {
    // Created at the first report, so an import that fails before reporting draws nothing and the
    // speed is timed from that moment.
    if (!progress) progress.emplace("converting");
    progress->Update(Total > 0 ? Done / Total : -1, Done);
    // Returning false asks the import to stop, which the switch below reports as interrupted.
    return !Interrupted();
  };
  const SoundFileImportOutcome o = ImportSoundFile(In, Out, settings);
  // Each outcome listed other than ok raises; a progress line already drawn is then cleared by its
  // destructor as the exception leaves.
  switch (o.result) {
    case SoundFileImportOutcome::ok:
      break;
    case SoundFileImportOutcome::notSound:
      throw Exception(Format("%s: not a readable WAVE file, and %s", InName, o.why));
    case SoundFileImportOutcome::noConversion:
      throw Exception(Format("no conversion from %s to %s", FormatToText(*o.decoded), Quoted(To)));
    case SoundFileImportOutcome::readFailed:
      throw Exception(Format("%s: %s", InName, o.why));
    case SoundFileImportOutcome::writeFailed:
      throw Exception(WriteFailure(OutName, o.error));
    case SoundFileImportOutcome::stopped:
      throw Exception(Format("interrupted; %s was not written", OutName));
  }
  if (progress) progress->Finish();
  return o.seconds;
}

}  // namespace fonora::cli
