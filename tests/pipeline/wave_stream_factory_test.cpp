// SPDX-License-Identifier: MIT
// The pipeline factory without codec conversion: settings, the builder's bookkeeping, and the
// reader/writer chains that need no conversion step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "platform/mmreg.h"
#include "riff/TVxMMIOWaveStream.h"

namespace fonora {
namespace {

using namespace pipeline_test;

std::unique_ptr<TVxWaveFormat> Stereo16() { return TVxWaveFormat::CreatePCM(44100, 16, 2); }

// Leaves all fields but the tag at their defaults, so as a target it asks for a format family
// without fixing rate, width or channels.
std::unique_ptr<TVxWaveFormat> TagOnly(uint16_t tag) {
  auto f = TVxWaveFormat::CreateDefault();
  f->SetFormatTag(tag);
  return f;
}

TEST(WaveStreamFactorySettings, ResetRestoresDefaults) {
  TVxWaveStreamFactory f;
  EXPECT_FALSE(f.TargetFormat()->IsDefined());
  EXPECT_FALSE(f.Realtime());
  EXPECT_FALSE(f.Multithreaded());
  EXPECT_EQ(f.BufferSizeMS(), 3000);

  auto target = Stereo16();
  f.SetTargetFormat(target.get());
  f.SetRealtime(true);
  // Besides the size, this call turns the thread stage on, as the next test shows, so Reset has
  // that flag to undo as well.
  f.SetBufferSizeMS(250);
  target->SetChannels(1);  // the factory keeps its own copy
  EXPECT_EQ(f.TargetFormat()->Channels(), 2);

  f.Reset();
  EXPECT_FALSE(f.TargetFormat()->IsDefined());
  EXPECT_FALSE(f.Realtime());
  EXPECT_FALSE(f.Multithreaded());
  EXPECT_EQ(f.BufferSizeMS(), 3000);
}

// Runs from both starting values, which tells a setter that switches the flag on from one that
// toggles it or leaves it alone.
TEST(WaveStreamFactorySettings, SetBufferSizeSwitchesThreadStageOn) {
  for (bool before : {false, true}) {
    TVxWaveStreamFactory f;
    f.SetMultithreaded(before);
    f.SetBufferSizeMS(120);
    EXPECT_TRUE(f.Multithreaded()) << "multithreaded before: " << before;
    EXPECT_EQ(f.BufferSizeMS(), 120);
  }
}

// --- the builder -------------------------------------------------------------------------

// Records its destruction in a shared log; reports an optional wave format.
class LoggedStream : public TVxStream {
 public:
  // Without a Format, fFormat stays null and GetFormat returns null; the tests use this for a
  // stage whose format is unknown.
  LoggedStream(std::string Name, std::vector<std::string>* Log, TVxWaveFormat* Format = nullptr)
      : fName(std::move(Name)), fLog(Log) {
    if (Format) fFormat = TVxWaveStreamFormat::CreateFrom(Format);
  }
  // Writes through a raw pointer, so the log has to outlive the stream. The tests declare the log
  // before the builder and the results for this reason.
  ~LoggedStream() override { fLog->push_back(fName); }
  TVxFormat* GetFormat() override { return fFormat.get(); }

 private:
  std::string fName;
  std::vector<std::string>* fLog;
  std::unique_ptr<TVxWaveStreamFormat> fFormat;
};

// A builder whose thread stage is a logged stream (or nothing), remembering the size asked.
class TestBuilder : public TVxStreamFactory {
 public:
  TestBuilder(std::vector<std::string>* Log) : TVxStreamFactory(nullptr), fLog(Log) {}
  std::unique_ptr<TVxStream> CreateThreadStream(TVxStream* Stream, int32_t Bytes) override {
    ThreadCalls++;
    ThreadBytes = Bytes;
    ThreadInner = Stream;
    if (RefuseThread) return nullptr;
    return std::make_unique<LoggedStream>("thread", fLog);
  }
  int ThreadCalls = 0;
  int32_t ThreadBytes = 0;
  TVxStream* ThreadInner = nullptr;
  bool RefuseThread = false;

