// SPDX-License-Identifier: MIT
// The wave format record: known fields, PCM's derived fields, MSToBytes, Matches, loading damaged
// records, short writes, Assign and sizes; and the fact record.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "acm/AcmDriver.h"
#include "formats/TVxWaveFormatList.h"
#include "formats/UVxWaveFormat.h"
#include "platform/mmreg.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {
namespace {

// Checks the wave format record, the fact record and the list of formats against byte records
// built by hand. The helpers make such records, complete or cut short, and Loaded passes them
// through a memory stream as a file would. A format tracks which of its fields are known in a bit
// mask, and much of the code watches that mask change: setters reduce it, validation of a PCM
// format fills it, loading and assignment replace it. Reading an unknown field must raise an
// exception with an empty message, which the first helper verifies. Streams with a byte limit and
// a format that logs its destruction stand in for failing output and for ownership.
template <class F>
void ExpectContractFailure(F f) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The empty message tells a broken precondition from errors that carry a text, such as a
    // refused assignment.
    EXPECT_EQ(e.Message(), "");
  }
}

// A compressed record: IMA ADPCM, 22050 Hz mono, with ExtraCount codec bytes 0xE0, 0xE1, ...
// The bytes are cut to totalBytes, which may end inside the fixed fields.
std::vector<uint8_t> CompressedRecord(uint16_t extraCount, int32_t totalBytes) {
  // At least 18 bytes are allocated so that the setters below have room for the fixed fields; the
  // last resize then cuts the record to the wanted length. The extra count is written as given and
  // may disagree with the bytes that follow, which the loading cases rely on.
  std::vector<uint8_t> r(static_cast<size_t>(std::max(totalBytes, 18)));
  wfx::SetFormatTag(r.data(), WAVE_FORMAT_IMA_ADPCM);
  wfx::SetChannels(r.data(), 1);
  wfx::SetSamplesPerSec(r.data(), 22050);
  wfx::SetAvgBytesPerSec(r.data(), 11100);
  wfx::SetBlockAlign(r.data(), 512);
  wfx::SetBitsPerSample(r.data(), 4);
  wfx::SetExtraSize(r.data(), extraCount);
  // The pattern wraps after 0xFF, so long records hold repeating bytes.
  for (int32_t i = 18; i < totalBytes; ++i) r[size_t(i)] = uint8_t(0xE0 + i - 18);
  r.resize(static_cast<size_t>(totalBytes));
  return r;
}

std::vector<uint8_t> PcmRecord(uint32_t rate, uint16_t bits, uint16_t channels, int32_t bytes) {
  std::vector<uint8_t> r(static_cast<size_t>(std::max(bytes, 18)));
  wfx::SetFormatTag(r.data(), WAVE_FORMAT_PCM);
  wfx::SetChannels(r.data(), channels);
  wfx::SetSamplesPerSec(r.data(), rate);
  // Integer division: 2 channels of 16 bits give 4 bytes a block, and 44100 blocks a second give
  // 176400 bytes. The extra count is not set and stays 0.
  wfx::SetBlockAlign(r.data(), uint16_t(channels * bits / 8));
  wfx::SetAvgBytesPerSec(r.data(), rate * channels * bits / 8);
  wfx::SetBitsPerSample(r.data(), bits);
  r.resize(static_cast<size_t>(bytes));
  return r;
}

std::unique_ptr<TVxWaveFormat> Loaded(const std::vector<uint8_t>& bytes) {
  TMemoryStream m;
  m.WriteBuffer(bytes.data(), int32_t(bytes.size()));
  // Writing leaves the position at the end, so it goes back to the start before loading. The
  // result is null if the record is refused.
  m.SetPosition(0);
  return TVxWaveFormat::LoadFromStream(&m, int32_t(bytes.size()));
}

// A byte stream that accepts at most Limit bytes in all and then writes nothing.
class TShortStream : public TMemoryStream {
 public:
  explicit TShortStream(int32_t limit) : fLimit(limit) {}
  int32_t Write(const void* Buffer, int32_t Count) override {
    // With a limit of 10, a write of 16 bytes stores and reports 10, and the next one reports 0.
    int32_t n = std::min(Count, fLimit);
    fLimit -= n;
    return TMemoryStream::Write(Buffer, n);
  }

