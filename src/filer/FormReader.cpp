#include "filer/Filer.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>

namespace fonora {

using Json = nlohmann::ordered_json;

// ---- TFiler ----

void TFiler::DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                  TStreamProc WriteData, bool HasData) {
  fBinary.push_back({Name, std::move(ReadData), std::move(WriteData), HasData});
}

std::vector<TFiler::TBinaryProperty> TFiler::DefinedProperties(TPersistent* Instance) {
  TFiler filer;
  Instance->DefineProperties(&filer);
  return filer.fBinary;
}

// ---- EFormError ----

namespace {
// Names from a file go into messages without control characters and at a readable length.
std::string Printable(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size() && i < 200; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return s.size() > 200 ? out + "..." : out;
}

std::string ErrorText(const std::string& Source, const std::string& RawComponent,
                      const std::string& RawProperty, const std::string& Detail) {
  const std::string Component = Printable(RawComponent), Property = Printable(RawProperty);
  std::string s = Source.empty() ? std::string("form") : Source;
  s += ": ";
  // Entries without a usable name are known by their place in the list.
  if (Component.rfind("components[", 0) == 0)
    s += Component;
  else if (!Component.empty())
    s += "component \"" + Component + "\"";
  if (!Property.empty())
    s += std::string(Component.empty() ? "" : ", ") + "property \"" + Property + "\"";
  if (!Component.empty() || !Property.empty()) s += ": ";
  return s + Detail;
}
}  // namespace

EFormError::EFormError(std::string Source, std::string Component, std::string Property,
                       std::string Detail)
    : Exception(ErrorText(Source, Component, Property, Detail)),
      fComponent(std::move(Component)),
      fProperty(std::move(Property)),
      fDetail(std::move(Detail)) {}

// ---- hexadecimal ----

std::string BytesToHex(const std::vector<uint8_t>& Bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(Bytes.size() * 2);
  for (uint8_t b : Bytes) {
    s.push_back(kDigits[b >> 4]);
    s.push_back(kDigits[b & 15]);
  }
  return s;
}

std::vector<uint8_t> HexToBytes(std::string_view Text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (Text.size() % 2 != 0)
    throw Exception(Format("hexadecimal text of odd length (%u digits)", unsigned(Text.size())));
  std::vector<uint8_t> bytes(Text.size() / 2);
  for (size_t i = 0; i < Text.size(); ++i) {
    int d = digit(Text[i]);
    if (d < 0) throw Exception(Format("not a hexadecimal digit at position %u", unsigned(i)));
    bytes[i / 2] = static_cast<uint8_t>(i % 2 == 0 ? d << 4 : bytes[i / 2] | d);
  }
  return bytes;
}

namespace {

// The bytes of one raw-byte property as its reader sees them. Notes when the reader asked
// for more than is there, so that data cut short is reported even by readers that take a
// short read quietly.
class TPropertyDataStream : public TMemoryStream {
 public:
  explicit TPropertyDataStream(const std::vector<uint8_t>& Bytes) {
    if (!Bytes.empty()) Write(Bytes.data(), static_cast<int32_t>(Bytes.size()));
    Seek(0, soFromBeginning);
  }
  int32_t Read(void* Buffer, int32_t Count) override {
    int32_t n = TMemoryStream::Read(Buffer, Count);
    if (Count > 0 && n < Count) fShortRead = true;
    return n;
  }
  bool ShortRead() const { return fShortRead; }

 private:
  bool fShortRead = false;
};

bool IsIdentifier(const std::string& s) {
  if (s.empty() || s.size() > 255) return false;
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!alpha(s[0])) return false;
  return std::all_of(s.begin(), s.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

std::string JsonKind(const Json& v) {
  if (v.is_number_integer()) return "an integer";
  if (v.is_number_float()) return "a number with a fraction";
  if (v.is_string()) return "a string";
  if (v.is_boolean()) return "a Boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "an array";
  if (v.is_object()) return "an object";
  return "a value";
}

// A short, safe rendering of a string from the file for messages.
std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size() && i < 60; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  if (s.size() > 60) out += "...";
  return out + "\"";
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string s;
  for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
  return s;
}

std::string ExceptionText(const std::exception& e) {
  std::string m = e.what();
  return m.empty() ? std::string("refused without a reason") : m;
}

constexpr int kMaxNesting = 16;

// ---- reading ----

class TFormReader {
 public:
  TFormReader(TComponent* Root, const TEventHandlers* Handlers, std::string Source)
      : fRoot(Root), fHandlers(Handlers), fSource(std::move(Source)) {}

