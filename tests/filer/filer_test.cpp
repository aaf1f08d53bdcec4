// SPDX-License-Identifier: MIT
// Form files: every kind of property read after construction and written back, references
// between components, and malformed forms failing whole with one error naming the property.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "filer/Filer.h"
#include "filer/FilerTestKit.h"
#include "filer/TypInfo.h"

namespace fonora::filertest {
namespace {

// Reads forms from JSON text into a root component, writes them back, and checks both the
// resulting components and the errors. The fixture registers the test classes before each test,
// since the reader finds a class by the name in the form. Most tests follow one path: ReadForm
// fills a fresh root, Device or FindComponent fetches a component, and its getters and Log show
// what the load did. The failure tests compare the root and the count of live devices before and
// after, to prove that nothing of a refused form stays behind. The last test covers the
// hexadecimal helpers by themselves.
class Filer : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestClasses(); }

  // Gives null both for a missing name and for a component of another class, so callers assert the
  // result before using it.
  static TTestDevice* Device(TComponent& root, const std::string& name) {
    return dynamic_cast<TTestDevice*>(root.FindComponent(name));
  }
};

// Dev names Link1 before that component appears, which forces references to be resolved late. The
// Blob text mixes upper and lower case: 0300 is the little-endian count 3, followed by the three
// bytes.
const char* const kForm = R"({
  "name": "MainFrm", "class": "TMainFrm",
  "components": [
    { "name": "Dev", "class": "TTestDevice",
      "properties": {
        "Caption": "Mic \u00e4", "Rate": 44100, "Port": 65535, "Enabled": false,
        "Mode": "tmFast", "Link": "Link1", "OnDone": "DevDone",
        "Settings": { "Level": -3, "Blob": "0300a1B2c3" } } },
    { "name": "Link1", "class": "TTestLink" }
  ]
})";

TEST_F(Filer, ReadsEveryKindOfPropertyAfterConstruction) {
  TComponent root;
  TEventHandlers handlers;
  TObject* sender = nullptr;
  // The handler stores its argument in sender, so calling the event later proves that the name was
  // bound to this very function.
  handlers.Add("DevDone", [&](TObject* s) { sender = s; });

  std::vector<TComponent*> read = ReadForm(&root, kForm, &handlers);

  ASSERT_EQ(read.size(), 2u);
  TTestDevice* dev = Device(root, "Dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_EQ(dev->Owner(), &root);
  // The JSON escape for U+00E4 arrives as its two UTF-8 bytes, C3 A4.
  EXPECT_EQ(dev->Caption(), "Mic \xc3\xa4");
  EXPECT_EQ(dev->Rate(), 44100);
  EXPECT_EQ(dev->Port(), 65535);
  EXPECT_FALSE(dev->Enabled());
  EXPECT_EQ(dev->Mode(), tmFast);
  // A reference to a component listed later in the file still resolves.
  EXPECT_EQ(dev->Link(), root.FindComponent("Link1"));
  EXPECT_EQ(dev->Settings()->Level(), -3);
  EXPECT_EQ(dev->Settings()->Blob, (std::vector<uint8_t>{0xA1, 0xB2, 0xC3}));
  // Asserted, not just expected, because the next line calls the event.
  ASSERT_TRUE(dev->OnDone());
  dev->OnDone()(dev);
  EXPECT_EQ(sender, dev);
  // Setters ran while the component was loading; Loaded came last and ended the loading.
  EXPECT_EQ(dev->Log, (std::vector<std::string>{"Rate:loading", "Loaded"}));
  EXPECT_FALSE(dev->Loading());
}

TEST_F(Filer, WritesWhatItReadsAndTheTextIsStable) {
  TComponent root;
  root.SetName("MainFrm");
  TEventHandlers handlers;
  handlers.Add("DevDone", [](TObject*) {});
  ReadForm(&root, kForm, &handlers);

  const std::string text = WriteForm(&root);
  // The ordered JSON type keeps members in file order; the plain one sorts its keys and would hide
  // a wrong order from the check below.
  auto doc = nlohmann::ordered_json::parse(text);
  const auto& props = doc["components"][0]["properties"];
  EXPECT_EQ(props["Mode"], "tmFast");
  EXPECT_EQ(props["Link"], "Link1");
  EXPECT_EQ(props["OnDone"], "DevDone");
  // The form had "0300a1B2c3"; writing gives upper case. That is why the second writing is
  // compared with the first one below and not with kForm.
  EXPECT_EQ(props["Settings"]["Blob"], "0300A1B2C3");
  // Declaration order, and false/0 values are stored too.
  std::vector<std::string> keys;
  for (const auto& [k, v] : props.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Caption", "Rate", "Port", "Enabled", "Mode", "Link",
                                            "OnDone", "Settings"}));

  TComponent again;
  // Both roots carry the same name, so the root's name cannot be what makes the two texts differ.
  again.SetName("MainFrm");
  ReadForm(&again, text, &handlers);
  EXPECT_EQ(WriteForm(&again), text);
}