 private:
  int32_t fLimit;
};

TEST(WaveFormat, Construction) {
  // The known column is a bit mask: 0 for nothing, 15 for the four basic fields. Requested sizes
  // below 18 are raised to 18, the length of the fixed part, while the default size is 20.
  struct Case {
    const char* what;
    std::function<std::unique_ptr<TVxWaveFormat>()> make;
    int32_t size;
    uint32_t known;
    bool valid;
  } cases[] = {
      {"default", [] { return TVxWaveFormat::CreateDefault(); }, 20, 0, false},
      {"parameterless", [] { return std::make_unique<TVxWaveFormat>(); }, 20, 0, false},
      {"sized", [] { return std::make_unique<TVxWaveFormat>(50); }, 50, 0, false},
      {"below the fixed part", [] { return std::make_unique<TVxWaveFormat>(4); }, 18, 0, false},
      {"negative size", [] { return std::make_unique<TVxWaveFormat>(-7); }, 18, 0, false},
      {"PCM", [] { return TVxWaveFormat::CreatePCM(44100, 16, 2); }, 20, 15, true},
      {"PCM16", [] { return TVxWaveFormat::CreatePCM16(8000, 2); }, 20, 15, true},
      {"PCM default", [] { return TVxWaveFormat::CreatePCMDefault(); }, 20, 15, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = c.make();
    EXPECT_EQ(f->Size(), c.size);
    // Compared before IsValid is called, because that call derives the missing PCM fields and
    // would turn 15 into 63.
    EXPECT_EQ(f->KnownFields(), c.known);
    EXPECT_EQ(f->IsDefined(), c.known != 0);
    EXPECT_EQ(f->IsValid(), c.valid);
    for (int32_t i = 0; i < f->Size(); ++i) {
      if (c.known == 0) {
        EXPECT_EQ(f->Data()[i], 0) << i;  // new buffers are zeroed
      }
    }
  }
  auto d = TVxWaveFormat::CreatePCMDefault();
  EXPECT_EQ(d->FormatTag(), 1);
  EXPECT_EQ(d->SamplesPerSec(), 22050u);
  EXPECT_EQ(d->BitsPerSample(), 16);
  EXPECT_EQ(d->Channels(), 1);
}

TEST(WaveFormat, UnknownFieldsCannotBeRead) {
  auto f = TVxWaveFormat::CreateDefault();
  // ByteCount, MSToBytes, Validate and SaveToStream depend on known fields too. The null stream
  // shows that saving has to fail on the format before it uses the stream.
  std::function<void()> reads[] = {
      [&] { f->FormatTag(); },           [&] { f->Channels(); },       [&] { f->SamplesPerSec(); },
      [&] { f->BitsPerSample(); },       [&] { f->AvgBytesPerSec(); }, [&] { f->BlockAlign(); },
      [&] { f->ByteCount(); },           [&] { f->MSToBytes(1); },     [&] { f->Validate(); },
      [&] { f->SaveToStream(nullptr); },
  };
  for (auto& read : reads) ExpectContractFailure(read);
  // A refused read must not mark anything as known.
  EXPECT_EQ(f->KnownFields(), 0u);

  // A basic field becomes readable exactly when it is set; the others stay closed.
  f->SetChannels(2);
  EXPECT_EQ(f->Channels(), 2);
  ExpectContractFailure([&] { f->FormatTag(); });
  // One field of the four is known, which is not enough to derive the rest.
  EXPECT_FALSE(f->IsValid());
}

TEST(WaveFormat, PcmDerivesBlockAlignAndByteRate) {
  // Bits are turned into whole bytes by integer division: 24 bits in 2 channels give 6 bytes a
  // block and 48000 * 6 = 288000 a second, while 4 bits in 1 channel give 0 for both.
  struct Case {
    uint32_t rate;
    uint16_t bits, channels;
    uint16_t blockAlign;
    uint32_t avgBytes;
  } cases[] = {
      {44100, 16, 2, 4, 176400}, {8000, 8, 1, 1, 8000},    {22050, 16, 1, 2, 44100},
      {48000, 24, 2, 6, 288000}, {11025, 12, 1, 1, 11025},  // 12 bits count as one byte
      {8000, 4, 1, 0, 0},                                   // below a byte: nothing
  };
  for (const auto& c : cases) {
    auto f = TVxWaveFormat::CreatePCM(c.rate, c.bits, c.channels);
    EXPECT_EQ(f->KnownFields(), 15u);
    // This call does the deriving: the mask is 15 before it and 63 after it.
    ASSERT_TRUE(f->IsValid());
    EXPECT_EQ(f->KnownFields(), 63u);
    EXPECT_EQ(f->BlockAlign(), c.blockAlign) << c.rate << "/" << c.bits << "/" << c.channels;
    EXPECT_EQ(f->AvgBytesPerSec(), c.avgBytes);
    // The PCM form is 16 bytes long although the buffer has 20.
    EXPECT_EQ(f->ByteCount(), 16);
  }

  // The record is little-endian, field by field.
  auto f = TVxWaveFormat::CreatePCM(44100, 16, 2);
  // Until this call the byte rate and the block size in the buffer are not derived, and the
  // comparison covers them.
  f->Validate();
  // 44100 is 0xAC44, stored as 44 AC 00 00, and the byte rate 176400 is 0x2B110, stored as 10 B1
  // 02 00.
  const uint8_t want[16] = {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0};
  EXPECT_EQ(std::vector<uint8_t>(f->Data(), f->Data() + 16), std::vector<uint8_t>(want, want + 16));
}

TEST(WaveFormat, SettersDropTheDerivedFields) {
  auto f = TVxWaveFormat::CreatePCM(44100, 16, 2);
  ExpectContractFailure([&] { f->MSToBytes(1); });  // not derived before the first validation
  // Unlike MSToBytes, this getter derives the missing fields itself, so from here on the
  // conversion works.
  EXPECT_EQ(f->AvgBytesPerSec(), 176400u);
  EXPECT_EQ(f->MSToBytes(2500), 441000);
  f->SetChannels(1);
  // A changed channel count makes the derived values stale, so they are forgotten, and the next
  // read computes 44100 * 2 = 88200.
  EXPECT_EQ(f->KnownFields(), 15u);
  ExpectContractFailure([&] { f->MSToBytes(1); });
  EXPECT_EQ(f->AvgBytesPerSec(), 88200u);
  EXPECT_EQ(f->KnownFields(), 63u);

  // A compressed record is never derived: any setter makes it invalid until it is complete
  // again.
  std::function<void(TVxWaveFormat&)> setters[] = {
      [](TVxWaveFormat& w) { w.SetFormatTag(WAVE_FORMAT_IMA_ADPCM); },
      [](TVxWaveFormat& w) { w.SetChannels(1); },
      [](TVxWaveFormat& w) { w.SetSamplesPerSec(22050); },
      [](TVxWaveFormat& w) { w.SetBitsPerSample(4); },
  };
  for (auto& set : setters) {
    // A fresh record for each setter, so that no setter profits from the state left by the one
    // before.
    auto c = Loaded(CompressedRecord(2, 20));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->KnownFields(), 127u);
    EXPECT_TRUE(c->IsValid());
    set(*c);
    // The basic fields remain known, and the bits for the derived fields and the extra part are
    // gone.
    EXPECT_EQ(c->KnownFields(), 15u);
    EXPECT_FALSE(c->IsValid());
    ExpectContractFailure([&] { c->BlockAlign(); });
    c->MarkComplete();
    EXPECT_EQ(c->KnownFields(), 127u);
    // The block size is still the loaded 512: the setter withdrew the mark and left the stored
    // bytes alone.
    EXPECT_EQ(c->BlockAlign(), 512);
  }
}