 private:
  std::vector<std::string>* fLog;
};

// Covers the three outcomes by number of streams: none gives null, one is handed over unwrapped,
// and several are joined in a TVxCombinedStream that owns them.
TEST(StreamFactoryBuilder, TakeResultByCount) {
  std::vector<std::string> log;
  {
    TestBuilder b(&log);
    EXPECT_EQ(b.TakeResult(), nullptr);
  }
  {
    TestBuilder b(&log);
    auto one = std::make_unique<LoggedStream>("file", &log);
    TVxStream* raw = one.get();
    b.AddStream(std::move(one));
    auto result = b.TakeResult();
    EXPECT_EQ(result.get(), raw) << "a single stream comes back as itself";
    EXPECT_EQ(b.StreamCount(), 0);
    EXPECT_EQ(b.Current(), nullptr);
  }
  // The result, declared after the builder, is destroyed first and logs "file" once. A second
  // entry would mean the stream had been destroyed twice.
  EXPECT_EQ(log, std::vector<std::string>{"file"}) << "the builder left the result alone";
  log.clear();
  {
    TestBuilder b(&log);
    for (const char* n : {"file", "conv1", "conv2"})
      b.AddStream(std::make_unique<LoggedStream>(n, &log));
    // Fetched before TakeResult, because taking the result empties the builder and Current would
    // then be null.
    TVxStream* last = b.Current();
    auto result = b.TakeResult();
    auto* combined = dynamic_cast<TVxCombinedStream*>(result.get());
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(combined->Count(), 3);
    EXPECT_EQ(combined->Last(), last);
    // The combined stream is still alive here, so any entry would mean that joining the streams
    // had destroyed one of them.
    EXPECT_TRUE(log.empty());
  }
  EXPECT_EQ(log, (std::vector<std::string>{"conv2", "conv1", "file"}))
      << "the chain goes from the device end back to the file end";
}

// A later stage can hold a pointer to the one below it, as the thread stage does, so tearing down
// from the last added keeps that pointer valid until its holder is gone.
TEST(StreamFactoryBuilder, ClearStreamsDestroysLastAddedFirst) {
  std::vector<std::string> log;
  auto pcm = Stereo16();
  TestBuilder b(&log);
  b.AddStream(std::make_unique<LoggedStream>("file", &log, pcm.get()));
  b.AddStream(std::make_unique<LoggedStream>("conv", &log, pcm.get()));
  EXPECT_TRUE(b.CurrentFormat()->IsDefined());
  b.ClearStreams();
  EXPECT_EQ(log, (std::vector<std::string>{"conv", "file"}));
  EXPECT_EQ(b.StreamCount(), 0);
  EXPECT_EQ(b.Current(), nullptr);
  EXPECT_EQ(b.TakeResult(), nullptr);
}

TEST(StreamFactoryBuilder, CurrentFormatFollowsTheLastStream) {
  std::vector<std::string> log;
  auto pcm = Stereo16();
  TestBuilder b(&log);
  b.AddStream(std::make_unique<LoggedStream>("file", &log, pcm.get()));
  EXPECT_EQ(b.CurrentFormat()->SamplesPerSec(), 44100u);
  // 44100 frames a second times 2 channels times 2 bytes is 176400; the thread stage's buffer is
  // sized from this rate.
  EXPECT_EQ(b.CurrentFormat()->AvgBytesPerSec(), 176400u);
  b.AddStream(std::make_unique<LoggedStream>("formatless", &log));
  // The builder does not fall back to the format of an earlier stream, and it returns an undefined
  // format object, not null.
  EXPECT_FALSE(b.CurrentFormat()->IsDefined()) << "a stream without a format knows nothing";
}

TEST(StreamFactoryBuilder, ThreadStageSizedFromTheDeviceSideFormat) {
  std::vector<std::string> log;
  auto pcm = Stereo16();
  auto mono8k = TVxWaveFormat::CreatePCM(8000, 16, 1);
  {
    TestBuilder b(&log);
    // An empty builder returns quietly, although it has no byte rate either; the exception checked
    // at the end of this test needs a stream to be present.
    b.AddThreadStream(500);
    EXPECT_EQ(b.ThreadCalls, 0) << "nothing to decouple yet";
    EXPECT_EQ(b.StreamCount(), 0);

    b.AddStream(std::make_unique<LoggedStream>("file", &log, pcm.get()));
    b.AddStream(std::make_unique<LoggedStream>("conv", &log, mono8k.get()));
    TVxStream* conv = b.Current();
    b.AddThreadStream(250);
    // Mono 16-bit at 8000 Hz is 16000 bytes a second, so 250 ms takes 4000 bytes. The first
    // stream's 176400 bytes a second would have given 44100.
    EXPECT_EQ(b.ThreadBytes, 8000 * 2 / 4) << "250 ms of the last format, not the first";
    EXPECT_EQ(b.ThreadInner, conv);
    EXPECT_EQ(b.StreamCount(), 3);
  }
  {
    TestBuilder b(&log);
    b.RefuseThread = true;
    b.AddStream(std::make_unique<LoggedStream>("file", &log, pcm.get()));
    b.AddThreadStream(250);
    EXPECT_EQ(b.ThreadCalls, 1);
    EXPECT_EQ(b.StreamCount(), 1) << "a refused thread stage adds nothing";
  }
  {
    TestBuilder b(&log);
    b.AddStream(std::make_unique<LoggedStream>("formatless", &log));
    EXPECT_THROW(b.AddThreadStream(250), Exception) << "no byte rate to size the buffer";
  }
}

// --- read chains ---------------------------------------------------------------------------

TEST(WaveStreamFactoryRead, UnconvertedChainIsTheReaderItself) {
  auto pcm = Stereo16();
  const auto data = Pattern(10000);
  auto pcmOnly = TagOnly(WAVE_FORMAT_PCM);
  auto same = Stereo16();
  struct Case {
    const char* name;
    TVxWaveFormat* target;  // nullptr: after Reset only
  } cases[] = {{"reset", nullptr}, {"PCM-only target", pcmOnly.get()}, {"same format", same.get()}};
  // Each case builds its own file, since reading a chain to its end moves the position in the
  // stream.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = MakeWave(pcm.get(), data);
    ASSERT_NE(file, nullptr);
    TVxWaveStreamFactory f;
    if (c.target) f.SetTargetFormat(c.target);
    auto chain = f.CreateReadStream(file.get());
    ASSERT_NE(chain, nullptr);
    // The cast succeeds only if the chain is the reader and no combined stream wraps it. No buffer
    // size is set, so no thread stage is asked for.
    EXPECT_NE(dynamic_cast<TVxMMIOWaveStream*>(chain.get()), nullptr);
    auto* format = TVxWaveStreamFormat::FormatOf(chain.get());
    EXPECT_EQ(format->WaveFormat()->SamplesPerSec(), 44100u);
    EXPECT_EQ(ReadAll(chain.get()), data);
  }
}

TEST(WaveStreamFactoryRead, SourceWithoutWaveFileGivesNothing) {
  // An empty source, bytes that are no RIFF file, and a RIFF header whose size of 4 covers just
  // the WAVE identifier.
  const std::vector<std::vector<uint8_t>> sources = {
      {}, Pattern(100), {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'},  // no chunks at all
  };
  for (const auto& bytes : sources) {
    TVxMemoryStream mem;
    if (!bytes.empty()) WriteAll(&mem, bytes);
    // Writing left the position at the end, so without the rewind the factory would find nothing
    // to read whatever the bytes were.
    mem.Stream()->Seek(0, 0);
    TVxWaveStreamFactory f;
    // Switches the thread stage on too, so a failed open must also get past that step without an
    // exception or a chain.
    f.SetBufferSizeMS(100);
    EXPECT_EQ(f.CreateReadStream(&mem), nullptr) << bytes.size() << " bytes";
    EXPECT_EQ(HVxWaveStreamFactory::ReadStreamFormat(&mem), nullptr);
  }
}

TEST(WaveStreamFactoryRead, ReadStreamFormatGivesTheStoredFormat) {
  auto mono = TVxWaveFormat::CreatePCM(22050, 8, 1);
  auto file = MakeWave(mono.get(), Pattern(441));
  // Called on the class without a factory object, so no target format can influence the answer.
  auto format = HVxWaveStreamFactory::ReadStreamFormat(file.get());
  ASSERT_NE(format, nullptr);
  EXPECT_EQ(format->WaveFormat()->FormatTag(), WAVE_FORMAT_PCM);
  EXPECT_EQ(format->WaveFormat()->SamplesPerSec(), 22050u);
  EXPECT_EQ(format->WaveFormat()->BitsPerSample(), 8);
  EXPECT_EQ(format->WaveFormat()->Channels(), 1);
}

// A tag no codec knows: no conversion path leads there.
constexpr uint16_t kUnknownTag = 0x7A7A;

TEST(WaveStreamFactoryRead, MissingConversionPathGivesNothing) {
  auto pcm = Stereo16();
  auto file = MakeWave(pcm.get(), Pattern(4000));
  auto target = TagOnly(kUnknownTag);
  TVxWaveStreamFactory f;
  f.SetTargetFormat(target.get());
  EXPECT_EQ(f.CreateReadStream(file.get()), nullptr);
  // The second attempt has the thread stage on. The rewind below is needed because the first
  // attempt may have moved the position while opening the file.
  f.SetBufferSizeMS(100);
  file->Stream()->Seek(0, 0);
  EXPECT_EQ(f.CreateReadStream(file.get()), nullptr) << "no thread stage over nothing";
}

// --- write chains --------------------------------------------------------------------------

TEST(WaveStreamFactoryWrite, UnconvertedChainStoresTheInput) {
  auto pcm = Stereo16();
  auto same = Stereo16();
  auto pcmOnly = TagOnly(WAVE_FORMAT_PCM);
  const auto data = Pattern(44100);
  struct Case {
    const char* name;
    TVxWaveFormat* target;
  } cases[] = {{"no target", nullptr}, {"equal target", same.get()}, {"PCM-only", pcmOnly.get()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TVxMemoryStream mem;
    TVxWaveStreamFactory f;
    if (c.target) f.SetTargetFormat(c.target);
    auto input = StreamFormatOf(pcm.get());
    // An arbitrary count not derived from the data, so finding it in the file proves it was
    // carried over and not computed from what was written.
    input->Fact()->SetSampleLength(1234);
    {
      // The block ends the chain's life before the memory is rewound and read back, so the file is
      // finished by the time the reader opens it.
      auto chain = f.CreateWriteStream(&mem, input.get());
      ASSERT_NE(chain, nullptr);
      EXPECT_NE(dynamic_cast<TVxMMIOWaveStream*>(chain.get()), nullptr);
      EXPECT_EQ(WriteAll(chain.get(), data), static_cast<int32_t>(data.size()));
    }
    EXPECT_EQ(input->Fact()->SampleLength(), 1234u) << "the input format stays the caller's";
    mem.Stream()->Seek(0, 0);
    auto reader = TVxMMIOWaveStream::OpenReadStream(&mem);
    ASSERT_NE(reader, nullptr);
    auto* stored = TVxWaveStreamFormat::FormatOf(reader.get());
    EXPECT_EQ(stored->WaveFormat()->FormatTag(), WAVE_FORMAT_PCM);
    EXPECT_EQ(stored->WaveFormat()->Channels(), 2);
    EXPECT_EQ(stored->Fact()->SampleLength(), 1234u) << "the input's fact goes into the file";
    EXPECT_EQ(ReadAll(reader.get()), data);
  }
}

TEST(WaveStreamFactoryWrite, MissingConversionPathWritesNothing) {
  auto pcm = Stereo16();
  auto target = TagOnly(kUnknownTag);
  TVxMemoryStream mem;
  TVxWaveStreamFactory f;
  f.SetTargetFormat(target.get());
  f.SetBufferSizeMS(100);
  auto input = StreamFormatOf(pcm.get());
  EXPECT_EQ(f.CreateWriteStream(&mem, input.get()), nullptr);
  // The missing path has to be noticed before the RIFF writer touches the destination; otherwise a
  // failed call would leave a partial file behind.
  EXPECT_EQ(mem.Stream()->Size(), 0) << "no header was started";
}

TEST(WaveStreamFactoryWrite, UnwritableDestinationGivesNothing) {
  // A destination that refuses every write: a file opened for reading only.
  const std::string name = ::testing::TempDir() + "/factory_readonly.wav";
  { TFileStream create(name, fmCreate); }
  // The block above creates the empty file and closes it again, so this handle can open it for
  // reading only.
  TFileStream readOnly(name, fmOpenRead);
  TVxTStream dest(&readOnly);
  auto pcm = Stereo16();
  auto input = StreamFormatOf(pcm.get());
  TVxWaveStreamFactory f;
  f.SetBufferSizeMS(100);
  // The RIFF layer raises when it cannot even start the file; either way no chain comes back.
  try {
    // Returning null and raising Exception both pass; an exception of another type would leave the
    // try block and fail the test.
    EXPECT_EQ(f.CreateWriteStream(&dest, input.get()), nullptr);
  } catch (const Exception&) {
  }
  EXPECT_EQ(readOnly.Size(), 0);
  DeleteFile(name);
}

}  // namespace
}  // namespace fonora
