// SPDX-License-Identifier: MIT
// The form filer: components and their published properties stored in JSON form files.
//
// A form file is one JSON object (the root's own name and class are for the reader's eye):
//   { "name": "MainFrm", "class": "TMainFrm",
//     "components": [
//       { "name": "Fonora", "class": "TVxFonora",
//         "properties": {
//           "RecordingType": "rtMemory",            enumerations by name
//           "BufferSizeMS": 2500, "Multithreaded": true, "DataField": "Voice",
//           "DataSource": "DataSource1",            other components by name
//           "OnPlayed": "FonoraPlayed",             event handlers by name
//           "InputFormat": { "Channels": "pcmStereo" },   a sub-object's properties
//           "OutputFormat": { "WaveFormatEx": "1000000001000100..." } } } ] }   raw bytes in hex
//
// Reading creates each listed component (owned by the form's root), marks them all as
// loading, applies the stored values after construction, and then calls Loaded on each.
// A file that cannot be applied in full leaves nothing behind: every component the read
// created is destroyed again and one EFormError names the component and the property.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// What TPersistent::DefineProperties is given: a class declares there the raw-byte
// properties it stores beyond its published ones, each with a reader and a writer over a
// platform byte stream.
class FONORA_API TFiler : public TObject {
 public:
  using TStreamProc = std::function<void(TStream* Stream)>;
  struct TBinaryProperty {
    std::string Name;
    TStreamProc ReadData, WriteData;
    bool HasData = false;
  };

  // HasData: whether there is something to write (checked when the form is written).
  virtual void DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                    TStreamProc WriteData, bool HasData);
  const std::vector<TBinaryProperty>& BinaryProperties() const { return fBinary; }

  // The raw-byte properties Instance declares through its DefineProperties.
  static std::vector<TBinaryProperty> DefinedProperties(TPersistent* Instance);

 private:
  std::vector<TBinaryProperty> fBinary;
};

// A form file that cannot be read or a form that cannot be written. Component and Property
// (a dotted path such as "InputFormat.Channels") are empty when the fault is not theirs.
class FONORA_API EFormError : public Exception {
 public:
  EFormError(const std::string& Source, std::string Component, std::string Property,
             std::string Detail);
  const std::string& Component() const { return fComponent; }
  const std::string& Property() const { return fProperty; }
  const std::string& Detail() const { return fDetail; }

 private:
  std::string fComponent, fProperty, fDetail;
};

// The table of event handlers a form offers to the components it loads, by name. Events set
// from the table keep the handler's name, so that writing the form names it again.
class FONORA_API TEventHandlers {
 public:
  void Add(const std::string& Name, TNotifyEvent Handler);
  // The event calling the named handler; empty when the table has no such name (unless
  // AcceptAnyName is on, which gives a named handler that does nothing: for tools that only
  // show forms).
  TNotifyEvent Find(const std::string& Name) const;
  void SetAcceptAnyName(bool Value) { fAcceptAny = Value; }
  // The name of an event made by Find; empty for any other event.
  static std::string HandlerName(const TNotifyEvent& Event);

 private:
  std::vector<std::pair<std::string, TNotifyEvent>> fHandlers;
  bool fAcceptAny = false;
};

// Reads the components that the form text lists into Root, which owns them afterwards.
// Handlers resolves event properties (a file naming a handler fails without it). Source
// names the text in messages (usually the file name). Returns the components read, in file
// order.
FONORA_API std::vector<TComponent*> ReadForm(TComponent* Root, std::string_view Text,
                                             const TEventHandlers* Handlers = nullptr,
                                             const std::string& Source = "form");
FONORA_API std::vector<TComponent*> ReadFormFile(TComponent* Root, const std::string& FileName,
                                                 const TEventHandlers* Handlers = nullptr);

// The form text of Root and the components it owns (each of a registered class).
FONORA_API std::string WriteForm(TComponent* Root);
FONORA_API void WriteFormFile(TComponent* Root, const std::string& FileName);

// Raw bytes as upper-case hexadecimal text, and back. HexToBytes raises EFormError-free
// Exception with the reason when the text is not an even number of hexadecimal digits.
FONORA_API std::string BytesToHex(const std::vector<uint8_t>& Bytes);
FONORA_API std::vector<uint8_t> HexToBytes(std::string_view Text);

}  // namespace fonora
