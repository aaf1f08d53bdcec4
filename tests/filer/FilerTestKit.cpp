// SPDX-License-Identifier: MIT
// The test components' type and class information and their raw-byte property.
#include "filer/FilerTestKit.h"

#include "platform/mmreg.h"

namespace fonora::filertest {

// Builds the type and class records through which the filer sees the test components, and the
// stream callbacks that store a raw-byte property. Each record is a function-local static, made on
// the first call and handed out by pointer afterwards. A class record ties property names to
// getters and setters, whereas Blob reaches the filer as the reader and writer given in
// DefineProperties. RegisterTestClasses enters the two component classes; TTestSettings is left
// out because a device creates its own.
const TTypeInfo* TypeInfoOf(ETestMode*) {
  static const TTypeInfo info =
      TTypeInfo::Enumeration("ETestMode", {"tmSlow", "tmMedium", "tmFast"});
  return &info;
}

// The last argument says whether there is anything to store, so an empty Blob is left out of the
// form. Bytes A1 B2 C3 are stored as 03 00 A1 B2 C3.
void TTestSettings::DefineProperties(TFiler* Filer) {
  Filer->DefineBinaryProperty(
      "Blob",
      [this](TStream* s) {
        uint8_t count[2];
        if (s->Read(count, 2) != 2) throw Exception("no count");
        std::vector<uint8_t> data(GetLE16(count));
        int32_t n = s->Read(data.data(), static_cast<int32_t>(data.size()));
        // With a count of 5 and two bytes left, n is 2 and data shrinks from 5 to 2, so no zero
        // padding reaches Blob.
        data.resize(n > 0 ? size_t(n) : 0);  // quietly keeps what arrived
        Blob = data;
      },
      [this](TStream* s) {
        uint8_t count[2];
        PutLE16(count, static_cast<uint16_t>(Blob.size()));
        s->WriteBuffer(count, 2);
        s->WriteBuffer(Blob.data(), static_cast<int32_t>(Blob.size()));
      },
      !Blob.empty());
}

const TClassInfo* ClassInfoOf(TTestSettings*) {
  static const TClassInfo* info =
      TClassDef<TTestSettings>("TTestSettings", nullptr)
          .Property("Level", &TTestSettings::Level, &TTestSettings::SetLevel)
          .Done();
  return info;
}

const TClassInfo* ClassInfoOf(TTestLink*) {
  static const TClassInfo* info = TClassDef<TTestLink>("TTestLink", nullptr).Done();
  return info;
}

int TTestDevice::LiveCount = 0;

TTestDevice::TTestDevice(TComponent* Owner) : TComponent(Owner), fSettings(new TTestSettings) {
  ++LiveCount;
}

TTestDevice::~TTestDevice() {
  delete fSettings;
  --LiveCount;
}

void TTestDevice::SetRate(int32_t v) {
  // Checked before the log entry and the assignment, so a refused rate leaves both as they were.
  if (v < 0) throw Exception("Rate must not be negative");
  Log.push_back(std::string("Rate:") + (Loading() ? "loading" : "running"));
  fRate = v;
}

void TTestDevice::Loaded() {
  TComponent::Loaded();
  if (fCaption == "broken") throw Exception("cannot open the device");
  Log.push_back("Loaded");
}

const TClassInfo* ClassInfoOf(TTestDevice*) {
  // The order of these calls is the order in which the properties are written. Settings has no
  // setter because its sub-object is filled in place.
  static const TClassInfo* info =
      TClassDef<TTestDevice>("TTestDevice", nullptr)
          .Property("Caption", &TTestDevice::Caption, &TTestDevice::SetCaption)
          .Property("Rate", &TTestDevice::Rate, &TTestDevice::SetRate)
          .Property("Port", &TTestDevice::Port, &TTestDevice::SetPort)
          .Property("Enabled", &TTestDevice::Enabled, &TTestDevice::SetEnabled)
          .Property("Mode", &TTestDevice::Mode, &TTestDevice::SetMode)
          .Property("Link", &TTestDevice::Link, &TTestDevice::SetLink)
          .Property("OnDone", &TTestDevice::OnDone, &TTestDevice::SetOnDone)
          .Property("Settings", &TTestDevice::Settings, nullptr)
          .Done();
  return info;
}

void RegisterTestClasses() {
  // The null pointer is never dereferenced; its type picks the ClassInfoOf overload.
  RegisterClass(ClassInfoOf(static_cast<TTestDevice*>(nullptr)));
  RegisterClass(ClassInfoOf(static_cast<TTestLink*>(nullptr)));
}

}  // namespace fonora::filertest