TEST(WaveFormat, MSToBytes) {
  // The result is byte rate * ms / 1000. For 12174 ms the product is 176400 * 12174 = 2147493600,
  // just above the 32-bit maximum of 2147483647, and the result is 2147493. For -1 ms, -176.4
  // becomes -176.
  struct Case {
    uint32_t rate;
    uint16_t bits, channels;
    int32_t ms;
    std::optional<int32_t> bytes;  // none: raises
  } cases[] = {
      {44100, 16, 2, 1, 176},
      {44100, 16, 2, 2500, 441000},
      {8000, 8, 1, 1, 8},
      {8000, 8, 1, 0, 0},
      {44100, 16, 2, -1, -176},        // truncated toward zero
      {44100, 16, 2, 12174, 2147493},  // the product needs more than 32 bits
      {44100, 16, 2, 3600000, 635040000},
      {44100, 16, 2, INT32_MAX, std::nullopt},  // the result does not fit
  };
  for (const auto& c : cases) {
    auto f = TVxWaveFormat::CreatePCM(c.rate, c.bits, c.channels);
    // Needed first, since the conversion raises while the byte rate is unknown.
    f->Validate();
    if (c.bytes) {
      EXPECT_EQ(f->MSToBytes(c.ms), *c.bytes) << c.ms;
    } else {
      ExpectContractFailure([&] { f->MSToBytes(c.ms); });
    }
  }
}

