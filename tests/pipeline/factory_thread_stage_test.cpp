// SPDX-License-Identifier: MIT
// Chains with the thread stage at the device end.
#include <gtest/gtest.h>

#include "pipeline/PipelineTestKit.h"
#include "pipeline/TVxWaveStreamFactory.h"
#include "threads/TVxThreadStream.h"

namespace fonora {
namespace {

using namespace pipeline_test;

// Checks chains whose last member is a thread stream, which a buffer time adds even when no format
// conversion is needed. Reading passes from the file reader through the thread's FIFO to the
// caller, and writing goes the opposite way. Both tests compare every byte, so a lost, repeated or
// reordered block fails them.
TEST(WaveStreamFactoryThreadStage, ReadChainReadsAheadThroughTheThread) {
  auto pcm = TVxWaveFormat::CreatePCM(22050, 16, 1);
  const auto data = Pattern(100000);  // several FIFO fills
  auto file = MakeWave(pcm.get(), data);
  ASSERT_NE(file, nullptr);
  TVxWaveStreamFactory f;
  f.SetBufferSizeMS(200);
  auto chain = f.CreateReadStream(file.get());
  ASSERT_NE(chain, nullptr);
  auto* combined = dynamic_cast<TVxCombinedStream*>(chain.get());
  ASSERT_NE(combined, nullptr);
  ASSERT_EQ(combined->Count(), 2);
  auto* thread = dynamic_cast<TVxThreadStream*>(combined->Last());
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(thread->Writing());
  // 200 ms is a fifth of a second: 44100 bytes a second / 5 = 8820 bytes.
  EXPECT_EQ(thread->FIFO()->Buffer().Size, 22050 * 2 / 5);
  EXPECT_EQ(thread->Stream(), combined->Streams(0));
  EXPECT_EQ(TVxWaveStreamFormat::FormatOf(chain.get())->WaveFormat()->SamplesPerSec(), 22050u);
  bool ok = false;
  EXPECT_EQ(ReadAll(chain.get(), &ok), data);
  EXPECT_TRUE(ok);
}

TEST(WaveStreamFactoryThreadStage, WriteChainDrainsEverythingBeforeTheFileIsFinished) {
  auto pcm = TVxWaveFormat::CreatePCM(8000, 16, 2);
  const auto data = Pattern(200001);  // odd: the data chunk needs its pad byte
  // Declared outside the block because the chain writes into it until the chain is destroyed.
  TVxMemoryStream mem;
  {
    TVxWaveStreamFactory f;
    f.SetBufferSizeMS(100);
    auto input = StreamFormatOf(pcm.get());
    auto chain = f.CreateWriteStream(&mem, input.get());
    ASSERT_NE(chain, nullptr);
    auto* combined = dynamic_cast<TVxCombinedStream*>(chain.get());
    ASSERT_NE(combined, nullptr);
    auto* thread = dynamic_cast<TVxThreadStream*>(combined->Last());
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->Writing());
    // 32000 bytes a second / 10 = 3200 bytes, less than one 4096-byte piece, so a full piece
    // cannot fit in the FIFO at once.
    EXPECT_EQ(thread->FIFO()->Buffer().Size, 8000 * 4 / 10) << "sized from the input format";
    // Written in pieces, as a recording thread would.
    for (size_t at = 0; at < data.size(); at += 4096) {
      // 48 full pieces make 196608 bytes, and the last piece carries the remaining 3393.
      const int32_t n = static_cast<int32_t>(std::min<size_t>(4096, data.size() - at));
      ASSERT_EQ(chain->Write(MakeMemBlockAt(data.data() + at, n)), n);
    }
  }
  // The chain is gone by now, and nothing called Finish, so its destruction alone must have
  // flushed the FIFO and completed the file.
  mem.Stream()->Seek(0, 0);
  TVxWaveStreamFactory reader;
  auto back = reader.CreateReadStream(&mem);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ReadAll(back.get()), data);
}

}  // namespace
}  // namespace fonora