  std::vector<TComponent*> Read(std::string_view Text);

 private:
  struct Entry {
    std::string name;
    const TClassInfo* info;
    const Json* properties;
    TComponent* component = nullptr;
  };

  [[noreturn]] void Fail(const std::string& Component, const std::string& Property,
                         const std::string& Detail) const {
    throw EFormError(fSource, Component, Property, Detail);
  }

  std::vector<Entry> Validate(const Json& doc) const;
  void ApplyObject(const std::string& Component, TPersistent* Obj, const TClassInfo* Info,
                   const Json& Props, const std::string& Prefix, int Depth);
  void ApplyProperty(const std::string& Component, TPersistent* Obj, const TPropInfo* Prop,
                     const Json& Value, const std::string& Path, int Depth);
  void ApplyBinary(const std::string& Component, const TFiler::TBinaryProperty& Prop,
                   const Json& Value, const std::string& Path);

  TComponent* fRoot;
  const TEventHandlers* fHandlers;
  std::string fSource;
};

std::vector<TFormReader::Entry> TFormReader::Validate(const Json& doc) const {
  if (!doc.is_object()) Fail("", "", "a form file holds one JSON object, not " + JsonKind(doc));
  for (const auto& [key, value] : doc.items()) {
    if (key == "name" || key == "class") {
      if (!value.is_string())
        Fail("", "", "\"" + key + "\" must be a string, not " + JsonKind(value));
    } else if (key == "components") {
      if (!value.is_array())
        Fail("", "", "\"components\" must be an array, not " + JsonKind(value));
    } else {
      Fail("", "", "unknown member " + Quote(key) + " (expected name, class, components)");
    }
  }
  std::vector<Entry> entries;
  if (!doc.contains("components")) return entries;
  std::set<std::string> names;
  size_t index = 0;
  for (const Json& c : doc["components"]) {
    const std::string where = "components[" + std::to_string(index++) + "]";
    if (!c.is_object()) Fail(where, "", "a component is a JSON object, not " + JsonKind(c));
    auto nameIt = c.find("name");
    if (nameIt == c.end() || !nameIt->is_string()) Fail(where, "", "\"name\" must be a string");
    const std::string name = nameIt->get<std::string>();
    if (!IsIdentifier(name)) Fail(where, "", Quote(name) + " is not a valid component name");
    for (const auto& [key, value] : c.items())
      if (key != "name" && key != "class" && key != "properties")
        Fail(name, "", "unknown member " + Quote(key) + " (expected name, class, properties)");
    if (!names.insert(name).second) Fail(name, "", "the name is used twice in the form");
    if (fRoot->FindComponent(name) != nullptr)
      Fail(name, "", "the form already holds a component of that name");
    auto classIt = c.find("class");
    if (classIt == c.end() || !classIt->is_string()) Fail(name, "", "\"class\" must be a string");
    const std::string className = classIt->get<std::string>();
    const TClassInfo* info = FindClass(className);
    if (info == nullptr) Fail(name, "", "unknown class " + Quote(className));
    if (!info->IsComponent() || !info->CanCreate())
      Fail(name, "", "class " + info->Name() + " cannot be created as a component");
    const Json* props = nullptr;
    if (auto p = c.find("properties"); p != c.end()) {
      if (!p->is_object()) Fail(name, "", "\"properties\" must be an object, not " + JsonKind(*p));
      props = &*p;
    }
    entries.push_back({name, info, props});
  }
  return entries;
}

void TFormReader::ApplyObject(const std::string& Component, TPersistent* Obj,
                              const TClassInfo* Info, const Json& Props, const std::string& Prefix,
                              int Depth) {
  std::vector<TFiler::TBinaryProperty> binary;
  bool binaryKnown = false;
  for (const auto& item : Props.items()) {
    const std::string& key = item.key();
    const Json& value = item.value();
    const std::string path = Prefix + key;
    if (const TPropInfo* p = Info->FindProperty(key)) {
      ApplyProperty(Component, Obj, p, value, path, Depth);
      continue;
    }
    if (!binaryKnown) {
      try {
        binary = TFiler::DefinedProperties(Obj);
      } catch (const std::exception& e) {
        Fail(Component, path, "cannot list the stored data: " + ExceptionText(e));
      }
      binaryKnown = true;
    }
    auto it = std::find_if(binary.begin(), binary.end(),
                           [&](const TFiler::TBinaryProperty& b) { return b.Name == key; });
    if (it == binary.end()) Fail(Component, path, "unknown property of class " + Info->Name());
    ApplyBinary(Component, *it, value, path);
  }
}

void TFormReader::ApplyProperty(const std::string& Component, TPersistent* Obj,
                                const TPropInfo* Prop, const Json& Value, const std::string& Path,
                                int Depth) {
  const TTypeInfo* t = Prop->PropType();
  const bool nested = t->Kind() == tkClass && !t->ClassType()->IsComponent();
  if (!nested && !Prop->Set) Fail(Component, Path, "the property cannot be written");
  auto expect = [&](const std::string& what) {
    Fail(Component, Path, "expects " + what + ", not " + JsonKind(Value));
  };

  TPropValue v;
  switch (t->Kind()) {
    case tkInteger: {
      int64_t n = 0;
      if (Value.is_number_unsigned()) {
        uint64_t u = Value.get<uint64_t>();
        if (u > uint64_t(INT64_MAX) || int64_t(u) > t->MaxValue())
          Fail(Component, Path,
               Format("%llu is out of range %lld..%lld", (unsigned long long)u,
                      (long long)t->MinValue(), (long long)t->MaxValue()));
        n = int64_t(u);
      } else if (Value.is_number_integer()) {
        n = Value.get<int64_t>();
      } else {
        expect("an integer");
      }
      if (n < t->MinValue() || n > t->MaxValue())
        Fail(Component, Path,
             Format("%lld is out of range %lld..%lld", (long long)n, (long long)t->MinValue(),
                    (long long)t->MaxValue()));
      v = n;
      break;
    }
    case tkBoolean:
      if (!Value.is_boolean()) expect("true or false");
      v = Value.get<bool>();
      break;
    case tkString:
      if (!Value.is_string()) expect("a string");
      v = Value.get<std::string>();
      break;
    case tkEnumeration: {
      if (!Value.is_string()) expect("one of " + JoinNames(t->EnumNames()));
      const std::string name = Value.get<std::string>();
      int64_t ord = t->EnumValue(name);
      if (ord < 0)
        Fail(Component, Path, Quote(name) + " is not one of " + JoinNames(t->EnumNames()));
      v = ord;
      break;
    }
    case tkMethod: {
      if (Value.is_null()) {
        v = TNotifyEvent();
        break;
      }
      if (!Value.is_string()) expect("the name of an event handler");
      const std::string name = Value.get<std::string>();
      TNotifyEvent handler = fHandlers ? fHandlers->Find(name) : TNotifyEvent();
      if (!handler) Fail(Component, Path, "the form has no event handler named " + Quote(name));
      v = std::move(handler);
      break;
    }
    case tkClass: {
      const TClassInfo* cls = t->ClassType();
      if (cls->IsComponent()) {
        if (Value.is_null()) {
          v = static_cast<TPersistent*>(nullptr);
          break;
        }
        if (!Value.is_string()) expect("the name of a component");
        const std::string name = Value.get<std::string>();
        TComponent* target = fRoot->FindComponent(name);
        if (target == nullptr)
          Fail(Component, Path, "the form has no component named " + Quote(name));
        const TClassInfo* targetInfo = TClassInfo::Of(target);
        if (targetInfo == nullptr || !targetInfo->InheritsFrom(cls))
          Fail(Component, Path, "component " + Quote(name) + " is not a " + cls->Name());
        v = static_cast<TPersistent*>(target);
        break;
      }
      if (!Value.is_object()) expect("an object with the properties of " + cls->Name());
      if (Depth >= kMaxNesting) Fail(Component, Path, "sub-objects are nested too deeply");
      TPersistent* sub = nullptr;
      try {
        TPropValue got = Prop->Get(Obj);
        if (std::holds_alternative<TPersistent*>(got)) sub = std::get<TPersistent*>(got);
      } catch (const std::exception& e) {
        Fail(Component, Path, "cannot reach the object: " + ExceptionText(e));
      }
      if (sub == nullptr) Fail(Component, Path, "the component holds no object here");
      const TClassInfo* subInfo = TClassInfo::Of(sub);
      if (subInfo == nullptr) subInfo = cls;
      ApplyObject(Component, sub, subInfo, Value, Path + ".", Depth + 1);
      return;
    }
  }
  try {
    Prop->Set(Obj, v);
  } catch (const std::exception& e) {
    Fail(Component, Path, "the value was refused: " + ExceptionText(e));
  }
}

void TFormReader::ApplyBinary(const std::string& Component, const TFiler::TBinaryProperty& Prop,
                              const Json& Value, const std::string& Path) {
  if (!Value.is_string())
    Fail(Component, Path, "expects raw bytes as hexadecimal text, not " + JsonKind(Value));
  if (!Prop.ReadData) Fail(Component, Path, "the property cannot be read");
  std::vector<uint8_t> bytes;
  try {
    bytes = HexToBytes(Value.get_ref<const std::string&>());
  } catch (const Exception& e) {
    Fail(Component, Path, e.Message());
  }
  if (bytes.size() > size_t(INT32_MAX)) Fail(Component, Path, "the data is too large");
  TPropertyDataStream stream(bytes);
  try {
    Prop.ReadData(&stream);
  } catch (const std::exception& e) {
    Fail(Component, Path,
         Format("the stored data (%u bytes) is not valid: %s", unsigned(bytes.size()),
                ExceptionText(e)));
  }
  if (stream.ShortRead())
    Fail(Component, Path,
         Format("the stored data (%u bytes) ends before the value is complete",
                unsigned(bytes.size())));
  const int32_t left = stream.Size() - stream.Position();
  if (left > 0)
    Fail(Component, Path,
         Format("%d of the %u stored bytes are not part of the value", left,
                unsigned(bytes.size())));
}

std::vector<TComponent*> TFormReader::Read(std::string_view Text) {
  Json doc;
  try {
    doc = Json::parse(Text.begin(), Text.end());
  } catch (const Json::exception& e) {
    std::string m = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (!m.empty() && m[0] == '[')
      if (auto p = m.find("] "); p != std::string::npos) m.erase(0, p + 2);
    // The parser's message quotes the token it stopped at, which may be megabytes long.
    Fail("", "", "not valid JSON: " + Printable(m));
  }
  std::vector<Entry> entries = Validate(doc);

  // Everything this read created goes again if any part of the form cannot be applied.
  std::vector<TComponent*> created;
  try {
    for (Entry& e : entries) {
      TComponent* c = nullptr;
      try {
        c = e.info->CreateComponent(fRoot);
      } catch (const std::exception& ex) {
        Fail(e.name, "", "creating a " + e.info->Name() + " failed: " + ExceptionText(ex));
      }
      if (c == nullptr) Fail(e.name, "", "creating a " + e.info->Name() + " failed");
      created.push_back(c);
      c->SetName(e.name);
      c->BeginLoading();
      e.component = c;
    }
    for (Entry& e : entries)
      if (e.properties) ApplyObject(e.name, e.component, e.info, *e.properties, "", 0);
    for (Entry& e : entries) {
      try {
        e.component->Loaded();
      } catch (const std::exception& ex) {
        Fail(e.name, "", "finishing the load failed: " + ExceptionText(ex));
      }
    }
  } catch (...) {
    while (!created.empty()) {
      delete created.back();
      created.pop_back();
    }
    throw;
  }
  return created;
}

// ---- writing ----

class TFormWriter {
 public:
  explicit TFormWriter(TComponent* Root) : fRoot(Root) {}
  std::string Write();

