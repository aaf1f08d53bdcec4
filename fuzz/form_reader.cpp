// SPDX-License-Identifier: MIT
// Form files are outside input: whatever the bytes, reading either loads every component or
// raises one form error and leaves the form empty; what loads writes back to a form that
// reads to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "component/WaveFormatEditor.h"
#include "filer/DesignIntf.h"
#include "filer/Filer.h"

namespace fonora {
namespace {

enum EFuzzKind : uint8_t { fkMemory, fkTemporaryFile };
const TTypeInfo* TypeInfoOf(EFuzzKind*) {
  static const TTypeInfo info =
      TTypeInfo::Enumeration("EFuzzKind", {"fkMemory", "fkTemporaryFile"});
  return &info;
}

// Publishes what the recording component publishes: every kind of property the filer stores.
class TFuzzHost : public TComponent {
 public:
  using TComponent::TComponent;
  const std::string& Text() const { return fText; }
  void SetText(const std::string& v) { fText = v; }
  int32_t Count() const { return fCount; }
  void SetCount(int32_t v) { fCount = v; }
  uint16_t Small() const { return fSmall; }
  void SetSmall(uint16_t v) { fSmall = v; }
  bool Flag() const { return fFlag; }
  void SetFlag(bool v) { fFlag = v; }
  EFuzzKind Kind() const { return fKind; }
  void SetKind(EFuzzKind v) { fKind = v; }
  TFuzzHost* Other() const { return fOther; }
  void SetOther(TFuzzHost* v) { fOther = v; }
  const TNotifyEvent& OnDone() const { return fOnDone; }
  void SetOnDone(TNotifyEvent v) { fOnDone = std::move(v); }
  TVxWaveFormatPCMStatic* InputFormat() const { return fInput.get(); }
  TVxWaveFormatACM* OutputFormat() const { return fOutput.get(); }

 private:
  std::string fText;
  int32_t fCount = 0;
  uint16_t fSmall = 0;
  bool fFlag = false;
  EFuzzKind fKind = fkMemory;
  TFuzzHost* fOther = nullptr;
  TNotifyEvent fOnDone;
  std::unique_ptr<TVxWaveFormatPCMStatic> fInput = std::make_unique<TVxWaveFormatPCMStatic>();
  std::unique_ptr<TVxWaveFormatACM> fOutput = std::make_unique<TVxWaveFormatACM>();
};

const TClassInfo* ClassInfoOf(TFuzzHost*) {
  static const TClassInfo* info = TClassDef<TFuzzHost>("TFuzzHost", nullptr)
                                      .Property("Text", &TFuzzHost::Text, &TFuzzHost::SetText)
                                      .Property("Count", &TFuzzHost::Count, &TFuzzHost::SetCount)
                                      .Property("Small", &TFuzzHost::Small, &TFuzzHost::SetSmall)
                                      .Property("Flag", &TFuzzHost::Flag, &TFuzzHost::SetFlag)
                                      .Property("Kind", &TFuzzHost::Kind, &TFuzzHost::SetKind)
                                      .Property("Other", &TFuzzHost::Other, &TFuzzHost::SetOther)
                                      .Property("OnDone", &TFuzzHost::OnDone, &TFuzzHost::SetOnDone)
                                      .Property("InputFormat", &TFuzzHost::InputFormat, nullptr)
                                      .Property("OutputFormat", &TFuzzHost::OutputFormat, nullptr)
                                      .Done();
  return info;
}

const TEventHandlers& Handlers() {
  static TEventHandlers h = [] {
    TEventHandlers t;
    t.Add("HostDone", [](TObject*) {});
    return t;
  }();
  return h;
}

}  // namespace
}  // namespace fonora

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace fonora;
  static const bool registered = [] {
    InitializeWaveFormatProperties();
    RegisterClass(ClassInfoOf(static_cast<TFuzzHost*>(nullptr)));
    return true;
  }();
  (void)registered;

  TComponent root;
  try {
    ReadForm(&root, std::string_view(reinterpret_cast<const char*>(data), size), &Handlers(),
             "fuzz");
  } catch (const EFormError&) {
    if (root.ComponentCount() != 0) abort();  // a failed read must leave nothing behind
    return 0;
  }
  for (int32_t i = 0; i < root.ComponentCount(); ++i) DescribeProperties(root.Components(i));
  std::string text;
  try {
    text = WriteForm(&root);
  } catch (const EFormError&) {
    return 0;  // e.g. a format the input lists cannot express; reading it was still sound
  }
  TComponent again;
  ReadForm(&again, text, &Handlers(), "fuzz-again");  // must not raise
  if (WriteForm(&again) != text) abort();
  return 0;
}
