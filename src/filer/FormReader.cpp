// SPDX-License-Identifier: MIT
// Reading form files: validating the JSON, creating the listed components and applying their
// stored values, all or nothing.
#include <memory>
#include <set>

#include "filer/Filer.h"
#include "filer/FilerText.h"
#include "filer/TypInfo.h"

namespace fonora {

using namespace filer;

namespace {

// ---- reading ----

class TFormReader {
 public:
  TFormReader(TComponent* Root, const TEventHandlers* Handlers, std::string Source)
      : fRoot(Root), fHandlers(Handlers), fSource(std::move(Source)) {}

  std::vector<TComponent*> Read(std::string_view Text);

 private:
  // One component of the file between validation and loading. The properties pointer leads into
  // the parsed document, which must therefore outlive the entries; it is null when the file gives
  // no properties. The component is null until Read has created it.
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

  std::vector<Entry> Validate(const Json& Doc) const;
  void ApplyObject(const std::string& Component, TPersistent* Obj, const TClassInfo* Info,
                   const Json& Props, const std::string& Prefix, int Depth);
  void ApplyProperty(const std::string& Component, TPersistent* Obj, const TPropInfo* Prop,
                     const Json& Value, const std::string& Path, int Depth);
  void ApplyBinary(const std::string& Component, const TFiler::TBinaryProperty& Prop,
                   const Json& Value, const std::string& Path);

  TComponent* fRoot;
  // May be null. An event property can then only be given as null, since no name can be resolved.
  const TEventHandlers* fHandlers;
  std::string fSource;
};

// Checks the whole list before anything is created, so a wrong name, class or member costs no
// clean-up. Property names and values are not checked here: that needs the live objects and
// happens in ApplyObject.
std::vector<TFormReader::Entry> TFormReader::Validate(const Json& Doc) const {
  if (!Doc.is_object()) Fail("", "", "a form file holds one JSON object, not " + JsonKind(Doc));
  for (const auto& [key, value] : Doc.items()) {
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
  if (!Doc.contains("components")) return entries;
  std::set<std::string> names;
  size_t index = 0;
  for (const Json& c : Doc["components"]) {
    // Stands in for the name until a valid one is known. ErrorText recognises the "components["
    // start and prints it without quotes, for example components[2] for the third entry.
    const std::string where = "components[" + std::to_string(index++) + "]";
    if (!c.is_object()) Fail(where, "", "a component is a JSON object, not " + JsonKind(c));
    auto nameIt = c.find("name");
    if (nameIt == c.end() || !nameIt->is_string()) Fail(where, "", "\"name\" must be a string");
    const std::string name = nameIt->get<std::string>();
    if (!IsIdentifier(name)) Fail(where, "", Quote(name) + " is not a valid component name");
    for (const auto& [key, value] : c.items())
      if (key != "name" && key != "class" && key != "properties")
        Fail(name, "", "unknown member " + Quote(key) + " (expected name, class, properties)");
    // The set catches duplicates inside the file, the next test a clash with what the root already
    // holds. Both are needed, as none of the listed components exists yet.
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
      // Points into the document rather than copying it, which holds as long as Read leaves the
      // document unchanged.
      props = &*p;
    }
    entries.push_back({name, info, props});
  }
  return entries;
}

// Applies the members of one JSON object in file order, to a component or to a sub-object reached
// from it. A published property takes precedence over a raw-byte one of the same name. Prefix is
// empty for a component and ends in a dot for a sub-object, so "InputFormat." and "Channels" give
// the path for messages.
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
    // The raw-byte declarations are asked for at the first key that is no published property, and
    // once per object. An object with published values only never has its DefineProperties called
    // from here.
    if (!binaryKnown) {
      try {
        binary = TFiler::DefinedProperties(Obj);
      } catch (const std::exception& e) {
        Fail(Component, path, "cannot list the stored data: " + ExceptionText(e));
      }
      binaryKnown = true;
    }
    auto it = std::find_if(binary.begin(), binary.end(),
                           [&](const TFiler::TBinaryProperty& B) { return B.Name == key; });
    if (it == binary.end()) Fail(Component, path, "unknown property of class " + Info->Name());
    ApplyBinary(Component, *it, value, path);
  }
}

