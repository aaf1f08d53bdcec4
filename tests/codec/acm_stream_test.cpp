// SPDX-License-Identifier: MIT
// The codec stream, its header and its two buffers.
#include <gtest/gtest.h>

#include <cstring>

#include "codec/TVxACMStream.h"
#include "codec/UVxACM.h"

namespace fonora {
namespace {

// Exercises the codec layer from the bottom up: the source and destination buffers alone, then one
// header taken through set, prepare, convert and unprepare on a GSM stream, then the format pairs
// a stream opens for or refuses, and last the buffer sizes it computes. The helpers return
// finished format records, because Open gives null for an incomplete one. Each test builds its own
// objects, so the order of the tests does not matter.
std::unique_ptr<TVxWaveFormat> Pcm(uint32_t rate, uint16_t bits, uint16_t ch) {
  auto f = TVxWaveFormat::CreatePCM(rate, bits, ch);
  f->Validate();
  return f;
}

// A complete codec format with a chosen block size, loaded as a record from outside.
std::unique_ptr<TVxWaveFormat> Ima(uint32_t rate, uint16_t ch, uint16_t block) {
  auto f = TVxWaveFormat::CreateDefault();
  // Room for the 18 header bytes and the 2 extra bytes at offset 18 is made before the pointer to
  // the data is taken.
  f->EnsureSize(20);
  uint8_t* w = f->Data();
  // Each channel's 4-byte block header holds one sample and the rest are 4-bit samples: a mono
  // block of 512 gives 508 * 8 / 4 + 1 = 1017.
  uint16_t spb = uint16_t((block - 4 * ch) * 8 / (4 * ch) + 1);
  wfx::SetFormatTag(w, WAVE_FORMAT_IMA_ADPCM);
  wfx::SetChannels(w, ch);
  wfx::SetSamplesPerSec(w, rate);
  wfx::SetAvgBytesPerSec(w, uint32_t(uint64_t(rate) * block / spb));
  wfx::SetBlockAlign(w, block);
  wfx::SetBitsPerSample(w, 4);
  wfx::SetExtraSize(w, 2);
  PutLE16(w + 18, spb);
  f->MarkComplete();
  return f;
}

int32_t Pending(const TVxACMStreamBuffer& b) { return BlockNotEmpty(b.Data()) ? b.Data().Size : 0; }

TEST(AcmStreamBuffers, SourceFillAndConsume) {
  TVxACMStreamSourceBuffer b(10);
  EXPECT_EQ(Pending(b), 0);
  EXPECT_EQ(b.FreeSpace().Size, 10);
  // A source fill must bring at least one byte, while the destination buffer accepts a fill of 0.
  EXPECT_THROW(b.Fill(0), Exception);
  EXPECT_THROW(b.Fill(11), Exception);
  std::memcpy(BlockPtr(b.Memory()), "abcdefghij", 10);
  b.Fill(4);
  b.Fill(3);
  EXPECT_EQ(b.Data().Data, b.Memory().Data);
  EXPECT_EQ(Pending(b), 7);
  EXPECT_EQ(b.FreeSpace().Size, 3);
  // A refused Consume leaves the 7 pending bytes alone, which is why consuming 5 next still leaves
  // 2.
  EXPECT_THROW(b.Consume(8), Exception);
  EXPECT_THROW(b.Consume(0), Exception);
  b.Consume(5);  // "fg" moves to the front
  EXPECT_EQ(Pending(b), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(BlockPtr(b.Memory())), 2), "fg");
  b.Consume(2);  // all: nothing left, nothing moved
  EXPECT_EQ(Pending(b), 0);
  EXPECT_EQ(b.FreeSpace().Data, b.Memory().Data);
  // Offset 5 plus 6 bytes ends at 11, past the 10 bytes of the buffer.
  EXPECT_THROW(b.SetData(MakeMemBlock(b.Memory().Data + 5, 6)), Exception);
}

TEST(AcmStreamBuffers, DestinationFillAndConsume) {
  TVxACMStreamDestinationBuffer b(10);
  b.Fill(0);
  EXPECT_EQ(Pending(b), 0);
  EXPECT_THROW(b.Fill(11), Exception);
  b.Fill(6);
  b.Fill(2);  // bytes still pending: unchanged
  EXPECT_EQ(Pending(b), 6);
  b.Consume(7);  // more than pending: nothing
  EXPECT_EQ(Pending(b), 6);
  b.Consume(4);
  EXPECT_EQ(Pending(b), 2);
  // Unlike the source buffer, nothing moves to the front here: the start of the data advances past
  // the 4 consumed bytes.
  EXPECT_EQ(b.Data().Data, b.Memory().Data + 4);
  b.Consume(2);
  EXPECT_EQ(Pending(b), 0);
  b.Fill(3);  // starts at the front again
  EXPECT_EQ(b.Data().Data, b.Memory().Data);
}

TEST(AcmStreamHeader, Contract) {
  TVxACMStreamHeader h;
  EXPECT_FALSE(h.IsPrepared());
  EXPECT_THROW(h.SetSource(EmptyMemBlock()), Exception);
  EXPECT_THROW(h.SourceLengthUsed(), Exception);
  EXPECT_THROW(h.DestinationLengthUsed(), Exception);
  // One GSM block: 320 samples of 16 bits are 640 bytes of PCM and encode to 65 bytes.
  std::vector<uint8_t> a(640), b(65);
  h.SetSource(MakeMemBlockAt(a.data(), 640));
  h.SetDestination(MakeMemBlockAt(b.data(), 65));
  auto pcm = Pcm(8000, 16, 1);
  // The template carries just the tag and SuggestFormat supplies the rest. The temporary it comes
  // from lives until the end of this full expression, so the raw pointer stays valid during the
  // call.
  auto gsm = HVxACMFormat::SuggestFormat(pcm.get(),
                                         [] {
                                           auto t = TVxWaveFormat::CreateDefault();
                                           t->SetFormatTag(WAVE_FORMAT_GSM610);
                                           return t;
                                         }()
                                             .get());
  auto s = TVxACMStream::Open(pcm.get(), gsm.get(), 0);
  ASSERT_NE(s, nullptr);
  EXPECT_THROW(s->Convert(&h), Exception);  // unprepared
  ASSERT_TRUE(s->Prepare(&h));
  EXPECT_FALSE(s->Prepare(&h));
  EXPECT_EQ(h.PreparedSourceLength(), 640);
  // Once prepared, the header keeps its blocks; the source length may still vary, but not beyond
  // the prepared 640.
  EXPECT_THROW(h.SetSource(MakeMemBlockAt(a.data(), 10)), Exception);
  EXPECT_THROW(h.SetSourceLength(641), Exception);
  h.SetSourceLength(0);
  EXPECT_THROW(s->Convert(&h), Exception);  // no source bytes

  // Fewer bytes than one block: the block-aligned conversion uses nothing, the second one
  // converts the rest.
  h.SetSourceLength(100);
  // 100 bytes are 50 samples, so the rest is padded to a full block and still yields 65 bytes.
  ASSERT_TRUE(s->Convert(&h));
  EXPECT_EQ(h.SourceLengthUsed(), 100);
  EXPECT_EQ(h.DestinationLengthUsed(), 65);
  h.SetSourceLength(640);
  ASSERT_TRUE(s->Convert(&h));
  EXPECT_EQ(h.SourceLengthUsed(), 640);

  h.SetSourceLength(20);  // Unprepare restores the prepared lengths itself
  EXPECT_TRUE(s->Unprepare(&h));
  EXPECT_FALSE(s->Unprepare(&h));
  EXPECT_EQ(h.SourceLength(), 640);
}

TEST(AcmStream, OpenRefusesIncompleteAndUnconvertibleFormats) {
  auto pcm = Pcm(22050, 16, 1);
  auto pcm8 = Pcm(22050, 8, 1);
  auto ima = Ima(22050, 1, 512);
  auto incomplete = TVxWaveFormat::CreateDefault();
  incomplete->SetFormatTag(1);
  // 8-bit PCM has no single-step conversion to this codec; the same target opens from 16-bit PCM
  // below.
  EXPECT_EQ(TVxACMStream::Open(pcm8.get(), ima.get(), 0), nullptr);
  EXPECT_EQ(TVxACMStream::Open(incomplete.get(), pcm.get(), 0), nullptr);
  EXPECT_NE(TVxACMStream::Open(pcm.get(), ima.get(), StreamOptionBit(asoNonRealtime)), nullptr);
}

// Sizes are in bytes. 8192 source bytes are 4096 samples, a little over 4 blocks of 1017, hence 5
// * 512 = 2560. Decoding, a block gives 2034 bytes, so 4 blocks (8136) fit in 8192 and 5 do not. A
// block of 8192 holds 16377 samples, or 32754 bytes, and two of them make 65508.
TEST(AcmStream, ComputeBufferSizes) {
  struct Case {
    const char* what;
    std::unique_ptr<TVxWaveFormat> source, destination;
    int32_t s, d;
  } cases[] = {
      {"pcm down-mix", Pcm(44100, 16, 2), Pcm(44100, 16, 1), 8192, 4096},
      {"encoder: 8192 source bytes fill 5 blocks", Pcm(22050, 16, 1), Ima(22050, 1, 512), 8192,
       2560},
      {"decoder: output beyond 8192 holds the source to 4 blocks", Ima(22050, 1, 512),
       Pcm(22050, 16, 1), 2048, 8192},
      {"blocks above 4096 bytes: two of them, beyond 8192", Ima(22050, 1, 8192), Pcm(22050, 16, 1),
       16384, 65508},
      {"encoder to large blocks: two destination blocks", Pcm(22050, 16, 1), Ima(22050, 1, 8192),
       65508, 16384},
  };
  for (auto& c : cases) {
    auto s = TVxACMStream::Open(c.source.get(), c.destination.get(), 0);
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->SourceBufferSize(c.source.get(), c.destination.get()), c.s) << c.what;
    EXPECT_EQ(s->DestinationBufferSize(c.source.get(), c.destination.get()), c.d) << c.what;
  }
}

}  // namespace
}  // namespace fonora