TEST_F(Filer, UnsetReferencesEventsAndEmptyDataAreLeftOut) {
  TComponent root;
  auto* dev = new TTestDevice(&root);
  dev->SetName("Dev");
  auto doc = nlohmann::ordered_json::parse(WriteForm(&root));
  const auto& props = doc["components"][0]["properties"];
  EXPECT_FALSE(props.contains("Link"));
  EXPECT_FALSE(props.contains("OnDone"));
  // Comparing the whole object also proves that no Blob member was written, while Level is stored
  // although it still has its initial value 1.
  EXPECT_EQ(props["Settings"], nlohmann::ordered_json({{"Level", 1}}));
}

TEST_F(Filer, WritingRefusesWhatCannotBeNamed) {
  TComponent root;
  auto* dev = new TTestDevice(&root);
  dev->SetName("Dev");
  dev->SetOnDone([](TObject*) {});  // not from a handler table
  try {
    WriteForm(&root);
    // FAIL records the failure and returns from the test; it does not throw, so the handler below
    // cannot swallow it.
    FAIL() << "an anonymous handler was written";
  } catch (const EFormError& e) {
    EXPECT_EQ(e.Component(), "Dev");
    EXPECT_EQ(e.Property(), "OnDone");
  }
  // Each fault is cleared before the next is set up. Otherwise the old one would still raise
  // EFormError and the next check would pass for the wrong reason.
  dev->SetOnDone(nullptr);
  // The enumeration has the values 0 to 2, so 7 has no name to write.
  dev->SetMode(static_cast<ETestMode>(7));
  EXPECT_THROW(WriteForm(&root), EFormError);
  dev->SetMode(tmSlow);
  dev->SetCaption("\xff\xfe");  // not UTF-8: JSON cannot hold it
  EXPECT_THROW(WriteForm(&root), EFormError);
}