 private:
  [[noreturn]] void Fail(const std::string& Component, const std::string& Property,
                         const std::string& Detail) const {
    throw EFormError(fRoot->Name(), Component, Property, Detail);
  }
  Json WriteObject(const std::string& Component, TPersistent* Obj, const TClassInfo* Info,
                   const std::string& Prefix, int Depth);

  TComponent* fRoot;
};

Json TFormWriter::WriteObject(const std::string& Component, TPersistent* Obj,
                              const TClassInfo* Info, const std::string& Prefix, int Depth) {
  Json props = Json::object();
  for (const TPropInfo* p : Info->Properties()) {
    const std::string path = Prefix + p->Name;
    const TTypeInfo* t = p->PropType();
    TPropValue v;
    try {
      v = p->Get(Obj);
    } catch (const std::exception& e) {
      Fail(Component, path, "the value cannot be stored: " + ExceptionText(e));
    }
    switch (t->Kind()) {
      case tkInteger:
        props[p->Name] = std::get<int64_t>(v);
        break;
      case tkBoolean:
        props[p->Name] = std::get<bool>(v);
        break;
      case tkString:
        props[p->Name] = std::get<std::string>(v);
        break;
      case tkEnumeration: {
        std::string name = t->EnumName(std::get<int64_t>(v));
        if (name.empty())
          Fail(Component, path,
               Format("the value %lld has no name in %s", (long long)std::get<int64_t>(v),
                      t->Name()));
        props[p->Name] = name;
        break;
      }
      case tkMethod: {
        const TNotifyEvent& ev = std::get<TNotifyEvent>(v);
        if (!ev) break;  // unassigned events are not stored
        std::string name = TEventHandlers::HandlerName(ev);
        if (name.empty())
          Fail(Component, path, "the handler was not taken from the form's handler table");
        props[p->Name] = name;
        break;
      }
      case tkClass: {
        TPersistent* obj = std::get<TPersistent*>(v);
        if (obj == nullptr) break;  // no reference, no object: nothing to store
        if (t->ClassType()->IsComponent()) {
          auto* c = dynamic_cast<TComponent*>(obj);
          if (c == nullptr || c->Name().empty())
            Fail(Component, path, "the referenced component has no name");
          props[p->Name] = c->Name();
          break;
        }
        if (Depth >= kMaxNesting) Fail(Component, path, "sub-objects are nested too deeply");
        const TClassInfo* subInfo = TClassInfo::Of(obj);
        Json sub =
            WriteObject(Component, obj, subInfo ? subInfo : t->ClassType(), path + ".", Depth + 1);
        if (!sub.empty()) props[p->Name] = std::move(sub);
        break;
      }
    }
  }
  std::vector<TFiler::TBinaryProperty> binary;
  try {
    binary = TFiler::DefinedProperties(Obj);
  } catch (const std::exception& e) {
    Fail(Component, Prefix.empty() ? std::string() : Prefix.substr(0, Prefix.size() - 1),
         "cannot list the stored data: " + ExceptionText(e));
  }
  for (const auto& b : binary) {
    if (!b.HasData || !b.WriteData) continue;
    TMemoryStream stream;
    try {
      b.WriteData(&stream);
    } catch (const std::exception& e) {
      Fail(Component, Prefix + b.Name, "the value cannot be stored: " + ExceptionText(e));
    }
    props[b.Name] = BytesToHex(stream.Bytes());
  }
  return props;
}

std::string TFormWriter::Write() {
  Json doc = Json::object();
  doc["name"] = fRoot->Name();
  const TClassInfo* rootInfo = TClassInfo::Of(fRoot);
  doc["class"] = rootInfo ? rootInfo->Name() : fRoot->ClassName();
  Json list = Json::array();
  for (int32_t i = 0; i < fRoot->ComponentCount(); ++i) {
    TComponent* c = fRoot->Components(i);
    const TClassInfo* info = TClassInfo::Of(c);
    if (info == nullptr)
      Fail(c->Name(), "", "class " + c->ClassName() + " is not registered with the filer");
    if (!IsIdentifier(c->Name())) Fail(c->Name(), "", "the component needs a valid name");
    Json entry = Json::object();
    entry["name"] = c->Name();
    entry["class"] = info->Name();
    entry["properties"] = WriteObject(c->Name(), c, info, "", 0);
    list.push_back(std::move(entry));
  }
  doc["components"] = std::move(list);
  try {
    return doc.dump(2) + "\n";
  } catch (const Json::exception&) {
    Fail("", "", "a text value is not valid UTF-8 and cannot be stored");
  }
}

}  // namespace

std::vector<TComponent*> ReadForm(TComponent* Root, std::string_view Text,
                                  const TEventHandlers* Handlers, const std::string& Source) {
  Check(Root != nullptr);
  return TFormReader(Root, Handlers, Source).Read(Text);
}

std::vector<TComponent*> ReadFormFile(TComponent* Root, const std::string& FileName,
                                      const TEventHandlers* Handlers) {
  constexpr int32_t kMaxFormFile = 16 * 1024 * 1024;
  std::string text;
  {
    TFileStream f(FileName, fmOpenRead);
    int32_t size = f.Size();
    if (size < 0) throw EFormError(FileName, "", "", "cannot tell the file's size");
    if (size > kMaxFormFile) throw EFormError(FileName, "", "", "the file is too large for a form");
    text.resize(static_cast<size_t>(size));
    f.ReadBuffer(text.data(), size);
  }
  return TFormReader(Root, Handlers, FileName).Read(text);
}

std::string WriteForm(TComponent* Root) {
  Check(Root != nullptr);
  return TFormWriter(Root).Write();
}

void WriteFormFile(TComponent* Root, const std::string& FileName) {
  std::string text = WriteForm(Root);  // complete before the file is touched
  TFileStream f(FileName, fmCreate);
  f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace fonora