// Turns the JSON value into a TPropValue of the property's kind and hands it to the setter at the
// end. A sub-object is the exception: it is changed in place through ApplyObject and the method
// returns early.
void TFormReader::ApplyProperty(const std::string& Component, TPersistent* Obj,
                                const TPropInfo* Prop, const Json& Value, const std::string& Path,
                                int Depth) {
  const TTypeInfo* t = Prop->PropType();
  // A class type that is no component means a sub-object. It is reached through the getter, so
  // such a property needs no setter.
  const bool nested = t->Kind() == tkClass && !t->ClassType()->IsComponent();
  if (!nested && !Prop->Set) Fail(Component, Path, "the property cannot be written");
  // Doesn't return, since Fail throws. The cases below rely on this when they read the value
  // straight after calling it.
  auto expect = [&](const std::string& What) {
    Fail(Component, Path, "expects " + What + ", not " + JsonKind(Value));
  };

  TPropValue v;
  switch (t->Kind()) {
    case tkInteger: {
      int64_t n = 0;
      // Must come before the signed test, because the library's is_number_integer is true for
      // unsigned numbers too and the large ones would be misread.
      if (Value.is_number_unsigned()) {
        uint64_t u = Value.get<uint64_t>();
        // The first half guards the cast in the second: 18446744073709551615 would become -1 as
        // int64_t and could pass as being within the range.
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
      // Covers negative numbers and the lower bound for both branches: with a range of 1..10, a 0
      // arrives as unsigned, passes the test above and is refused here.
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
      // The ordinal is the name's place in the list, so -1 can only mean that the name is unknown.
      int64_t ord = t->EnumValue(name);
      if (ord < 0)
        Fail(Component, Path, Quote(name) + " is not one of " + JoinNames(t->EnumNames()));
      v = ord;
      break;
    }
    case tkMethod: {
      // null clears the event. A name that can't be resolved is an error instead, so a missing
      // handler doesn't go unnoticed.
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
        // Finds components listed later in the file as well, because Read creates and names all of
        // them before the first value is applied. Components the root held before the read can be
        // named too.
        TComponent* target = fRoot->FindComponent(name);
        if (target == nullptr)
          Fail(Component, Path, "the form has no component named " + Quote(name));
        const TClassInfo* targetInfo = TClassInfo::Of(target);
        // The setter gets only a TPersistent pointer, so the class is checked here. The target's
        // own class must be described to the filer and be the property's class or a descendant of
        // it.
        if (targetInfo == nullptr || !targetInfo->InheritsFrom(cls))
          Fail(Component, Path, "component " + Quote(name) + " is not a " + cls->Name());
        v = static_cast<TPersistent*>(target);
        break;
      }
      if (!Value.is_object()) expect("an object with the properties of " + cls->Name());
      // A component's own properties have depth 0 and each sub-object adds one. With a limit of
      // 16, sixteen levels are accepted and the seventeenth fails, which bounds the recursion.
      if (Depth >= kMaxNesting) Fail(Component, Path, "sub-objects are nested too deeply");
      TPersistent* sub = nullptr;
      try {
        TPropValue got = Prop->Get(Obj);
        if (std::holds_alternative<TPersistent*>(got)) sub = std::get<TPersistent*>(got);
      } catch (const std::exception& e) {
        Fail(Component, Path, "cannot reach the object: " + ExceptionText(e));
      }
      if (sub == nullptr) Fail(Component, Path, "the component holds no object here");
      // The object's actual class comes first, so that properties declared by a descendant are
      // found. The property's declared class serves when the actual one has no description.
      const TClassInfo* subInfo = TClassInfo::Of(sub);
      if (subInfo == nullptr) subInfo = cls;
      ApplyObject(Component, sub, subInfo, Value, Path + ".", Depth + 1);
      return;
    }
  }
  try {
    // Setters may reject a value by raising an exception. It is turned into an EFormError here,
    // which adds the component and the property path.
    Prop->Set(Obj, v);
  } catch (const std::exception& e) {
    Fail(Component, Path, "the value was refused: " + ExceptionText(e));
  }
}

// Decodes the text and lets the declared reader consume it from a memory stream. The reader must
// take exactly the bytes stored: asking for more or leaving some over both fail the form.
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
  // Stream sizes and positions are int32_t, so a longer array could not be represented.
  if (bytes.size() > size_t(INT32_MAX)) Fail(Component, Path, "the data is too large");
  TPropertyDataStream stream(bytes);
  try {
    Prop.ReadData(&stream);
  } catch (const std::exception& e) {
    Fail(Component, Path,
         Format("the stored data (%u bytes) is not valid: %s", unsigned(bytes.size()),
                ExceptionText(e)));
  }
  // Tested after the reader has returned normally, for readers that accept a short read without
  // raising anything themselves.
  if (stream.ShortRead())
    Fail(Component, Path,
         Format("the stored data (%u bytes) ends before the value is complete",
                unsigned(bytes.size())));
  // If 18 bytes are stored and the reader stops after 16, left is 2 and the form is refused.
  const int32_t left = stream.Size() - stream.Position();
  if (left > 0)
    Fail(Component, Path,
         Format("%d of the %u stored bytes are not part of the value", left,
                unsigned(bytes.size())));
}

// Runs in phases: parse, validate, create all, apply all values, call Loaded on all. The phases
// must not be merged into one loop per component, because values may refer to components further
// down the list.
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
      // Recorded before it is named, so that a component whose SetName or BeginLoading raises is
      // destroyed with the others.
      created.push_back(c);
      c->SetName(e.name);
      c->BeginLoading();
      e.component = c;
    }
    // All components exist, carry their names and are marked as loading by now, which is what
    // references between them rely on.
    for (Entry& e : entries)
      if (e.properties) ApplyObject(e.name, e.component, e.info, *e.properties, "", 0);
    // Loaded waits until every component has its values, so it can look at other components of the
    // form and find their stored values in place.
    for (Entry& e : entries) {
      try {
        e.component->Loaded();
      } catch (const std::exception& ex) {
        Fail(e.name, "", "finishing the load failed: " + ExceptionText(ex));
      }
    }
  } catch (...) {
    // Destroys in reverse order of creation, so the newest component goes first. The root and
    // whatever it held before the read are left alone.
    while (!created.empty()) {
      delete created.back();
      created.pop_back();
    }
    // Passes on the original exception, with its type and its component and property names intact.
    throw;
  }
  return created;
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
  // Declared outside the block so that the text outlives the stream: the file is closed before any
  // component is created.
  std::string text;
  {
    TFileStream f(FileName, fmOpenRead);
    int32_t size = f.Size();
    if (size < 0) throw EFormError(FileName, "", "", "cannot tell the file's size");
    // Refused before memory is set aside. The limit is 16 * 1024 * 1024 = 16777216 bytes, and a
    // file of exactly that size is still accepted.
    if (size > kMaxFormFile) throw EFormError(FileName, "", "", "the file is too large for a form");
    text.resize(static_cast<size_t>(size));
    f.ReadBuffer(text.data(), size);
  }
  return TFormReader(Root, Handlers, FileName).Read(text);
}

}  // namespace fonora