// A bad form names the component and the property at fault and leaves the root exactly as it
// was: no component of the file survives, the ones already there are untouched.
TEST_F(Filer, MalformedFormsFailWholeWithOneClearError) {
  // An empty component or property means that the error must name none. A component without a
  // usable name is reported by its place, as in components[0]. The detail is a part of the
  // expected text, not the whole of it.
  struct Case {
    const char* what;
    std::string text;
    std::string component, property, detail;
  };
  // Puts the given properties into Dev, after a sound Link1. A fault in Dev therefore also tests
  // that the component listed before it disappears.
  auto dev = [](const std::string& props) {
    return R"({"components": [ {"name": "Link1", "class": "TTestLink"},
                               {"name": "Dev", "class": "TTestDevice", "properties": {)" +
           props + "}}]}";
  };
  // The Blob cases separate the reader's errors from the filer's. In "0500AABB" the count asks for
  // 5 bytes and 2 arrive; the reader accepts that, so the filer has to notice it. In "0100AABB"
  // the reader uses 2 + 1 of 4 bytes and 1 is left over. In "01" the reader itself throws, as it
  // cannot get its 2-byte count. Digit positions count from 0, so the first z of "0100zz" is at 4.
  // "Old" as a link exists on the root but is a TTestDevice.
  const Case cases[] = {
      {"bad JSON", R"({"components": [ )", "", "", "not valid JSON"},
      {"not an object", "[1, 2]", "", "", "one JSON object"},
      {"unknown root member", R"({"component": []})", "", "", "unknown member"},
      {"component not an object", R"({"components": [3]})", "components[0]", "", "JSON object"},
      {"missing name", R"({"components": [{"class": "TTestLink"}]})", "components[0]", "", "name"},
      {"bad name", R"({"components": [{"name": "1x", "class": "TTestLink"}]})", "components[0]", "",
       "not a valid component name"},
      {"duplicate name",
       R"({"components": [{"name": "A", "class": "TTestLink"}, {"name": "A", "class": "TTestLink"}]})",
       "A", "", "used twice"},
      {"name already in the form", R"({"components": [{"name": "Old", "class": "TTestLink"}]})",
       "Old", "", "already holds"},
      {"unknown class", R"({"components": [{"name": "X", "class": "TNope"}]})", "X", "",
       "unknown class \"TNope\""},
      {"class that is no component", R"({"components": [{"name": "X", "class": "TTestSettings"}]})",
       "X", "", "unknown class"},
      {"unknown property", dev(R"("Rate": 1, "Volume": 3)"), "Dev", "Volume", "unknown property"},
      {"control characters in a name", dev(R"("Vol\u0007ume": 3)"), "Dev", "Vol\aume",
       "unknown property"},
      {"unknown nested property", dev(R"("Settings": {"Depth": 3})"), "Dev", "Settings.Depth",
       "unknown property of class TTestSettings"},
      {"string for integer", dev(R"("Rate": "fast")"), "Dev", "Rate", "expects an integer"},
      {"fraction for integer", dev(R"("Rate": 1.5)"), "Dev", "Rate", "expects an integer"},
      {"above a 16-bit range", dev(R"("Port": 65536)"), "Dev", "Port", "out of range 0..65535"},
      {"below a 16-bit range", dev(R"("Port": -1)"), "Dev", "Port", "out of range"},
      {"above 32 bits", dev(R"("Rate": 18446744073709551615)"), "Dev", "Rate", "out of range"},
      {"number for Boolean", dev(R"("Enabled": 1)"), "Dev", "Enabled", "true or false"},
      {"enumeration outside its list", dev(R"("Mode": "tmWarp")"), "Dev", "Mode",
       "\"tmWarp\" is not one of tmSlow, tmMedium, tmFast"},
      {"enumeration by number", dev(R"("Mode": 2)"), "Dev", "Mode", "expects one of"},
      {"setter refuses", dev(R"("Rate": -5)"), "Dev", "Rate", "Rate must not be negative"},
      {"Loaded fails after the values are applied", dev(R"("Caption": "broken")"), "Dev", "",
       "finishing the load failed: cannot open the device"},
      {"unknown handler", dev(R"("OnDone": "Nobody")"), "Dev", "OnDone", "no event handler"},
      {"unknown component", dev(R"("Link": "Link9")"), "Dev", "Link", "no component named"},
      {"reference of the wrong class", dev(R"("Link": "Old")"), "Dev", "Link",
       "is not a TTestLink"},
      {"sub-object as a value", dev(R"("Settings": 4)"), "Dev", "Settings", "expects an object"},
      {"raw bytes not text", dev(R"("Settings": {"Blob": 12})"), "Dev", "Settings.Blob",
       "hexadecimal text"},
      {"odd-length hex", dev(R"("Settings": {"Blob": "01000"})"), "Dev", "Settings.Blob",
       "odd length"},
      {"non-hex digit", dev(R"("Settings": {"Blob": "0100zz"})"), "Dev", "Settings.Blob",
       "not a hexadecimal digit at position 4"},
      {"count beyond the bytes", dev(R"("Settings": {"Blob": "0500AABB"})"), "Dev", "Settings.Blob",
       "ends before the value is complete"},
      {"bytes after the value", dev(R"("Settings": {"Blob": "0100AABB"})"), "Dev", "Settings.Blob",
       "1 of the 4 stored bytes are not part of the value"},
      {"reader fails", dev(R"("Settings": {"Blob": "01"})"), "Dev", "Settings.Blob", "no count"},
  };
  // The table is not empty, so the "Nobody" case fails on the name and not for want of handlers.
  TEventHandlers handlers;
  handlers.Add("DevDone", [](TObject*) {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TComponent root;
    auto* old = new TTestDevice(&root);
    old->SetName("Old");
    // Taken after Old is created, so an equal count later means that every device made during the
    // failed load was destroyed.
    const int live = TTestDevice::LiveCount;
    try {
      // The last argument is the source name that has to open the message.
      ReadForm(&root, c.text, &handlers, "test.json");
      ADD_FAILURE() << "accepted";
    } catch (const EFormError& e) {
      EXPECT_EQ(e.Component(), c.component);
      // The name is compared with its raw control character, whereas the message, checked below,
      // must not contain one.
      EXPECT_EQ(e.Property(), c.property);
      EXPECT_NE(e.Detail().find(c.detail), std::string::npos) << e.Message();
      // Searching backwards from position 0 can match only at the start, which makes this a test
      // for the prefix.
      EXPECT_EQ(e.Message().rfind("test.json: ", 0), 0u) << e.Message();
      // Where char is signed, bytes of a UTF-8 sequence are negative; without the first condition
      // they would count as control characters.
      EXPECT_TRUE(std::none_of(e.Message().begin(), e.Message().end(), [](char ch) {
        return ch >= 0 && ch < 0x20;
      })) << e.Message();
    }
    EXPECT_EQ(root.ComponentCount(), 1);
    EXPECT_EQ(TTestDevice::LiveCount, live);
    // An empty log shows that neither SetRate nor Loaded ran on the component that was there
    // before.
    EXPECT_TRUE(old->Log.empty());
  }
}

TEST_F(Filer, ReadOnlyPropertiesOtherThanSubObjectsAreRefused) {
  struct TRO : TComponent {
    using TComponent::TComponent;
    int32_t Count() const { return 3; }
  };
  // Count has a getter and no setter. Unlike a sub-object, an integer cannot be filled in place,
  // so a form that gives it a value has to be refused.
  static const TClassInfo* info =
      TClassDef<TRO>("TTestReadOnly", nullptr).Property("Count", &TRO::Count, nullptr).Done();
  RegisterClass(info);
  TComponent root;
  try {
    ReadForm(&root, R"({"components": [{"name": "R", "class": "TTestReadOnly",
                        "properties": {"Count": 4}}]})");
    FAIL();
  } catch (const EFormError& e) {
    EXPECT_EQ(e.Property(), "Count");
    EXPECT_NE(e.Detail().find("cannot be written"), std::string::npos);
  }
  // The component R must be gone too, although its class and name were acceptable.
  EXPECT_EQ(root.ComponentCount(), 0);
}