TEST(WaveFormat, Matches) {
  auto tagOnly = TVxWaveFormat::CreateDefault();
  tagOnly->SetFormatTag(WAVE_FORMAT_PCM);
  // Knows two fields. Against the 8-bit PCM format the tags agree and 16 differs from 8, so there
  // is no match.
  auto bits16 = TVxWaveFormat::CreateDefault();
  bits16->SetFormatTag(WAVE_FORMAT_PCM);
  bits16->SetBitsPerSample(16);
  // With no known field there is nothing that could disagree, so it matches everything in the
  // table.
  auto nothing = TVxWaveFormat::CreateDefault();
  auto pcm441 = TVxWaveFormat::CreatePCM(44100, 16, 2);
  auto pcm8 = TVxWaveFormat::CreatePCM(8000, 8, 1);
  auto adpcm = Loaded(CompressedRecord(2, 20));
  auto adpcmOtherExtra = Loaded(CompressedRecord(4, 22));
  pcm441->Validate();  // derived fields are never compared

  // The table holds references, so the formats above have to outlive it.
  struct Case {
    const char* what;
    const TVxWaveFormat &a, &b;
    bool match;
  } cases[] = {
      {"tag-only PCM template vs PCM", *tagOnly, *pcm441, true},
      {"tag-only PCM template vs other PCM", *tagOnly, *pcm8, true},
      {"tag-only PCM template vs ADPCM", *tagOnly, *adpcm, false},
      {"16-bit template vs 16-bit", *bits16, *pcm441, true},
      {"16-bit template vs 8-bit", *bits16, *pcm8, false},
      {"nothing known vs PCM", *nothing, *pcm441, true},
      {"nothing known vs ADPCM", *nothing, *adpcm, true},
      {"different rates", *pcm441, *pcm8, false},
      {"same record", *pcm441, *pcm441, true},
      {"extra part differs", *adpcm, *adpcmOtherExtra, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.Matches(c.b), c.match) << c.what;
    // Matching must not depend on which side is the template.
    EXPECT_EQ(c.b.Matches(c.a), c.match) << c.what << " (reversed)";
  }
}

