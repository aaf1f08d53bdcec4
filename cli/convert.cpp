// fonora convert IN.wav OUT.wav --to FORMAT: a read chain that decodes IN to PCM feeding a
// write chain that stores FORMAT, the same chains a recording and a playback use.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora::cli {
namespace {

struct Options {
  std::string in, out, to;
  bool realtime = false;
  int32_t threadedMs = 0;
};

void Convert(const Options& o) {
  auto target = ParseFormatText(o.to);

  TFileStream inFile(o.in, fmOpenRead);
  TVxTStream inBytes(&inFile);
  const TStoredWave stored = InspectWave(&inBytes, o.in);
  inFile.Seek(0, 0);

  TVxWaveStreamFactory factory;
  factory.SetRealtime(o.realtime);
  if (o.threadedMs > 0) factory.SetBufferSizeMS(o.threadedMs);
  auto readChain = CreatePcmReadChain(factory, &inBytes, o.in, stored);
  auto pcm = TVxWaveFormat::CreateDefault();
  pcm->Assign(TVxWaveStreamFormat::FormatOf(readChain.get())->WaveFormat());
  const double pcmRate = pcm->AvgBytesPerSec();

  TOutputFile output(o.out);
  long long outBytes = 0;
  std::string storedText;
  {
    TFileStream outFile(output.TempName(), fmCreate);
    TVxTStream outStream(&outFile);
    factory.Reset();
    factory.SetTargetFormat(target.get());
    factory.SetRealtime(o.realtime);
    if (o.threadedMs > 0) factory.SetBufferSizeMS(o.threadedMs);
    auto input = TVxWaveStreamFormat::CreateFrom(pcm.get());
    auto writeChain = factory.CreateWriteStream(&outStream, input.get());
    if (!writeChain)
      throw Exception(Format("no conversion from %s to %s", FormatToText(*pcm), o.to));
    storedText =
        FormatToText(*TVxWaveStreamFormat::FormatOf(FileEnd(writeChain.get()))->WaveFormat());

    TProgress progress("converting");
    const double totalPcm = stored.seconds * pcmRate;
    std::vector<uint8_t> buffer(1 << 16);
    long long moved = 0;
    for (;;) {
      if (Interrupted()) throw Exception(Format("interrupted; %s was not written", o.out));
      const int32_t n = readChain->Read(MakeMemBlockAt(buffer.data(), int32_t(buffer.size())));
      if (n < 0) throw Exception(Format("%s: reading or decoding failed", o.in));
      if (n == 0) break;
      if (writeChain->Write(MakeMemBlockAt(buffer.data(), n)) != n)
        throw Exception(Format("%s: writing or encoding failed", o.out));
      moved += n;
      progress.Update(totalPcm > 0 ? moved / totalPcm : -1, moved / pcmRate);
    }
    // Finishing the chain flushes the encoders and completes the WAVE header.
    writeChain.reset();
    readChain.reset();
    progress.Finish();
    outBytes = outFile.Size();
  }
  // The header must read back before the file takes the target's name.
  {
    TFileStream check(output.TempName(), fmOpenRead);
    TVxTStream checkBytes(&check);
    if (!HVxWaveStreamFactory::ReadStreamFormat(&checkBytes))
      throw Exception(Format("%s: the finished file does not read back", o.out));
  }
  output.Commit();
  std::cout << o.out << ": " << storedText << ", " << SecondsText(stored.seconds) << ", "
            << BytesText(outBytes) << std::endl;
}

void Setup(CLI::App& sub) {
  auto o = std::make_shared<Options>();
  sub.add_option("in", o->in, "WAVE file to read")->required();
  sub.add_option("out", o->out, "WAVE file to write (replaced only when complete)")->required();
  sub.add_option("--to", o->to,
                 "stored format: pcm:RATE:BITS:CHANNELS, alaw:RATE:CHANNELS, ulaw:RATE:CHANNELS, "
                 "ima-adpcm:RATE:CHANNELS, ms-adpcm:RATE:CHANNELS, gsm, mp3:RATE:CHANNELS:KBPS; "
                 "trailing fields may be left out")
      ->required();
  sub.add_flag("--realtime", o->realtime, "let the codecs work in real-time mode");
  sub.add_option("--threaded", o->threadedMs,
                 "decode and encode on threads of their own with buffers of MS milliseconds")
      ->check(CLI::Range(1, 60000));
  sub.callback([o] {
    CatchInterrupt();
    try {
      Convert(*o);
    } catch (const std::exception& e) {
      Fail("convert", MessageOf(e));
      if (Interrupted()) SetExitStatus(130);
    }
  });
}

CommandRegistrar reg("convert", "Convert a WAVE file into another format", &Setup);

}  // namespace
}  // namespace fonora::cli
