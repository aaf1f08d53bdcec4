// SPDX-License-Identifier: MIT
// The conversion loop of convert and db export --loudness: decode, scale when asked, encode,
// with a progress line and the reasons of failed reads and writes.
#include "WaveConversion.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "CommandRun.h"
#include "Messages.h"
#include "Progress.h"
#include "codec/FormatText.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/rtl/SysUtils.h"
#include "session/Loudness.h"
#include "streams/TVxTStream.h"

namespace fonora::cli {

namespace {
// The bytes moved from the read chain to the write chain at a time.
constexpr int32_t kBlockBytes = 1 << 16;
}  // namespace

RVxChain OpenPcmReadChain(TStream* In, TVxTStream& InBytes, TVxWaveStreamFactory& Factory,
                          const std::string& InName, int32_t ThreadedMs) {
  Factory.SetTargetFormat(AnyPcm().get());
  auto buildRead = [&] {
    RVxChain chain = NamingFile(InName, [&] { return Factory.CreateReadChain(&InBytes); });
    CheckPcmReadChain(chain.Stored, chain.Stream && chain.Format, InName);
    return chain;
  };
  auto rewind = [&] {
    if (In->Seek(0, soFromBeginning) != 0)
      throw Exception(Format("%s: cannot read the file again", InName));
  };
  RVxChain read = buildRead();
  // The sound keeps the source's channels unless the target asks for others: a file of more
  // channels than a device plays is decoded with all of them.
  const uint16_t sourceChannels = read.Stored.Format->WaveFormat()->Channels();
  if (read.Format->Channels() != sourceChannels) {
    auto pcm = AnyPcm();
    pcm->SetChannels(sourceChannels);
    Factory.SetTargetFormat(pcm.get());
    rewind();
    RVxChain all = Factory.CreateReadChain(&InBytes);
    if (all.Stream && all.Format) {
      read = std::move(all);
    } else {
      rewind();
      Factory.SetTargetFormat(AnyPcm().get());
      read = buildRead();
    }
  }
  // A thread stage pays only where it lets decoding run beside encoding. The read-ahead thread
  // then decodes while this thread encodes and writes; a file that is already PCM has nothing
  // to decode, and a thread stage there (or behind the encoder, where this thread would only
  // wait) costs more than it gives.
  if (ThreadedMs > 0 && !read.Stored.Format->WaveFormat()->Matches(*read.Format)) {
    // Each hand-off between the threads wakes one of them, which costs about as much as
    // decoding a few kilobytes of a light codec: the read-ahead holds at least two of the
    // blocks read here, so that it is handed over a block at a time.
    const uint32_t rate = std::max<uint32_t>(read.Format->AvgBytesPerSec(), 1);
    const int32_t leastMs = int32_t((2 * uint64_t(kBlockBytes) * 1000 + rate - 1) / rate);
    read = RVxChain{};
    rewind();
    Factory.SetBufferSizeMS(std::max(ThreadedMs, leastMs));
    read = buildRead();
    Factory.SetMultithreaded(false);
  }
  return read;
}

TConversionResult ConvertWave(TStream* In, const std::function<TOutputFile&()>& MakeOutput,
                              const TConversion& C) {
  TVxTStream inBytes(In);
  TVxWaveStreamFactory factory;
  factory.SetRealtime(C.realtime);
  RVxChain read = OpenPcmReadChain(In, inBytes, factory, C.inName, C.threadedMs);
  TConversionResult result;
  result.stored = StoredWaveOf(read.Stored);
  std::unique_ptr<TVxStream> readChain = std::move(read.Stream);
  std::unique_ptr<TVxWaveFormat> pcm = std::move(read.Format);
  const double pcmRate = pcm->AvgBytesPerSec();
  std::unique_ptr<GainStage> gain;
  if (C.gainDb) gain = std::make_unique<GainStage>(*pcm, *C.gainDb);

  TOutputFile& output = MakeOutput();
  const std::string& outName = output.Target();
  // Outside the try: its handler reads why the file refused a write.
  std::unique_ptr<TStream> outFile = output.Stream();
  try {
    TVxTStream outStream(outFile.get());
    factory.SetTargetFormat(C.target);
    factory.SetLongFileBytes(C.longFileBytes);
    auto input = TVxWaveStreamFormat::CreateFrom(pcm.get());
    auto writeChain = factory.CreateWriteStream(&outStream, input.get());
    // A chain that could not write its header leaves the file's reason in the file stream.
    if (!writeChain && IsWriteError(outFile->LastError()))
      throw Exception(WriteFailure(outName, outFile->LastError()));
    if (!writeChain)
      throw Exception(Format("no conversion from %s to %s", FormatToText(*result.stored.format),
                             Quoted(C.targetText)));

    TProgress progress("converting");
    const double totalPcm = result.stored.seconds * pcmRate;
    std::vector<uint8_t> buffer(kBlockBytes), scaled;
    long long moved = 0;
    for (;;) {
      if (Interrupted()) throw Exception(Format("interrupted; %s was not written", outName));
      const int32_t n = readChain->Read(MakeMemBlockAt(buffer.data(), int32_t(buffer.size())));
      if (n < 0) throw Exception(Format("%s: reading or decoding failed", C.inName));
      if (n == 0) break;
      uint8_t* data = buffer.data();
      int32_t count = n;
      if (C.keep) {
        // The part of this piece inside the kept frames (pieces hold whole frames).
        const int64_t frame = pcm->BlockAlign();
        const auto [first, kept] = KeptFrames(*C.keep, moved / frame, n / frame);
        data += first * frame;
        count = int32_t(kept * frame);
      }
      if (gain && count > 0) {
        gain->Apply(data, count, scaled);
        data = scaled.data();
        count = int32_t(scaled.size());
      }
      if (count > 0 && writeChain->Write(MakeMemBlockAt(data, count)) != count)
        throw Exception(WriteFailure(outName, writeChain->LastError()));
      moved += n;
      progress.Update(totalPcm > 0 ? moved / totalPcm : -1, moved / pcmRate);
    }
    // Finishing the chain flushes the encoders and completes the WAVE header.
    const bool finished = writeChain->Finish();
    const int finishErr = writeChain->LastError();
    writeChain.reset();
    readChain.reset();
    progress.Finish();
    if (!finished) throw Exception(WriteFailure(outName, finishErr));
    result.outBytes = output.WrittenBytes();
  } catch (const Exception& e) {
    // The file layer raises without a message when the system refuses a write; say why.
    if (e.Message().empty() && IsWriteError(outFile->LastError()))
      throw Exception(WriteFailure(outName, outFile->LastError()));
    throw;
  }
  return result;
}

}  // namespace fonora::cli