TEST(WaveFormat, LoadFromStream) {
  // The size is that of the buffer and byteCount that of the record inside it. A compressed record
  // takes 18 bytes plus its extra count: 18 + 32 = 50 fills the chunk, 18 + 2 = 20 leaves 4 of 24
  // as padding, and 18 + 40 = 58 runs past 50 and is refused. With 2 extra bytes in a chunk of 18
  // the record would fit the 20-byte buffer, yet the chunk does not contain it. The longest record
  // is 18 + 65535 = 65553 bytes.
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t count;  // asked for; the stream holds `bytes`
    bool loads;
    uint32_t known;
    int32_t size, byteCount;
  } cases[] = {
      {"PCM form", PcmRecord(44100, 16, 2, 16), 16, true, 63, 20, 16},
      {"PCM with an extra-byte count", PcmRecord(44100, 16, 2, 18), 18, true, 63, 20, 16},
      {"compressed with 32 extra bytes", CompressedRecord(32, 50), 50, true, 127, 50, 50},
      {"compressed with padding after the record", CompressedRecord(2, 24), 24, true, 127, 24, 20},
      {"compressed without its extra-byte count", CompressedRecord(0, 16), 16, true, 127, 20, 18},
      {"old record without bit depth", CompressedRecord(0, 14), 14, true, 127, 20, 18},
      {"stream ends early", PcmRecord(44100, 16, 2, 10), 16, false, 0, 0, 0},
      {"extra-byte count runs past the chunk", CompressedRecord(40, 50), 50, false, 0, 0, 0},
      {"extra bytes past the chunk, inside the buffer", CompressedRecord(2, 18), 18, false, 0, 0,
       0},
      {"extra-byte count at the maximum", CompressedRecord(0xFFFF, 20), 20, false, 0, 0, 0},
      {"PCM without its bit depth", PcmRecord(44100, 16, 2, 14), 14, false, 0, 0, 0},
      {"too short for any record", CompressedRecord(0, 13), 13, false, 0, 0, 0},
      {"empty", {}, 0, false, 0, 0, 0},
      {"negative count", PcmRecord(44100, 16, 2, 16), -16, false, 0, 0, 0},
      {"huge count, short stream", PcmRecord(44100, 16, 2, 16), INT32_MAX, false, 0, 0, 0},
      // No record is longer than 18 + 65535 bytes: the rest of a longer chunk is read past,
      // not kept.
      {"chunk longer than any record", PcmRecord(44100, 16, 2, 300000), 300000, true, 63, 65553,
       16},
      {"compressed record at the maximum in a longer chunk", CompressedRecord(0xFFFF, 65553 + 1000),
       65553 + 1000, true, 127, 65553, 65553},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TMemoryStream m;
    m.WriteBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    m.SetPosition(0);
    auto f = TVxWaveFormat::LoadFromStream(&m, c.count);
    ASSERT_EQ(f != nullptr, c.loads);
    if (!c.loads) continue;
    // This holds for chunks longer than the kept buffer too, so a reader that continues on the
    // same stream starts after the chunk.
    EXPECT_EQ(m.Position(), c.count) << "the whole count is read";
    EXPECT_EQ(f->KnownFields(), c.known);
    EXPECT_EQ(f->Size(), c.size);
    EXPECT_EQ(f->ByteCount(), c.byteCount);
    // Saving writes the stored form: the loaded bytes up to the record's end.
    TMemoryStream out;
    EXPECT_TRUE(f->SaveToStream(&out));
    ASSERT_EQ(out.Size(), c.byteCount);
    // The two lengths can differ either way: a record loaded from 14 bytes is saved as 18, and a
    // PCM record of 18 bytes is saved as 16. The shared start is compared.
    const int32_t same = std::min<int32_t>(c.byteCount, int32_t(c.bytes.size()));
    EXPECT_EQ(std::vector<uint8_t>(out.Bytes().begin(), out.Bytes().begin() + same),
              std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + same));
  }
}

TEST(WaveFormat, SaveToStreamReportsShortWrites) {
  auto f = TVxWaveFormat::CreatePCM(8000, 8, 1);
  // A PCM record needs 16 bytes, so a limit of 10 cuts it and a limit of exactly 16 lets it
  // through.
  TShortStream shortStream(10);
  EXPECT_FALSE(f->SaveToStream(&shortStream));
  TShortStream enough(16);
  EXPECT_TRUE(f->SaveToStream(&enough));
}

// Answers assignment to a wave format by giving its own, as a wave stream format does.
class TWrapper : public TVxFormat {
 public:
  TVxWaveFormat inner;

 protected:
  // Hands the destination a real wave format, which it can copy directly. A destination of another
  // class goes to the inherited method.
  void AssignTo(TPersistent* Dest) override {
    if (auto* w = dynamic_cast<TVxWaveFormat*>(Dest)) {
      w->Assign(&inner);
      return;
    }
    TVxFormat::AssignTo(Dest);
  }
};

