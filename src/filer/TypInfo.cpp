// SPDX-License-Identifier: MIT
// Run-time type information (see TypInfo.h): type descriptions with their ranges and names,
// class descriptions with their published properties, the class registry and value texts.
#include "filer/TypInfo.h"

#include "filer/Filer.h"

#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/rtl/SysUtils.h"

namespace fonora {

// ---- TTypeInfo ----

TTypeInfo TTypeInfo::Integer(std::string Name, int64_t Min, int64_t Max) {
  TTypeInfo t(tkInteger, std::move(Name));
  t.fMin = Min;
  t.fMax = Max;
  return t;
}

TTypeInfo TTypeInfo::Boolean() { return TTypeInfo(tkBoolean, "Boolean"); }

TTypeInfo TTypeInfo::String() { return TTypeInfo(tkString, "string"); }

TTypeInfo TTypeInfo::Enumeration(std::string Name, std::vector<std::string> Names) {
  TTypeInfo t(tkEnumeration, std::move(Name));
  t.fNames = std::move(Names);
  t.fMin = 0;
  // Ordinals count from zero: three names give the range 0..2, and an empty list gives 0..-1,
  // which holds no value.
  t.fMax = static_cast<int64_t>(t.fNames.size()) - 1;
  return t;
}

TTypeInfo TTypeInfo::Method(std::string Name) { return TTypeInfo(tkMethod, std::move(Name)); }

// Matches the exact spelling, upper and lower case included. The result is the ordinal, or -1 for
// an unknown name, which callers must test before using it.
int64_t TTypeInfo::EnumValue(const std::string& Name) const {
  for (size_t i = 0; i < fNames.size(); ++i)
    if (fNames[i] == Name) return static_cast<int64_t>(i);
  return -1;
}

std::string TTypeInfo::EnumName(int64_t Ordinal) const {
  if (Ordinal < 0 || Ordinal >= static_cast<int64_t>(fNames.size())) return {};
  return fNames[static_cast<size_t>(Ordinal)];
}

// ---- TClassInfo ----

namespace {
// Holds the class descriptions, with one lock for all three containers. The owned list keeps them
// alive, while the maps hold plain pointers. Adopt fills byType and RegisterClass fills byName, so
// a class can be known by its type without being found by name.
struct Registry {
  std::mutex lock;
  std::vector<std::unique_ptr<TClassInfo>> owned;
  std::unordered_map<std::type_index, const TClassInfo*> byType;
  std::map<std::string, const TClassInfo*> byName;
};
Registry& TheRegistry() {
  // Created on first use, so classes can be registered while other static objects are still being
  // set up, whatever the order.
  static Registry r;
  return r;
}
}  // namespace

TClassInfo::TClassInfo(std::string Name, const TClassInfo* Parent, std::type_index Type,
                       bool IsComponent, TComponentFactory Factory)
    : fName(std::move(Name)),
      fParent(Parent),
      fType(Type),
      fIsComponent(IsComponent),
      fFactory(std::move(Factory)),
      fTypeInfo(tkClass, fName) {
  // The type description points back to this object, so the object must stay at its address. Adopt
  // keeps it behind a unique_ptr, where growth of the list doesn't move it.
  fTypeInfo.fClass = this;
}

// A class counts as inheriting from itself, so a reference to exactly the declared class is
// accepted.
bool TClassInfo::InheritsFrom(const TClassInfo* Other) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->fParent)
    if (c == Other) return true;
  return false;
}

// Lists the ancestors' properties first, which sets the order in written forms. If the parent has
// A and B, and this class redeclares A and adds C, the result is its own A, then B, then C.
std::vector<const TPropInfo*> TClassInfo::Properties() const {
  std::vector<const TPropInfo*> result;
  if (fParent) result = fParent->Properties();
  for (const auto& p : fProps) {
    // A redeclared property replaces the parent's in place.
    bool replaced = false;
    for (auto& r : result)
      if (r->Name == p->Name) {
        r = p.get();
        replaced = true;
      }
    if (!replaced) result.push_back(p.get());
  }
  return result;
}

// Searches from this class upwards, so a redeclared property hides the parent's, in agreement with
// Properties.
const TPropInfo* TClassInfo::FindProperty(const std::string& Name) const {
  for (const TClassInfo* c = this; c != nullptr; c = c->fParent)
    for (const auto& p : c->fProps)
      if (p->Name == Name) return p.get();
  return nullptr;
}

TComponent* TClassInfo::CreateComponent(TComponent* Owner) const {
  return fFactory ? fFactory(Owner) : nullptr;
}

void TClassInfo::AddProperty(std::unique_ptr<TPropInfo> Prop) {
  Check(Prop != nullptr && Prop->ResolveType != nullptr);
  fProps.push_back(std::move(Prop));
}

