// SPDX-License-Identifier: MIT
// Format suggestion, conversion paths, details and names, and the format-choice dialog.
#include <gtest/gtest.h>

#include <optional>

#include "acm/Acm.h"
#include "acm/AcmChooser.h"
#include "acm/AcmDriverBases.h"
#include "codec/UVxACM.h"

namespace fonora {
namespace {

// Builds wave formats with small helpers, runs them through the codec manager and compares the
// answers with fixed values. A source format must be complete or the call raises, while a target
// may hold as little as a tag. The dialog tests install a scripted chooser in place of a user:
// Execute hands it a request, and the pair of indexes it picks comes back as a format. The chooser
// and the test driver are registered outside the test's own objects, so both are taken out again
// at the end.
std::unique_ptr<TVxWaveFormat> Pcm(uint32_t rate, uint16_t bits, uint16_t ch) {
  auto f = TVxWaveFormat::CreatePCM(rate, bits, ch);
  f->Validate();
  return f;
}

// The tag is the one field set here, which makes this a request for the codec to fill in and not a
// usable source.
std::unique_ptr<TVxWaveFormat> OnlyTag(uint16_t tag) {
  auto f = TVxWaveFormat::CreateDefault();
  f->SetFormatTag(tag);
  return f;
}

// A complete format of a codec, as the codec manager suggests it from 16-bit PCM.
std::unique_ptr<TVxWaveFormat> Coded(uint16_t tag, uint32_t rate, uint16_t ch) {
  // The source has the wanted rate and channels, so the suggestion keeps them. A refused
  // suggestion would come back as null, so callers ask for combinations the codec offers, such as
  // GSM at 8000 Hz mono.
  auto src = Pcm(rate, 16, ch);
  return HVxACMFormat::SuggestFormat(src.get(), OnlyTag(tag).get());
}

// Gives tag/rate/bits/channels in decimal: IMA ADPCM (tag 0x11) at 22,050 Hz mono reads
// "17/22050/4/1". GSM reads "49/8000/0/1", as its record states 0 bits.
std::string Describe(TVxWaveFormat* f) {
  return std::to_string(f->FormatTag()) + "/" + std::to_string(f->SamplesPerSec()) + "/" +
         std::to_string(f->BitsPerSample()) + "/" + std::to_string(f->Channels());
}

TEST(FormatServices, SupportFromFlagsKeepsTheFiveKnownBits) {
  EXPECT_EQ(SupportFromFlags(0), 0u);
  EXPECT_EQ(SupportFromFlags(0x01), SupportBit(supCodec));
  EXPECT_EQ(SupportFromFlags(0x02), SupportBit(supConverter));
  EXPECT_EQ(SupportFromFlags(0x1F), SupportBit(supAsync) | SupportBit(supCodec) |
                                        SupportBit(supConverter) | SupportBit(supFilter) |
                                        SupportBit(supHardware));
  // 0xFFFFFFE0 is every bit except the low five, so nothing may pass through.
  EXPECT_EQ(SupportFromFlags(0xFFFFFFE0), 0u);
}

// FLAC's record with its 34-byte STREAMINFO block is the largest.
TEST(FormatServices, MaxFormatSize) { EXPECT_EQ(HVxACM::MaxFormatSize(), 52); }

TEST(FormatServices, SuggestFormat) {
  auto pcm = Pcm(22050, 16, 1);
  // A target without even a tag asks for nothing definite and is answered with null, not an
  // exception.
  auto nothing = TVxWaveFormat::CreateDefault();
  EXPECT_EQ(HVxACMFormat::SuggestFormat(pcm.get(), nothing.get()), nullptr);
  auto ima = HVxACMFormat::SuggestFormat(pcm.get(), OnlyTag(WAVE_FORMAT_IMA_ADPCM).get());
  ASSERT_NE(ima, nullptr);
  EXPECT_EQ(ima->KnownFields(), uint32_t(wfComplete));
  // 18 bytes of WAVEFORMATEX plus 2 extra bytes for the samples per block.
  EXPECT_EQ(ima->ByteCount(), 20);
  EXPECT_EQ(ima->BlockAlign(), 512);
  // The roles are swapped here: a tag alone is enough for a target, but as the source it raises.
  auto incomplete = TVxWaveFormat::CreateDefault();
  incomplete->SetFormatTag(1);
  EXPECT_THROW(HVxACMFormat::SuggestFormat(incomplete.get(), pcm.get()), Exception);
  // Refused: GSM from 22,050 Hz.
  EXPECT_EQ(HVxACMFormat::SuggestFormat(pcm.get(), OnlyTag(WAVE_FORMAT_GSM610).get()), nullptr);
}

// The search runs over complete sources with full or partial targets. A path lists the format
// after each step and leaves out the source, so its length is the number of conversions.
TEST(FormatServices, FindConversionPath) {
  auto pcm44s = Pcm(44100, 16, 2);
  auto ima22m = Coded(WAVE_FORMAT_IMA_ADPCM, 22050, 1);
  auto mp3 = Coded(WAVE_FORMAT_MPEGLAYER3, 44100, 2);
  auto gsm = Coded(WAVE_FORMAT_GSM610, 8000, 1);
  // Any PCM layout satisfies this target, so a PCM source needs no step and an ADPCM source stops
  // right after decompression.
  auto anyPcm = OnlyTag(WAVE_FORMAT_PCM);
  auto gsmStereo = OnlyTag(WAVE_FORMAT_GSM610);
  // GSM 6.10 is mono, so no step yields this target. The search has to come to an end with null
  // instead of trying further PCM layouts.
  gsmStereo->SetChannels(2);
  struct Case {
    const char* what;
    // Borrowed from the unique_ptrs above, which must outlive the table.
    TVxWaveFormat *source, *target;
    // An empty vector means that no conversion is needed and the path object exists; nullopt means
    // that null is returned.
    std::optional<std::vector<std::string>> path;
  } cases[] = {
      {"already there", pcm44s.get(), anyPcm.get(), std::vector<std::string>{}},
      {"down-mix and resample, then compress", pcm44s.get(), ima22m.get(),
       std::vector<std::string>{"1/22050/16/1", "17/22050/4/1"}},
      {"stored compressed to any PCM", ima22m.get(), anyPcm.get(),
       std::vector<std::string>{"1/22050/16/1"}},
      {"decompress, then resample", ima22m.get(), pcm44s.get(),
       std::vector<std::string>{"1/22050/16/1", "1/44100/16/2"}},
      {"codec to codec through PCM", mp3.get(), gsm.get(),
       std::vector<std::string>{"1/44100/16/2", "1/8000/16/1", "49/8000/0/1"}},
      {"unreachable target ends", pcm44s.get(), gsmStereo.get(), std::nullopt},
      {"unreachable from a codec ends", mp3.get(), gsmStereo.get(), std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = HVxACMFormat::FindConversionPath(c.source, c.target);
    // Stops the test on a mismatch, which also guarantees that c.path holds a value when it is
    // dereferenced below.
    ASSERT_EQ(path != nullptr, c.path.has_value()) << c.what;
    if (!path) continue;
    std::vector<std::string> got;
    for (int32_t i = 0; i < path->Count(); ++i) got.push_back(Describe(path->Formats(i)));
    EXPECT_EQ(got, *c.path) << c.what;
  }
  // An incomplete source is an error of the caller and raises, unlike an unreachable target, which
  // gives null.
  auto incomplete = TVxWaveFormat::CreateDefault();
  EXPECT_THROW(HVxACMFormat::FindConversionPath(incomplete.get(), pcm44s.get()), Exception);
}

TEST(FormatServices, DetailsAndNames) {
  auto ima = Coded(WAVE_FORMAT_IMA_ADPCM, 22050, 1);
  RVxACMFormatDetails fd;
  GetACMFormatDetails(ima.get(), fd);
  EXPECT_EQ(fd.FormatTag, 0x11u);
  EXPECT_EQ(fd.Support, SupportBit(supCodec));
  EXPECT_EQ(fd.Name, "22,050 Hz, 4 Bit, Mono");
  RVxACMFormatTagDetails td;
  GetACMFormatTagDetails(0x11, td);
  EXPECT_EQ(td.FormatTag, 0x11u);
  // The same 20 bytes that a suggested IMA ADPCM format occupies.
  EXPECT_EQ(td.FormatSize, 20u);
  EXPECT_EQ(td.Name, "IMA ADPCM");
  EXPECT_EQ(Format("%s, %s", td.Name, fd.Name), "IMA ADPCM, 22,050 Hz, 4 Bit, Mono");

  // Refusals give the empty record.
  GetACMFormatTagDetails(0x7777, td);
  // td still held the IMA ADPCM values from the call above, so zeros and an empty name show that a
  // refusal clears the record and does not leave it as it was.
  EXPECT_EQ(td.FormatTag, 0u);
  EXPECT_EQ(td.FormatSize, 0u);
  EXPECT_EQ(td.Name, "");
  auto unknown = TVxWaveFormat::CreateDefault();
  unknown->SetFormatTag(0x7777);
  // Gets the unknown tag past the completeness check. Without it the call would raise, as the last
  // one in this test does, and the empty record would not be reached.
  unknown->MarkComplete();
  GetACMFormatDetails(unknown.get(), fd);
  EXPECT_EQ(fd.FormatTag, 0u);
  EXPECT_EQ(fd.Name, "");
  auto incomplete = TVxWaveFormat::CreateDefault();
  EXPECT_THROW(GetACMFormatDetails(incomplete.get(), fd), Exception);
}

// A driver with names longer than the details records hold.
class LongNameDriver : public AcmDriver {
 public:
  uint16_t FormatTag() const override { return 0x7E01; }
  // A bare WAVEFORMATEX without extra bytes.
  uint32_t MaxFormatSize() const override { return 18; }
  std::string TagName() const override { return std::string(60, 'T'); }
  bool IsValidFormat(const uint8_t* w) const override { return wfx::FormatTag(w) == 0x7E01; }
  std::string FormatName(const uint8_t*) const override { return std::string(200, 'F'); }
};

// The 60-letter tag name is cut to 47 and the 200-letter format name to 127, one less than the
// ACM's arrays of 48 and 128 characters, which leaves room for the terminator.
TEST(FormatServices, LongNamesEndAtTheRecordSizes) {
  ASSERT_TRUE(AcmRegisterDriver(std::make_unique<LongNameDriver>()));
  RVxACMFormatTagDetails td;
  GetACMFormatTagDetails(0x7E01, td);
  EXPECT_EQ(td.Name, std::string(47, 'T'));
  auto f = TVxWaveFormat::CreateDefault();
  f->SetFormatTag(0x7E01);
  f->MarkComplete();
  RVxACMFormatDetails fd;
  GetACMFormatDetails(f.get(), fd);
  EXPECT_EQ(fd.Name, std::string(127, 'F'));
  // The registration does not end with the test's scope, so the tag is removed for the tests that
  // follow.
  AcmUnregisterDriver(0x7E01);
}

// Plays the user: it keeps a copy of the request for the test to inspect, then looks for the
// scripted names among the offered tags and formats and answers with their indexes.
class ScriptedChooser : public AcmFormatChooser {
 public:
  std::string tag, format;  // the names to pick; empty tag: cancel
  AcmChoiceRequest seen;
  bool Choose(const AcmChoiceRequest& r, AcmChoiceAnswer& a) override {
    // Copied before the answer is decided, so a cancelled dialog can be inspected too.
    seen = r;
    for (size_t t = 0; t < r.tags.size(); ++t)
      for (size_t f = 0; f < r.tags[t].formats.size(); ++f)
        if (r.tags[t].name == tag && r.tags[t].formats[f].name == format) a = {int(t), int(f)};
    // Acceptance depends on the tag text alone. If no pair matched, the answer stays as the caller
    // passed it, so a test must script names that are on offer.
    return !tag.empty();
  }
};

class FormatChoose : public ::testing::Test {
 protected:
  void SetUp() override { AcmSetFormatChooser(&chooser); }
  // Runs before the fixture's members are destroyed, so the dialog is not left with a pointer to a
  // dead chooser.
  void TearDown() override { AcmSetFormatChooser(nullptr); }
  ScriptedChooser chooser;
};

TEST_F(FormatChoose, DefaultsAndCancel) {
  auto d = HVxACMFormat::CreateFormatChoose();
  EXPECT_EQ(d->OwnerWindow(), 0u);
  EXPECT_FALSE(d->InitialFormat()->IsDefined());
  EXPECT_FALSE(d->EnumFormat()->IsDefined());
  EXPECT_EQ(d->EnumOptions(), 0u);
  EXPECT_EQ(d->Title(), "");
  EXPECT_EQ(d->Execute(), nullptr);  // the chooser cancels
  EXPECT_EQ(d->FormatTagName(), "");
}

TEST_F(FormatChoose, ChoiceComesBackCompleteWithNamesThatSurviveACancel) {
  auto d = HVxACMFormat::CreateFormatChoose();
  chooser.tag = "GSM 6.10";
  chooser.format = "8,000 Hz, Mono";
  d->SetTitle("Compressor");
  d->SetOwnerWindow(42);
  auto f = d->Execute();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->KnownFields(), uint32_t(wfComplete));
  EXPECT_EQ(f->FormatTag(), WAVE_FORMAT_GSM610);
  EXPECT_EQ(f->BlockAlign(), 65);
  EXPECT_EQ(d->FormatTagName(), "GSM 6.10");
  EXPECT_EQ(d->FormatName(), "8,000 Hz, Mono");
  EXPECT_EQ(chooser.seen.title, "Compressor");
  EXPECT_EQ(chooser.seen.ownerWindow, 42u);

  // An empty tag makes the chooser cancel. The names must stay those of the last accepted choice.
  chooser.tag.clear();
  EXPECT_EQ(d->Execute(), nullptr);
  EXPECT_EQ(d->FormatTagName(), "GSM 6.10");
  EXPECT_EQ(d->FormatName(), "8,000 Hz, Mono");
}

TEST_F(FormatChoose, InitialFormatAndRestrictions) {
  auto d = HVxACMFormat::CreateFormatChoose();
  auto ima = Coded(WAVE_FORMAT_IMA_ADPCM, 22050, 1);
  d->SetInitialFormat(ima.get());
  d->EnumFormat()->SetFormatTag(WAVE_FORMAT_IMA_ADPCM);
  d->EnumFormat()->SetChannels(1);
  // Null because no tag is scripted; the request kept in the chooser is what this part examines.
  EXPECT_EQ(d->Execute(), nullptr);
  ASSERT_EQ(chooser.seen.tags.size(), 1u);
  EXPECT_EQ(chooser.seen.tags[0].name, "IMA ADPCM");
  for (const auto& f : chooser.seen.tags[0].formats) EXPECT_EQ(wfx::Channels(f.record.data()), 1);
  // Must hold before the value is used as an index below; a negative one would mean that the
  // initial format was not found in the list.
  ASSERT_GE(chooser.seen.initialFormat, 0);
  EXPECT_EQ(chooser.seen.tags[0].formats[chooser.seen.initialFormat].name,
            "22,050 Hz, 4 Bit, Mono");

  // Convertible from a complete format; without one, or with an incomplete one, it raises.
  auto e = HVxACMFormat::CreateFormatChoose();
  e->SetEnumOptions(EnumOptionBit(feConvert));
  EXPECT_THROW(e->Execute(), Exception);
  // A tag alone is still incomplete, so the conversion filter has no source to work from and
  // raises again.
  e->EnumFormat()->SetFormatTag(WAVE_FORMAT_PCM);
  EXPECT_THROW(e->Execute(), Exception);
  auto pcm = Pcm(8000, 16, 1);
  // Now the filter has a complete source: 8000 Hz 16-bit mono PCM, from which GSM can be made.
  e->EnumFormat()->Assign(pcm.get());
  chooser.tag = "GSM 6.10";
  chooser.format = "8,000 Hz, Mono";
  EXPECT_NE(e->Execute(), nullptr);
  auto incomplete = TVxWaveFormat::CreateDefault();
  // The same rule holds for the initial format: with a tag alone, Execute raises before a choice
  // is returned.
  incomplete->SetFormatTag(WAVE_FORMAT_ADPCM);
  auto g = HVxACMFormat::CreateFormatChoose();
  g->SetInitialFormat(incomplete.get());
  EXPECT_THROW(g->Execute(), Exception);
}

}  // namespace
}  // namespace fonora
