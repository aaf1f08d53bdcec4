// SPDX-License-Identifier: MIT
// Writing form files: every published value of every component, in declaration order.
#include "filer/Filer.h"
#include "filer/FilerText.h"
#include "filer/TypInfo.h"

namespace fonora {

using namespace filer;

namespace {

// ---- writing ----

class TFormWriter {
 public:
  explicit TFormWriter(TComponent* Root) : fRoot(Root) {}
  std::string Write();

 private:
  [[noreturn]] void Fail(const std::string& Component, const std::string& Property,
                         const std::string& Detail) const {
    // The root's name serves as the source of the message; ErrorText puts "form" in its place when
    // the root has no name.
    throw EFormError(fRoot->Name(), Component, Property, Detail);
  }
  Json WriteObject(const std::string& Component, TPersistent* Obj, const TClassInfo* Info,
                   const std::string& Prefix, int Depth);

  TComponent* fRoot;
};

// Builds the JSON object for a component or a sub-object: published values first, then raw-byte
// data. It calls itself for sub-objects with a longer prefix and a greater depth, mirroring
// ApplyObject in the reader.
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
        // The getter must return the alternative that fits the property's kind; std::get raises
        // std::bad_variant_access for any other.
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
        // An ordinal outside the list of names can't be stored, since the reader accepts
        // enumerations by name only.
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
        // Only events made by TEventHandlers::Find carry a name. One assigned directly in code
        // yields an empty name and stops the write, as a file could not refer to it.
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
        // The same limit as in the reader, so nesting that can be written can also be read. It
        // also ends the recursion if an object leads back to itself.
        if (Depth >= kMaxNesting) Fail(Component, path, "sub-objects are nested too deeply");
        const TClassInfo* subInfo = TClassInfo::Of(obj);
        Json sub =
            WriteObject(Component, obj, subInfo ? subInfo : t->ClassType(), path + ".", Depth + 1);
        // A sub-object with nothing to store is left out altogether.
        if (!sub.empty()) props[p->Name] = std::move(sub);
        break;
      }
    }
  }
  std::vector<TFiler::TBinaryProperty> binary;
  try {
    binary = TFiler::DefinedProperties(Obj);
  } catch (const std::exception& e) {
    // The fault concerns the object, not one of its members, so the dot at the end is dropped:
    // "InputFormat." becomes "InputFormat". For a component the path stays empty.
    Fail(Component, Prefix.empty() ? std::string() : Prefix.substr(0, Prefix.size() - 1),
         "cannot list the stored data: " + ExceptionText(e));
  }
  for (const auto& b : binary) {
    // HasData was worked out when the object declared the property. If it is true, the member is
    // stored even when the writer produces no bytes, as an empty string.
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

// The root contributes just its name and class; values are stored for the components it owns
// directly, in the root's order. A single component that can't be stored fails the whole form.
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
    // The library checks the encoding of strings only when it makes the text, and raises an
    // exception for invalid UTF-8. Which value was at fault is no longer known then, so the error
    // names neither component nor property.
    return doc.dump(2) + "\n";
  } catch (const Json::exception&) {
    Fail("", "", "a text value is not valid UTF-8 and cannot be stored");
  }
}

}  // namespace

std::string WriteForm(TComponent* Root) {
  Check(Root != nullptr);
  return TFormWriter(Root).Write();
}

void WriteFormFile(TComponent* Root, const std::string& FileName) {
  std::string text = WriteForm(Root);  // complete before the file is touched
  // The file is created only once the text is finished, so a form that can't be written leaves an
  // existing file as it was.
  TFileStream f(FileName, fmCreate);
  f.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
}

}  // namespace fonora
