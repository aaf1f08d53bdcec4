// SPDX-License-Identifier: MIT
// The published format properties: the PCM lists and their derived fields, the stored
// "WaveFormatEx" bytes, form files holding formats, and the format property's editor with a
// scripted format choice.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "acm/Acm.h"
#include "acm/AcmChooser.h"
#include "component/WaveFormatEditor.h"
#include "filer/Filer.h"
#include "filer/TypInfo.h"
#include "platform/mmreg.h"

namespace fonora {
namespace {

std::vector<uint8_t> Bytes(TMemoryStream& s) { return s.Bytes(); }

// Rewinds after writing, since writing leaves the position at the end and a reader would find
// nothing there. An empty vector gives an empty stream without calling WriteBuffer, because data()
// may then be null.
std::unique_ptr<TMemoryStream> StreamOf(const std::vector<uint8_t>& bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!bytes.empty()) s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  s->SetPosition(0);
  return s;
}

// PCM, mono, 22050 Hz, 44100 bytes per second, block align 2, 16 bits, behind its count.
const std::vector<uint8_t> kDefaultStored = {0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01,
                                             0x00, 0x22, 0x56, 0x00, 0x00, 0x44, 0xAC,
                                             0x00, 0x00, 0x02, 0x00, 0x10, 0x00};

// A compressed record with 32 codec-specific bytes (tag 2, 50 bytes in all).
std::unique_ptr<TVxWaveFormat> Compressed() {
  // The vector starts zeroed and holds an 18-byte header followed by 32 codec bytes, which is why
  // the extra size is 32 and the copy starts at offset 18.
  std::vector<uint8_t> rec(50);
  wfx::SetFormatTag(rec.data(), WAVE_FORMAT_ADPCM);
  wfx::SetChannels(rec.data(), 1);
  wfx::SetSamplesPerSec(rec.data(), 22050);
  wfx::SetAvgBytesPerSec(rec.data(), 11155);
  wfx::SetBlockAlign(rec.data(), 512);
  wfx::SetBitsPerSample(rec.data(), 4);
  wfx::SetExtraSize(rec.data(), 32);
  // The codec bytes run from 0xC0 to 0xDF with no repeats, so a shifted, cut or zeroed tail shows
  // up in a byte comparison.
  for (int i = 0; i < 32; ++i) rec[18 + i] = static_cast<uint8_t>(0xC0 + i);
  // There is no count in front of this record, so its length is passed as the second argument. The
  // temporary stream lives until the end of the full expression, long enough for the load.
  return TVxWaveFormat::LoadFromStream(StreamOf(rec).get(), 50);
}

TEST(WaveFormatPCMStatic, StartsAsDefaultPCMAndSettersDeriveAfresh) {
  TVxWaveFormatPCMStatic p;
  EXPECT_EQ(p.Channels(), pcmMono);
  EXPECT_EQ(p.BitsPerSample(), pcm16bit);
  EXPECT_EQ(p.Frequency(), pcm22050Hz);
  EXPECT_EQ(p.WaveFormat()->FormatTag(), 1);

  p.SetFrequency(pcm44100Hz);
  p.SetChannels(pcmStereo);
  // 44100 Hz x 2 channels x 2 bytes gives 176400 bytes per second, and a block is 2 x 2 = 4 bytes.
  EXPECT_EQ(p.WaveFormat()->AvgBytesPerSec(), 176400u);
  EXPECT_EQ(p.WaveFormat()->BlockAlign(), 4);
  p.SetBitsPerSample(pcm8bit);
  EXPECT_EQ(p.WaveFormat()->KnownFields(), wfBasic);  // derived fields dropped
  // With just the basic fields known, the rate is still answered, worked out from them: 44100 x 2
  // channels x 1 byte = 88200.
  EXPECT_EQ(p.WaveFormat()->AvgBytesPerSec(), 88200u);

  const struct {
    EVxPCMStaticFrequency member;
    uint32_t rate;
  } rates[] = {{pcm08000Hz, 8000}, {pcm11025Hz, 11025}, {pcm22050Hz, 22050}, {pcm44100Hz, 44100}};
  // Reading back through both the raw rate and the list member checks the mapping in each
  // direction. The object is still 8-bit stereo here, which has no bearing on the rate.
  for (const auto& r : rates) {
    p.SetFrequency(r.member);
    EXPECT_EQ(p.WaveFormat()->SamplesPerSec(), r.rate);
    EXPECT_EQ(p.Frequency(), r.member);
  }
}

TEST(WaveFormatPCMStatic, ValuesOutsideTheListsFailWithAnEmptyMessage) {
  struct Case {
    const char* what;
    // The actions are generic lambdas, and this signature fixes their parameter type. The read
    // cases spoil the format through WaveFormat(), which goes around the list-bound setters, so
    // the failure has to come from the getter that follows.
    std::function<void(TVxWaveFormatPCMStatic&)> act;
  } cases[] = {
      {"48000 Hz read",
       [](auto& p) {
         p.WaveFormat()->SetSamplesPerSec(48000);
         p.Frequency();
       }},
      {"3 channels read",
       [](auto& p) {
         p.WaveFormat()->SetChannels(3);
         p.Channels();
       }},
      {"12 bits read",
       [](auto& p) {
         p.WaveFormat()->SetBitsPerSample(12);
         p.BitsPerSample();
       }},
      {"rate not set",
       [](auto& p) {
         p.WaveFormat()->Assign(nullptr);
         p.Frequency();
       }},
      {"channel count not set",
       [](auto& p) {
         p.WaveFormat()->Assign(nullptr);
         p.Channels();
       }},
      {"channels ordinal 2", [](auto& p) { p.SetChannels(static_cast<EVxPCMChannels>(2)); }},
      {"bits ordinal -1",
       [](auto& p) { p.SetBitsPerSample(static_cast<EVxPCMBitsPerSample>(-1)); }},
      {"frequency ordinal 4",
       [](auto& p) { p.SetFrequency(static_cast<EVxPCMStaticFrequency>(4)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case, so a format spoilt by one action cannot cause the failure
    // expected of the next.
    TVxWaveFormatPCMStatic p;
    try {
      c.act(p);
      ADD_FAILURE() << "no failure";
    } catch (const Exception& e) {
      // The type alone is not enough here: the exception must also carry no text, which is why the
      // test catches it instead of using EXPECT_THROW.
      EXPECT_EQ(e.Message(), "");
    }
  }
  // A refused write leaves the format as it was.
  TVxWaveFormatPCMStatic p;
  EXPECT_THROW(p.SetFrequency(static_cast<EVxPCMStaticFrequency>(9)), Exception);
  EXPECT_EQ(p.WaveFormat()->SamplesPerSec(), 22050u);
}

// The stored form is a 4-byte little-endian count and then the record. For PCM the count is 16,
// since the record ends after the bits per sample with no extra-size field, so 4 + 16 = 20 bytes.
TEST(WaveFormatACM, DefaultFormatIsStoredAsExactlyTheTwentyBytesAndReadsBack) {
  TVxWaveFormatACM acm;
  TMemoryStream out;
  acm.WriteWaveFormatEx(&out);
  EXPECT_EQ(Bytes(out), kDefaultStored);

  TVxWaveFormatACM back;
  // A new object already holds the default PCM format. Emptying it first makes sure that the
  // values checked below come from the stream and not from the constructor.
  back.WaveFormat()->Assign(nullptr);
  back.ReadWaveFormatEx(StreamOf(kDefaultStored).get());
  EXPECT_EQ(back.WaveFormat()->KnownFields(), wfCompletePCM);
  EXPECT_TRUE(back.WaveFormat()->Matches(*acm.WaveFormat()));
  EXPECT_EQ(back.WaveFormat()->AvgBytesPerSec(), 44100u);
  EXPECT_EQ(back.WaveFormat()->BlockAlign(), 2);
  EXPECT_EQ(back.WaveFormat()->ByteCount(), 16);
}

TEST(WaveFormatACM, CompressedFormatKeepsItsCodecBytes) {
  TVxWaveFormatACM acm;
  auto f = Compressed();
  ASSERT_NE(f, nullptr);
  acm.WaveFormat()->Assign(f.get());
  TMemoryStream out;
  acm.WriteWaveFormatEx(&out);
  // 4 bytes of count plus the 50-byte record. The count covers the record alone, not itself.
  ASSERT_EQ(out.Size(), 54);
  EXPECT_EQ(GetLE32(out.Memory()), 50u);
  EXPECT_EQ(std::vector<uint8_t>(out.Memory() + 4, out.Memory() + 54),
            std::vector<uint8_t>(f->Data(), f->Data() + 50));

  TVxWaveFormatACM back;
  // Writing left the position at the end, so the stream must be rewound before the same bytes are
  // read back.
  out.SetPosition(0);
  back.ReadWaveFormatEx(&out);
  EXPECT_EQ(back.WaveFormat()->FormatTag(), WAVE_FORMAT_ADPCM);
  EXPECT_EQ(back.WaveFormat()->KnownFields(), wfComplete);
  EXPECT_EQ(std::vector<uint8_t>(back.WaveFormat()->Data(), back.WaveFormat()->Data() + 50),
            std::vector<uint8_t>(f->Data(), f->Data() + 50));
}

// Two outcomes are kept apart. If the 4-byte count itself cannot be read, the call throws and the
// old format stays. If the count is read but the record behind it is short, the call returns
// normally and the format is left undefined, so a caller has to check IsDefined().
TEST(WaveFormatACM, ShortDataFailsOrLeavesTheFormatEmpty) {
  TVxWaveFormatACM acm;
  try {
    acm.ReadWaveFormatEx(StreamOf({0x10, 0x00}).get());
    FAIL() << "two bytes were accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "");
  }
  EXPECT_TRUE(acm.WaveFormat()->IsValid());  // unchanged

  // A count of 16 followed by 10 bytes, and a count no stream can hold.
  std::vector<uint8_t> shortRecord(kDefaultStored.begin(), kDefaultStored.begin() + 14);
  // The first item is 4 + 10 bytes where the count promises 16. The second promises 0xFFFFFFFF
  // bytes and has two, so the count has to be checked against what the stream really holds.
  for (const auto& data : {shortRecord, std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 1, 0}}) {
    TVxWaveFormatACM a;
    a.ReadWaveFormatEx(StreamOf(data).get());
    EXPECT_FALSE(a.WaveFormat()->IsDefined());
  }

  // An incomplete format cannot be written.
  TVxWaveFormatACM incomplete;
  incomplete.WaveFormat()->Assign(nullptr);
  TMemoryStream out;
  EXPECT_THROW(incomplete.WriteWaveFormatEx(&out), Exception);
}

TEST(WaveFormatProperty, AssigningToAWaveFormatCopiesTheFormat) {
  TVxWaveFormatACM acm;
  auto f = Compressed();
  acm.WaveFormat()->Assign(f.get());
  TVxWaveFormat target;
  // The source is the property object that holds a format, not a format itself, so the two classes
  // differ. A target that has no such conversion, like the TVxWaveFact below, refuses with a
  // message naming both classes.
  target.Assign(&acm);
  EXPECT_EQ(target.KnownFields(), wfComplete);
  EXPECT_EQ(target.FormatTag(), WAVE_FORMAT_ADPCM);
  EXPECT_EQ(target.ByteCount(), 50);

  TVxWaveFact fact;
  try {
    fact.Assign(&acm);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a TVxWaveFormatACM to a TVxWaveFact");
  }
}

// A component that publishes both format objects, as the recording component does.
class THost : public TComponent {
 public:
  using TComponent::TComponent;
  TVxWaveFormatPCMStatic* InputFormat() const { return fInput.get(); }
  TVxWaveFormatACM* OutputFormat() const { return fOutput.get(); }

 private:
  // The host owns both format objects for its whole life and the getters lend out plain pointers,
  // so callers must not delete them or keep them longer than the host.
  std::unique_ptr<TVxWaveFormatPCMStatic> fInput = std::make_unique<TVxWaveFormatPCMStatic>();
  std::unique_ptr<TVxWaveFormatACM> fOutput = std::make_unique<TVxWaveFormatACM>();
};

// The pointer is not read; its type picks the overload, which is why callers pass a cast null. The
// static builds the class description once, so later calls return the same pointer.
const TClassInfo* ClassInfoOf(THost*) {
  static const TClassInfo* info = TClassDef<THost>("TFormatHost", nullptr)
                                      .Property("InputFormat", &THost::InputFormat, nullptr)
                                      .Property("OutputFormat", &THost::OutputFormat, nullptr)
                                      .Done();
  return info;
}

class FormatForms : public ::testing::Test {
 protected:
  // Both steps must come before a form is read: the form text names its class as "TFormatHost",
  // which can be found only once it is registered.
  void SetUp() override {
    InitializeWaveFormatProperties();
    RegisterClass(ClassInfoOf(static_cast<THost*>(nullptr)));
  }
  // The input argument is pasted in as JSON and must be a whole object with its braces. The hex
  // argument goes between quotes and is given as bare digits.
  static std::string Form(const std::string& input, const std::string& outputHex) {
    return R"({"components": [{"name": "Fonora", "class": "TFormatHost", "properties": {
               "InputFormat": )" +
           input + R"(, "OutputFormat": {"WaveFormatEx": ")" + outputHex + R"("}}}]})";
  }
};

TEST_F(FormatForms, StoredFormatsAreAppliedAfterConstructionAndWrittenBack) {
  const std::string input =
      R"({"Channels": "pcmStereo", "BitsPerSample": "pcm16bit", "Frequency": "pcm44100Hz"})";
  // The same twenty bytes as kDefaultStored: the count 10000000, then tag, channels, rate, bytes
  // per second, block align and bits, each with its low byte first.
  const std::string outputHex =
      "100000000100010022560000"
      "44AC000002001000";
  TComponent root;
  ReadForm(&root, Form(input, outputHex));
  auto* host = dynamic_cast<THost*>(root.FindComponent("Fonora"));
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->InputFormat()->WaveFormat()->AvgBytesPerSec(), 176400u);
  EXPECT_EQ(host->OutputFormat()->WaveFormat()->KnownFields(), wfCompletePCM);
  EXPECT_EQ(host->OutputFormat()->WaveFormat()->SamplesPerSec(), 22050u);

  auto doc = nlohmann::ordered_json::parse(WriteForm(&root));
  const auto& props = doc["components"][0]["properties"];
  // Objects of ordered_json compare with their key order, so this also checks that the properties
  // are written as Channels, BitsPerSample, Frequency.
  EXPECT_EQ(props["InputFormat"], nlohmann::ordered_json::parse(input));
  EXPECT_EQ(props["OutputFormat"]["WaveFormatEx"], outputHex);

  // A compressed output format replaces the whole format, tag and codec bytes included.
  auto f = Compressed();
  host->OutputFormat()->WaveFormat()->Assign(f.get());
  TComponent again;
  ReadForm(&again, WriteForm(&root));
  auto* copy = dynamic_cast<THost*>(again.FindComponent("Fonora"));
  EXPECT_EQ(copy->OutputFormat()->WaveFormat()->ByteCount(), 50);
  // Index 49 is the last byte of the record, 18 + 31, so a match here shows that the tail was not
  // cut.
  EXPECT_EQ(copy->OutputFormat()->WaveFormat()->Data()[49], 0xC0 + 31);
}

TEST_F(FormatForms, FormatsTheListsCannotExpressCannotBeSaved) {
  TComponent root;
  auto* host = new THost(&root);
  host->SetName("Fonora");
  // 48000 has no member in the frequency list, so reading the property fails while the form is
  // written. The error names the full path to it, not just the outer property.
  host->InputFormat()->WaveFormat()->SetSamplesPerSec(48000);
  try {
    WriteForm(&root);
    FAIL();
  } catch (const EFormError& e) {
    EXPECT_EQ(e.Property(), "InputFormat.Frequency");
  }
  // 8000 Hz is in the list, so the input format can be saved again. Without this the first error
  // would come back and hide the one expected from the output format.
  host->InputFormat()->WaveFormat()->SetSamplesPerSec(8000);
  host->OutputFormat()->WaveFormat()->Assign(nullptr);
  try {
    WriteForm(&root);
    FAIL();
  } catch (const EFormError& e) {
    EXPECT_EQ(e.Property(), "OutputFormat.WaveFormatEx");
  }
}

TEST_F(FormatForms, DamagedStoredFormatsFailTheWholeLoad) {
  const std::string pcm =
      "100000000100010022560000"
      "44AC000002001000";
  const std::string input = R"({"Channels": "pcmStereo"})";
  // Some cases in numbers: 28 hex digits are 14 bytes, a count of 16 with 10 bytes behind it. The
  // record cut to 14 has a matching count but lacks the bits per sample. The extra-count case has
  // a full 18-byte header whose last field, 20FF, asks for 0xFF20 = 65312 more bytes that are not
  // there. Unlike a direct ReadWaveFormatEx, which leaves the format empty on a short record,
  // loading a form reports these as errors.
  struct Case {
    const char* what;
    std::string form;
    std::string property, detail;
  } cases[] = {
      {"count larger than the bytes", Form(input, pcm.substr(0, 28)), "OutputFormat.WaveFormatEx",
       "incomplete or damaged"},
      {"huge count", Form(input, "FFFFFF7F0100"), "OutputFormat.WaveFormatEx", "incomplete"},
      {"only part of the count", Form(input, "1000"), "OutputFormat.WaveFormatEx",
       "count of the format record is missing"},
      {"count of nothing", Form(input, "00000000"), "OutputFormat.WaveFormatEx", "incomplete"},
      {"PCM record cut to 14 bytes", Form(input, "0E000000" + pcm.substr(8, 28)),
       "OutputFormat.WaveFormatEx", "incomplete"},
      {"extra count past the record", Form(input, "12000000020001002256000044AC00000200040020FF"),
       "OutputFormat.WaveFormatEx", "incomplete"},
      {"bytes after the record", Form(input, pcm + "00"), "OutputFormat.WaveFormatEx",
       "not part of the value"},
      {"odd-length hex", Form(input, pcm + "0"), "OutputFormat.WaveFormatEx", "odd length"},
      {"frequency outside the list", Form(R"({"Frequency": "pcm48000Hz"})", pcm),
       "InputFormat.Frequency", "is not one of pcm08000Hz, pcm11025Hz, pcm22050Hz, pcm44100Hz"},
      {"channels as a number", Form(R"({"Channels": 2})", pcm), "InputFormat.Channels",
       "expects one of pcmMono, pcmStereo"},
      {"published name for raw data", Form(R"({"WaveFormatEx": "00"})", pcm),
       "InputFormat.WaveFormatEx", "unknown property"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent root;
    try {
      ReadForm(&root, c.form, nullptr, "demo.json");
      ADD_FAILURE() << "accepted";
    } catch (const EFormError& e) {
      EXPECT_EQ(e.Component(), "Fonora");
      EXPECT_EQ(e.Property(), c.property);
      EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Message();
    }
    // The load is all or nothing: although the fault lies in a property of the component, no
    // half-loaded component stays in the root.
    EXPECT_EQ(root.ComponentCount(), 0);
  }
}

// Picks the format with the given names; an empty tag name cancels.
class TScriptedChooser : public AcmFormatChooser {
 public:
  std::string tag, format;
  AcmChoiceRequest seen;
  int asked = 0;
  bool Choose(const AcmChoiceRequest& r, AcmChoiceAnswer& a) override {
    // A copy is kept, so the tests can look at the request after Edit() has returned.
    seen = r;
    ++asked;
    for (size_t t = 0; t < r.tags.size(); ++t)
      for (size_t f = 0; f < r.tags[t].formats.size(); ++f)
        if (r.tags[t].name == tag && r.tags[t].formats[f].name == format) a = {int(t), int(f)};
    // The result depends on the tag alone. Names that match no entry leave the answer as it was
    // passed in, so a test must spell both exactly as the lists do.
    return !tag.empty();
  }
};

class TTestDesigner : public TFormDesigner {
 public:
  void Modified() override { ++modified; }
  uintptr_t ApplicationHandle() const override { return 0x5150; }
  int modified = 0;
};

class FormatEditor : public FormatForms {
 protected:
  void SetUp() override {
    FormatForms::SetUp();
    // The chooser is installed globally as a pointer to a member of this fixture, so TearDown must
    // take it out before the fixture is destroyed.
    AcmSetFormatChooser(&chooser);
    host = ClassInfoOf(static_cast<THost*>(nullptr));
  }
  void TearDown() override { AcmSetFormatChooser(nullptr); }
  std::unique_ptr<TPropertyEditor> EditorFor(THost& h) {
    return GetPropertyEditor(&designer, host, {&h}, host->FindProperty("OutputFormat"));
  }
  TScriptedChooser chooser;
  TTestDesigner designer;
  const TClassInfo* host = nullptr;
};

TEST_F(FormatEditor, IsDeclaredForEveryOutputFormatPropertyAndShowsTagAndFormatNames) {
  EXPECT_FALSE(FindPropertyEditor(host, host->FindProperty("InputFormat")));
  // Any property name, any component class.
  TPropInfo other;
  other.Name = "Storage";
  other.ResolveType = [] {
    return ClassInfoOf(static_cast<TVxWaveFormatACM*>(nullptr))->TypeInfo();
  };
  // A property with just a name and a type, and no component class, still finds the editor, so the
  // lookup goes by the property's type.
  EXPECT_TRUE(FindPropertyEditor(nullptr, &other));

  THost h(nullptr);
  auto editor = EditorFor(h);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->GetAttributes(), paDialog | paMultiSelect | paReadOnly);
  EXPECT_EQ(editor->GetValue(), "PCM, 22,050 Hz, 16 Bit, Mono");

  // A listing takes the output format's text from the editor.
  bool listed = false;
  for (const TPropertyText& t : DescribeProperties(&h))
    if (t.Path == "OutputFormat")
      listed = t.FromEditor && t.Value == "PCM, 22,050 Hz, 16 Bit, Mono";
  EXPECT_TRUE(listed);

  // An empty format has no names to show.
  h.OutputFormat()->WaveFormat()->Assign(nullptr);
  EXPECT_THROW(editor->GetValue(), Exception);
}

TEST_F(FormatEditor, EditReplacesTheFormatWithTheChoiceAndTellsTheDesigner) {
  THost h(nullptr);
  auto editor = EditorFor(h);
  chooser.tag = "IMA ADPCM";
  chooser.format = "22,050 Hz, 4 Bit, Mono";
  editor->Edit();
  EXPECT_EQ(chooser.seen.ownerWindow, 0x5150u);
  // The dialog opened on the current format.
  ASSERT_GE(chooser.seen.initialTag, 0);
  EXPECT_EQ(chooser.seen.tags[chooser.seen.initialTag].name, "PCM");
  EXPECT_EQ(chooser.seen.tags[chooser.seen.initialTag].formats[chooser.seen.initialFormat].name,
            "22,050 Hz, 16 Bit, Mono");
  EXPECT_EQ(h.OutputFormat()->WaveFormat()->FormatTag(), WAVE_FORMAT_IMA_ADPCM);
  EXPECT_EQ(h.OutputFormat()->WaveFormat()->KnownFields(), wfComplete);
  EXPECT_EQ(designer.modified, 1);
  EXPECT_EQ(editor->GetValue(), "IMA ADPCM, 22,050 Hz, 4 Bit, Mono");

  // Cancelling changes nothing and tells no one.
  chooser.tag.clear();
  editor->Edit();
  // The count shows that the chooser was asked a second time, so the unchanged format is the
  // result of cancelling and not of an Edit() that did nothing.
  EXPECT_EQ(chooser.asked, 2);
  EXPECT_EQ(designer.modified, 1);
  EXPECT_EQ(editor->GetValue(), "IMA ADPCM, 22,050 Hz, 4 Bit, Mono");

  // The chosen format is what the form stores.
  TComponent root;
  auto* stored = new THost(&root);
  stored->SetName("Fonora");
  // Copies the chosen format into a host owned by the root, because h has no owner and would not
  // be part of the written form.
  stored->OutputFormat()->WaveFormat()->Assign(h.OutputFormat()->WaveFormat());
  TComponent again;
  ReadForm(&again, WriteForm(&root));
  auto* back = dynamic_cast<THost*>(again.FindComponent("Fonora"));
  EXPECT_EQ(EditorFor(*back)->GetValue(), "IMA ADPCM, 22,050 Hz, 4 Bit, Mono");
}

}  // namespace
}  // namespace fonora
