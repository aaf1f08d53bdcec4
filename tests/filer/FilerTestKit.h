// SPDX-License-Identifier: MIT
// Small components that exercise every kind of published property the filer stores.
#pragma once

#include <string>
#include <vector>

#include "filer/Filer.h"
#include "filer/TypInfo.h"

namespace fonora::filertest {

enum ETestMode : int32_t { tmSlow, tmMedium, tmFast };
const TTypeInfo* TypeInfoOf(ETestMode*);

// An owned sub-object with a published property and a raw-byte property "Blob" stored as a
// 16-bit count followed by that many bytes. Its reader takes a short read quietly.
class TTestSettings : public TPersistent {
 public:
  int32_t Level() const { return fLevel; }
  void SetLevel(int32_t v) { fLevel = v; }
  std::vector<uint8_t> Blob;

 protected:
  void DefineProperties(TFiler* Filer) override;

 private:
  int32_t fLevel = 1;
};
const TClassInfo* ClassInfoOf(TTestSettings*);

// A component other components refer to by name.
class TTestLink : public TComponent {
 public:
  using TComponent::TComponent;
};
const TClassInfo* ClassInfoOf(TTestLink*);

// Remembers what it saw while loading, so tests can check the order of events.
class TTestDevice : public TComponent {
 public:
  explicit TTestDevice(TComponent* Owner);
  ~TTestDevice() override;

  const std::string& Caption() const { return fCaption; }
  void SetCaption(const std::string& v) { fCaption = v; }
  int32_t Rate() const { return fRate; }
  // Refuses negative rates, as a real setter refuses a value outside its range.
  void SetRate(int32_t v);
  uint16_t Port() const { return fPort; }
  void SetPort(uint16_t v) { fPort = v; }
  bool Enabled() const { return fEnabled; }
  void SetEnabled(bool v) { fEnabled = v; }
  ETestMode Mode() const { return fMode; }
  void SetMode(ETestMode v) { fMode = v; }
  TTestLink* Link() const { return fLink; }
  void SetLink(TTestLink* v) { fLink = v; }
  const TNotifyEvent& OnDone() const { return fOnDone; }
  void SetOnDone(TNotifyEvent v) { fOnDone = std::move(v); }
  TTestSettings* Settings() const { return fSettings; }

  // Fails for the caption "broken", as a component fails that cannot start with its values.
  void Loaded() override;

  // What the component saw: "Rate:loading" for each setter while Loading(), "Loaded".
  std::vector<std::string> Log;
  static int LiveCount;

 private:
  std::string fCaption;
  int32_t fRate = 100;
  uint16_t fPort = 0;
  bool fEnabled = true;
  ETestMode fMode = tmMedium;
  TTestLink* fLink = nullptr;
  TNotifyEvent fOnDone;
  TTestSettings* fSettings;
};
const TClassInfo* ClassInfoOf(TTestDevice*);

// Registers the test classes with the filer (idempotent).
void RegisterTestClasses();

}  // namespace fonora::filertest