TEST(WaveFormat, Assign) {
  auto big = Loaded(CompressedRecord(32, 50));
  auto pcm = TVxWaveFormat::CreatePCM(44100, 16, 2);

  // Smaller into larger: the larger size stays.
  auto target = Loaded(CompressedRecord(32, 50));
  target->Assign(pcm.get());
  EXPECT_EQ(target->Size(), 50);
  // The source was never validated, so its mask of 15 replaces the 127 of the old compressed
  // record. The byte rate on the next line is derived from the new fields, not left over from the
  // old ones.
  EXPECT_EQ(target->KnownFields(), 15u);
  EXPECT_EQ(target->AvgBytesPerSec(), 176400u);
  EXPECT_TRUE(target->Matches(*pcm));

  // Larger into smaller: grows, and takes every byte.
  auto small = TVxWaveFormat::CreateDefault();
  small->Assign(big.get());
  EXPECT_EQ(small->Size(), 50);
  EXPECT_EQ(small->KnownFields(), 127u);
  EXPECT_EQ(std::vector<uint8_t>(small->Data(), small->Data() + 50),
            std::vector<uint8_t>(big->Data(), big->Data() + 50));

  // Self-assignment changes nothing.
  small->Assign(small.get());
  EXPECT_EQ(small->ByteCount(), 50);

  // nil forgets every field but keeps the bytes.
  small->Assign(nullptr);
  EXPECT_EQ(small->KnownFields(), 0u);
  EXPECT_EQ(small->Size(), 50);
  // Read straight from the buffer, because the getter refuses a field that is not known.
  EXPECT_EQ(wfx::FormatTag(small->Data()), WAVE_FORMAT_IMA_ADPCM);
  ExpectContractFailure([&] { small->FormatTag(); });

  // Another class answers through its AssignTo, or fails with the assignment error.
  TWrapper wrapper;
  wrapper.inner.Assign(pcm.get());
  small->Assign(&wrapper);
  EXPECT_EQ(small->KnownFields(), 15u);
  EXPECT_EQ(small->SamplesPerSec(), 44100u);
  TVxWaveFact fact;
  try {
    small->Assign(&fact);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TVxWaveFact to a TVxWaveFormat");
  }
  // A refused assignment leaves the target with the fields it took from the wrapper.
  EXPECT_EQ(small->KnownFields(), 15u);
  EXPECT_EQ(small->SamplesPerSec(), 44100u);
}

TEST(WaveFormat, EnsureSize) {
  // The buffer grows to exactly the size asked for and never shrinks; smaller and negative
  // requests leave it at 20.
  struct Case {
    int32_t ask, size;
  } cases[] = {{10, 20}, {20, 20}, {-1, 20}, {INT32_MIN, 20}, {21, 21}, {300, 300}};
  for (const auto& c : cases) {
    auto f = TVxWaveFormat::CreatePCM(44100, 16, 2);
    f->Validate();
    const std::vector<uint8_t> before(f->Data(), f->Data() + 20);
    f->EnsureSize(c.ask);
    EXPECT_EQ(f->Size(), c.size) << c.ask;
    EXPECT_EQ(std::vector<uint8_t>(f->Data(), f->Data() + 20), before);
    // Bytes gained by growing must be zero, while the old content and the mask stay as they were.
    for (int32_t i = 20; i < f->Size(); ++i) EXPECT_EQ(f->Data()[i], 0);
    EXPECT_EQ(f->KnownFields(), 63u);
  }
}

// A codec that needs larger format records than any other.
class TLargeFormatCodec : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return 0x7F01; }
  uint32_t MaxFormatSize() const override { return 70; }
};

TEST(WaveFormat, MaxSizeComesFromTheCodecManager) {
  AcmRegisterDriver(std::make_unique<TLargeFormatCodec>());
  DWORD largest = 0;
  ASSERT_EQ(acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &largest), MMSYSERR_NOERROR);
  // At least 70 and not exactly 70, since another codec may report more. The sizes below are
  // therefore compared with the reported maximum.
  ASSERT_GE(largest, 70u);
  auto f = TVxWaveFormat::CreateMax();
  EXPECT_EQ(f->Size(), int32_t(largest));
  EXPECT_EQ(f->KnownFields(), 0u);
  auto g = TVxWaveFormat::CreatePCM(8000, 8, 1);
  // Growing to the maximum keeps the fields, whereas CreateMax starts with none.
  g->EnsureMaxSize();
  EXPECT_EQ(g->Size(), int32_t(largest));
  EXPECT_EQ(g->KnownFields(), 15u);
  EXPECT_EQ(g->SamplesPerSec(), 8000u);
}