// Looks up the exact run-time type of the object. A descendant that was never adopted gives null
// even if its parent is known, so callers need a fallback or an error.
const TClassInfo* TClassInfo::Of(const TPersistent* Instance) {
  if (Instance == nullptr) return nullptr;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byType.find(std::type_index(typeid(*Instance)));
  return it == r.byType.end() ? nullptr : it->second;
}

const TClassInfo* TClassInfo::Adopt(std::unique_ptr<TClassInfo> Info) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // Taken before Info is moved into the list, as Info is empty afterwards. If the same type is
  // adopted again, the newer description is found from then on, but the older one stays owned and
  // pointers to it remain valid.
  const TClassInfo* p = Info.get();
  r.byType[p->fType] = p;
  r.owned.push_back(std::move(Info));
  return p;
}

void RegisterClass(const TClassInfo* Info) {
  Check(Info != nullptr);
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  // Stores the pointer without taking ownership, so the description must outlive the registry's
  // use of it. A second class of the same name replaces the first.
  r.byName[Info->Name()] = Info;
}

const TClassInfo* FindClass(const std::string& Name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.byName.find(Name);
  return it == r.byName.end() ? nullptr : it->second;
}

// ---- TEventHandlers ----

namespace {
// What an event made from the table holds: the handler and its name.
struct NamedHandler {
  std::string name;
  TNotifyEvent handler;
  void operator()(TObject* Sender) const {
    // The check is needed for names accepted through AcceptAnyName, which carry no handler:
    // calling an empty std::function would raise std::bad_function_call.
    if (handler) handler(Sender);
  }
};
}  // namespace

// Adding a known name replaces its handler. Events that Find made earlier hold their own copy and
// go on calling the old one.
void TEventHandlers::Add(const std::string& Name, TNotifyEvent Handler) {
  for (auto& h : fHandlers)
    if (h.first == Name) {
      h.second = std::move(Handler);
      return;
    }
  fHandlers.emplace_back(Name, std::move(Handler));
}

TNotifyEvent TEventHandlers::Find(const std::string& Name) const {
  // The event is non-empty even if the handler stored under the name is empty, so the reader takes
  // the name as found.
  for (const auto& h : fHandlers)
    if (h.first == Name) return NamedHandler{Name, h.second};
  if (fAcceptAny && !Name.empty()) return NamedHandler{Name, nullptr};
  return {};
}

std::string TEventHandlers::HandlerName(const TNotifyEvent& Event) {
  // target gives null unless the event holds exactly a NamedHandler, which is how events from the
  // table are told apart from all others.
  const NamedHandler* h = Event.target<NamedHandler>();
  return h ? h->name : std::string();
}

// ---- value text ----

std::string PropValueText(const TPropInfo* Prop, const TPropValue& Value) {
  // The text is chosen by the property's kind. A value holding a different alternative gives empty
  // text rather than an exception, unlike in the form writer.
  const TTypeInfo* t = Prop->PropType();
  switch (t->Kind()) {
    case tkInteger:
      return std::holds_alternative<int64_t>(Value) ? std::to_string(std::get<int64_t>(Value))
                                                    : std::string();
    case tkBoolean:
      return std::holds_alternative<bool>(Value) ? (std::get<bool>(Value) ? "True" : "False")
                                                 : std::string();
    case tkString:
      return std::holds_alternative<std::string>(Value) ? std::get<std::string>(Value)
                                                        : std::string();
    case tkEnumeration: {
      if (!std::holds_alternative<int64_t>(Value)) return {};
      int64_t v = std::get<int64_t>(Value);
      std::string name = t->EnumName(v);
      // An ordinal without a name is shown as a number in brackets, such as (7).
      return name.empty() ? Format("(%lld)", static_cast<long long>(v)) : name;
    }
    case tkClass: {
      if (!std::holds_alternative<TPersistent*>(Value)) return {};
      TPersistent* p = std::get<TPersistent*>(Value);
      if (p == nullptr) return {};
      if (t->ClassType()->IsComponent()) {
        auto* c = dynamic_cast<TComponent*>(p);
        return c ? c->Name() : std::string();
      }
      const TClassInfo* actual = TClassInfo::Of(p);
      // Sub-objects are shown by their class in brackets, the actual class if it is known and
      // otherwise the declared one.
      return "(" + (actual ? actual->Name() : t->ClassType()->Name()) + ")";
    }
    case tkMethod:
      return std::holds_alternative<TNotifyEvent>(Value)
                 ? TEventHandlers::HandlerName(std::get<TNotifyEvent>(Value))
                 : std::string();
  }
  return {};
}

}  // namespace fonora
