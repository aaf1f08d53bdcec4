// SPDX-License-Identifier: MIT
// Reading and writing a form like the demo's, against parsing and dumping the same JSON text
// alone: what the filer adds on top of the JSON library.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "component/WaveFormatEditor.h"
#include "filer/Filer.h"
#include "filer/TypInfo.h"

namespace fonora {
namespace {

// TypeInfoOf lists the names in the same order as these enumerators; a new kind has to go into
// both at the same place.
enum EBenchKind : uint8_t { bkMemory, bkTemporaryFile };
// The pointer is never read: its type alone picks the overload, so a null pointer will do as the
// argument.
const TTypeInfo* TypeInfoOf(EBenchKind*) {
  static const TTypeInfo info =
      TTypeInfo::Enumeration("EBenchKind", {"bkMemory", "bkTemporaryFile"});
  return &info;
}

// The recording component's published properties, without its behaviour.
class TBenchHost : public TComponent {
 public:
  using TComponent::TComponent;
  const std::string& DataField() const { return fDataField; }
  void SetDataField(const std::string& v) { fDataField = v; }
  EBenchKind RecordingType() const { return fType; }
  void SetRecordingType(EBenchKind v) { fType = v; }
  int32_t BufferSizeMS() const { return fBuffer; }
  void SetBufferSizeMS(int32_t v) { fBuffer = v; }
  bool Multithreaded() const { return fMulti; }
  void SetMultithreaded(bool v) { fMulti = v; }
  const TNotifyEvent& OnPlayed() const { return fOnPlayed; }
  void SetOnPlayed(TNotifyEvent v) { fOnPlayed = std::move(v); }
  TVxWaveFormatPCMStatic* InputFormat() const { return fInput.get(); }
  TVxWaveFormatACM* OutputFormat() const { return fOutput.get(); }

 private:
  std::string fDataField;
  EBenchKind fType = bkMemory;
  int32_t fBuffer = 2500;
  bool fMulti = true;
  TNotifyEvent fOnPlayed;
  // The host owns both formats from construction to destruction, and the getters lend plain
  // pointers that must not outlive it.
  std::unique_ptr<TVxWaveFormatPCMStatic> fInput = std::make_unique<TVxWaveFormatPCMStatic>();
  std::unique_ptr<TVxWaveFormatACM> fOutput = std::make_unique<TVxWaveFormatACM>();
};

const TClassInfo* ClassInfoOf(TBenchHost*) {
  // Built on the first call and kept, so later calls return the same pointer. The two formats are
  // given no setter: their objects can be changed through the getter's pointer but not replaced.
  static const TClassInfo* info =
      TClassDef<TBenchHost>("TBenchHost", nullptr)
          .Property("DataField", &TBenchHost::DataField, &TBenchHost::SetDataField)
          .Property("RecordingType", &TBenchHost::RecordingType, &TBenchHost::SetRecordingType)
          .Property("BufferSizeMS", &TBenchHost::BufferSizeMS, &TBenchHost::SetBufferSizeMS)
          .Property("Multithreaded", &TBenchHost::Multithreaded, &TBenchHost::SetMultithreaded)
          .Property("OnPlayed", &TBenchHost::OnPlayed, &TBenchHost::SetOnPlayed)
          .Property("InputFormat", &TBenchHost::InputFormat, nullptr)
          .Property("OutputFormat", &TBenchHost::OutputFormat, nullptr)
          .Done();
  return info;
}

// The class name and property names must match those in ClassInfoOf, and "FonoraPlayed" the name
// added in Handlers.
const char* const kForm = R"({"name": "MainFrm", "class": "TMainFrm", "components": [
  {"name": "Fonora", "class": "TBenchHost", "properties": {
    "DataField": "Voice", "RecordingType": "bkMemory", "BufferSizeMS": 2500,
    "Multithreaded": true, "OnPlayed": "FonoraPlayed",
    "InputFormat": {"Channels": "pcmStereo", "BitsPerSample": "pcm16bit",
                    "Frequency": "pcm44100Hz"},
    "OutputFormat": {"WaveFormatEx": "10000000010001002256000044AC000002001000"}}}]})";

// Static, so the address handed to ReadForm stays valid for every pass. The handler does nothing,
// as only its lookup by name matters here.
const TEventHandlers& Handlers() {
  static TEventHandlers h = [] {
    TEventHandlers t;
    t.Add("FonoraPlayed", [](TObject*) {});
    return t;
  }();
  return h;
}

// Each benchmark that reads a form calls this itself, so it also works when a filter runs it
// alone. It may therefore run several times in one process.
void Setup() {
  InitializeWaveFormatProperties();
  RegisterClass(ClassInfoOf(static_cast<TBenchHost*>(nullptr)));
}

void BM_ReadForm(benchmark::State& state) {
  Setup();
  for (auto _ : state) {
    // A new root for each pass keeps one pass's components out of the next; building and
    // destroying it counts towards the measured time.
    TComponent root;
    benchmark::DoNotOptimize(ReadForm(&root, kForm, &Handlers()));
  }
}
BENCHMARK(BM_ReadForm);

void BM_ParseJsonOnly(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::ordered_json::parse(kForm));
}
BENCHMARK(BM_ParseJsonOnly);

void BM_WriteForm(benchmark::State& state) {
  Setup();
  TComponent root;
  // Read once before the loop, so only writing is timed.
  ReadForm(&root, kForm, &Handlers());
  for (auto _ : state) benchmark::DoNotOptimize(WriteForm(&root));
}
BENCHMARK(BM_WriteForm);

void BM_DumpJsonOnly(benchmark::State& state) {
  auto doc = nlohmann::ordered_json::parse(kForm);
  // An indent of 2 gives line breaks and nested spacing, which are part of the measured work;
  // parsing is left outside the loop.
  for (auto _ : state) benchmark::DoNotOptimize(doc.dump(2));
}
BENCHMARK(BM_DumpJsonOnly);

}  // namespace
}  // namespace fonora

BENCHMARK_MAIN();