TEST(WaveFact, LoadSaveAssign) {
  // The bytes F4 01 00 00 are 0x1F4 = 500 in little-endian order. A count below 4 is refused
  // before the stream is touched, so the position stays 0; a stream that runs out has already
  // moved to 3.
  struct Case {
    int32_t count;
    std::vector<uint8_t> bytes;
    std::optional<uint32_t> length;
    int32_t positionAfter;
  } cases[] = {
      {4, {0xF4, 0x01, 0, 0}, 500u, 4},
      {8, {0xF4, 0x01, 0, 0, 9, 9, 9, 9}, 500u, 4},  // only the first 4 bytes are read
      {3, {0xF4, 0x01, 0, 0}, std::nullopt, 0},      // nothing is read
      {4, {0xF4, 0x01, 0}, std::nullopt, 3},         // short stream
  };
  for (const auto& c : cases) {
    TMemoryStream m;
    m.WriteBuffer(c.bytes.data(), int32_t(c.bytes.size()));
    m.SetPosition(0);
    auto fact = TVxWaveFact::LoadFromStream(c.count, &m);
    ASSERT_EQ(fact != nullptr, c.length.has_value()) << c.count;
    if (fact) {
      EXPECT_EQ(fact->SampleLength(), *c.length);
    }
    EXPECT_EQ(m.Position(), c.positionAfter);
  }

  TVxWaveFact fact;
  EXPECT_FALSE(fact.IsDefined());
  TMemoryStream out;
  ExpectContractFailure([&] { fact.SaveToStream(&out); });
  // The failed save must not have written part of a record.
  EXPECT_EQ(out.Size(), 0);
  fact.SetSampleLength(0x01020304);
  EXPECT_TRUE(fact.SaveToStream(&out));
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{4, 3, 2, 1}));
  // The record has 4 bytes, so a limit of 3 cuts it.
  TShortStream shortStream(3);
  EXPECT_FALSE(fact.SaveToStream(&shortStream));

  TVxWaveFact copy;
  copy.Assign(&fact);
  EXPECT_EQ(copy.SampleLength(), 0x01020304u);
  // Assigning nil sets the length to 0, and it can still be read, unlike the fields of a wave
  // format after the same call.
  copy.Assign(nullptr);
  EXPECT_EQ(copy.SampleLength(), 0u);
  auto format = TVxWaveFormat::CreateDefault();
  try {
    copy.Assign(format.get());
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TVxWaveFormat to a TVxWaveFact");
  }
}

class TLoggedFormat : public TVxWaveFormat {
 public:
  TLoggedFormat(std::vector<int>* log, int id) : fLog(log), fId(id) {}
  // Writes to a log owned by the test, so the log has to outlive the format.
  ~TLoggedFormat() override { fLog->push_back(fId); }

 private:
  std::vector<int>* fLog;
  int fId;
};

TEST(WaveFormatList, OwnsItsFormatsAndDestroysTheFirstFirst) {
  // Declared outside the block: the list is destroyed at the closing brace, and the log is read
  // after that.
  std::vector<int> log;
  {
    TVxWaveFormatList list;
    list.Add(std::make_unique<TLoggedFormat>(&log, 1));
    // The cast selects the overload that takes a plain pointer. The list owns this format as well,
    // so nothing here deletes it.
    list.Add(static_cast<TVxWaveFormat*>(new TLoggedFormat(&log, 2)));
    // Add returns the index of the new entry, which is 2 for the third.
    EXPECT_EQ(list.Add(std::make_unique<TLoggedFormat>(&log, 3)), 2);
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Formats(1)->Size(), 20);
  }
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

}  // namespace
}  // namespace fonora