// A class may publish a reference to its own class; components may refer to each other.
class TNode : public TComponent {
 public:
  using TComponent::TComponent;
  TNode* Next() const { return fNext; }
  void SetNext(TNode* v) { fNext = v; }

 private:
  TNode* fNext = nullptr;
};
// Next has the type that is still being described here. Nothing in this chain may call the
// function again, because re-entering the initialisation of a static is undefined behaviour.
const TClassInfo* ClassInfoOf(TNode*) {
  static const TClassInfo* info =
      TClassDef<TNode>("TTestNode", nullptr).Property("Next", &TNode::Next, &TNode::SetNext).Done();
  return info;
}

TEST_F(Filer, ComponentsMayReferToEachOtherAndToThemselves) {
  RegisterClass(ClassInfoOf(static_cast<TNode*>(nullptr)));
  TComponent root;
  // A and B form a cycle of two and C a cycle of one, so at least one reference points forward and
  // one at its own holder.
  ReadForm(&root, R"({"components": [
      {"name": "A", "class": "TTestNode", "properties": {"Next": "B"}},
      {"name": "B", "class": "TTestNode", "properties": {"Next": "A"}},
      {"name": "C", "class": "TTestNode", "properties": {"Next": "C"}}]})");
  auto* a = dynamic_cast<TNode*>(root.FindComponent("A"));
  auto* c = dynamic_cast<TNode*>(root.FindComponent("C"));
  ASSERT_TRUE(a && c);
  EXPECT_EQ(a->Next()->Next(), a);
  EXPECT_EQ(c->Next(), c);
}

TEST_F(Filer, FilesRoundTripAndMissingFilesFailCleanly) {
  const std::string path = ::testing::TempDir() + "/filer_form.json";
  TComponent root;
  root.SetName("F");
  auto* dev = new TTestDevice(&root);
  dev->SetName("Dev");
  dev->SetRate(8000);
  // The bytes are the two extremes, including a zero that must not end the data; with the count
  // they are stored as 020000FF.
  dev->Settings()->Blob = {0, 255};
  WriteFormFile(&root, path);

  TComponent loaded;
  // No handler table is needed: OnDone was never set and so is absent from the file.
  ReadFormFile(&loaded, path);
  TTestDevice* got = Device(loaded, "Dev");
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->Rate(), 8000);
  EXPECT_EQ(got->Settings()->Blob, (std::vector<uint8_t>{0, 255}));

  TComponent other;
  // The missing file is expected to raise the general Exception, without requiring an EFormError.
  EXPECT_THROW(ReadFormFile(&other, path + ".missing"), Exception);
  EXPECT_EQ(other.ComponentCount(), 0);
}

TEST(Hex, ConvertsBothWaysAndAcceptsEitherCase) {
  EXPECT_EQ(BytesToHex({0x00, 0x0F, 0xA0, 0xFF}), "000FA0FF");
  EXPECT_EQ(HexToBytes("000fA0Ff"), (std::vector<uint8_t>{0x00, 0x0F, 0xA0, 0xFF}));
  EXPECT_TRUE(HexToBytes("").empty());
  EXPECT_THROW(HexToBytes("0"), Exception);
  EXPECT_THROW(HexToBytes("0g"), Exception);
  // Blanks are not skipped: this text has three characters, and the first is no digit.
  EXPECT_THROW(HexToBytes(" 00"), Exception);
}

}  // namespace
}  // namespace fonora::filertest
