// SPDX-License-Identifier: MIT
// Run-time type information for published properties: what the form filer and the property
// editors know about a class. A class registers its published properties once (name, type,
// getter, setter); the filer then reads and writes any instance without code per form.
//
//   const TClassInfo* ClassInfoOf(TMyThing*) {
//     static const TClassInfo* info = TClassDef<TMyThing>("TMyThing", ClassInfoOf((TBase*)0))
//         .Property("Rate", &TMyThing::Rate, &TMyThing::SetRate)
//         .Done();
//     return info;
//   }
//
// Property types are found from the getter's return type: bool, integers up to 32 bits (and
// int64_t), std::string, enumerations (which supply `const TTypeInfo* TypeInfoOf(E*)` with
// their names), pointers to registered classes (which supply `ClassInfoOf(T*)`) and
// TNotifyEvent. Class-typed properties of component classes are references to other
// components, stored by name; those of other persistent classes are owned sub-objects whose
// own properties are stored under the property.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include "platform/Export.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// An event property's value: a handler that receives the sender.
class TClassInfo;

enum TTypeKind { tkInteger, tkBoolean, tkString, tkEnumeration, tkClass, tkMethod };

class FONORA_API TTypeInfo {
 public:
  static TTypeInfo Integer(std::string Name, int64_t Min, int64_t Max);
  static TTypeInfo Boolean();
  static TTypeInfo String();
  static TTypeInfo Enumeration(std::string Name, std::vector<std::string> Names);
  static TTypeInfo Method(std::string Name);

  TTypeKind Kind() const { return fKind; }
  const std::string& Name() const { return fName; }
  // tkInteger: the range of the property's C++ type.
  int64_t MinValue() const { return fMin; }
  int64_t MaxValue() const { return fMax; }
  // tkEnumeration: the names by ordinal.
  const std::vector<std::string>& EnumNames() const { return fNames; }
  // The ordinal of Name, -1 when it is not one of the names.
  int64_t EnumValue(const std::string& Name) const;
  // The name of an ordinal, empty when it is out of the list.
  std::string EnumName(int64_t Ordinal) const;
  // tkClass: the class.
  const TClassInfo* ClassType() const { return fClass; }

 private:
  friend class TClassInfo;
  TTypeInfo(TTypeKind Kind, std::string Name) : fKind(Kind), fName(std::move(Name)) {}
  TTypeKind fKind;
  std::string fName;
  int64_t fMin = 0, fMax = 0;
  std::vector<std::string> fNames;
  const TClassInfo* fClass = nullptr;
};

// A property value as the filer moves it: ordinals (integers and enumerations) as int64_t,
// Booleans, strings, objects (sub-objects and component references) and event handlers.
using TPropValue =
    std::variant<std::monostate, int64_t, bool, std::string, TPersistent*, TNotifyEvent>;

struct FONORA_API TPropInfo {
  std::string Name;
  std::function<TPropValue(TPersistent* Instance)> Get;
  // Empty for a property that cannot be written (an owned sub-object edited in place).
  std::function<void(TPersistent* Instance, const TPropValue& Value)> Set;
  // Finds the type on first use, so that a class may publish a reference to its own class
  // (or to a class that refers back) while its class info is still being built.
  const TTypeInfo* (*ResolveType)() = nullptr;

  const TTypeInfo* PropType() const {
    const TTypeInfo* t = fType.load(std::memory_order_acquire);
    if (t == nullptr) {
      t = ResolveType();
      fType.store(t, std::memory_order_release);
    }
    return t;
  }

 private:
  mutable std::atomic<const TTypeInfo*> fType{nullptr};
};

class FONORA_API TClassInfo {
 public:
  using TComponentFactory = std::function<TComponent*(TComponent* Owner)>;

  TClassInfo(std::string Name, const TClassInfo* Parent, std::type_index Type, bool IsComponent,
             TComponentFactory Factory);
  TClassInfo(const TClassInfo&) = delete;
  TClassInfo& operator=(const TClassInfo&) = delete;

  const std::string& Name() const { return fName; }
  const TClassInfo* Parent() const { return fParent; }
  bool IsComponent() const { return fIsComponent; }
  bool InheritsFrom(const TClassInfo* Other) const;
  // The type info of properties of this class.
  const TTypeInfo* TypeInfo() const { return &fTypeInfo; }
  // Published properties, the parents' first, each in declaration order.
  std::vector<const TPropInfo*> Properties() const;
  const TPropInfo* FindProperty(const std::string& Name) const;
  // A new component of this class owned by Owner; nullptr for classes that cannot be made.
  TComponent* CreateComponent(TComponent* Owner) const;
  bool CanCreate() const { return static_cast<bool>(fFactory); }

  void AddProperty(std::unique_ptr<TPropInfo> Prop);

  // The class info of Instance's run-time type, nullptr when it has none. A class is known
  // from the first call of its ClassInfoOf on (RegisterClass makes sure of it).
  static const TClassInfo* Of(const TPersistent* Instance);
  // Keeps Info for the life of the program and makes it known by its C++ type.
  static const TClassInfo* Adopt(std::unique_ptr<TClassInfo> Info);

 private:
  std::string fName;
  const TClassInfo* fParent;
  std::type_index fType;
  bool fIsComponent;
  TComponentFactory fFactory;
  std::vector<std::unique_ptr<TPropInfo>> fProps;
  TTypeInfo fTypeInfo;
};

// The classes a form file may create, by name. Component classes are registered explicitly
// (the library is static, so self-registering initialisers would be dropped by the linker).
FONORA_API void RegisterClass(const TClassInfo* Info);
FONORA_API const TClassInfo* FindClass(const std::string& Name);

// ---- type info of C++ types ----

template <class T>
inline constexpr bool kAlwaysFalse = false;

template <class T>
const TTypeInfo* TypeInfoFor() {
  if constexpr (std::is_same_v<T, bool>) {
    static const TTypeInfo info = TTypeInfo::Boolean();
    return &info;
  } else if constexpr (std::is_integral_v<T>) {
    static_assert(sizeof(T) <= 4 || std::is_same_v<T, int64_t>, "unsupported integer width");
    static const TTypeInfo info = TTypeInfo::Integer(
        std::string(std::is_signed_v<T> ? "Int" : "UInt") + std::to_string(sizeof(T) * 8),
        std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    return &info;
  } else if constexpr (std::is_same_v<T, std::string>) {
    static const TTypeInfo info = TTypeInfo::String();
    return &info;
  } else if constexpr (std::is_same_v<T, TNotifyEvent>) {
    static const TTypeInfo info = TTypeInfo::Method("TNotifyEvent");
    return &info;
  } else if constexpr (std::is_enum_v<T>) {
    return TypeInfoOf(static_cast<T*>(nullptr));
  } else if constexpr (std::is_pointer_v<T> &&
                       std::is_base_of_v<TPersistent, std::remove_pointer_t<T>>) {
    return ClassInfoOf(static_cast<T>(nullptr))->TypeInfo();
  } else {
    static_assert(kAlwaysFalse<T>, "type cannot be a published property");
  }
}

namespace detail {
template <class T>
TPropValue ToPropValue(const T& V) {
  if constexpr ((std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>) {
    return static_cast<int64_t>(V);
  } else if constexpr (std::is_pointer_v<T>) {
    return static_cast<TPersistent*>(V);
  } else {
    return V;  // bool, std::string, TNotifyEvent
  }
}

// Raises when Value does not hold a T (the filer checks first; this guards direct callers).
template <class T>
T FromPropValue(const TPropValue& Value) {
  if constexpr (std::is_same_v<T, bool>) {
    Check(std::holds_alternative<bool>(Value));
    return std::get<bool>(Value);
  } else if constexpr (std::is_integral_v<T>) {
    Check(std::holds_alternative<int64_t>(Value));
    int64_t v = std::get<int64_t>(Value);
    Check(v >= int64_t(std::numeric_limits<T>::min()) &&
          (v < 0 || uint64_t(v) <= uint64_t(std::numeric_limits<T>::max())));
    return static_cast<T>(v);
  } else if constexpr (std::is_enum_v<T>) {
    Check(std::holds_alternative<int64_t>(Value));
    return static_cast<T>(std::get<int64_t>(Value));
  } else if constexpr (std::is_pointer_v<T>) {
    Check(std::holds_alternative<TPersistent*>(Value));
    TPersistent* p = std::get<TPersistent*>(Value);
    if (p == nullptr) return nullptr;
    auto* t = dynamic_cast<T>(p);
    Check(t != nullptr);
    return t;
  } else {
    Check(std::holds_alternative<T>(Value));
    return std::get<T>(Value);
  }
}
}  // namespace detail

// Builds the class info of C: its name, its parent's info, its published properties.
template <class C>
class TClassDef {
 public:
  TClassDef(std::string Name, const TClassInfo* Parent) {
    TClassInfo::TComponentFactory factory;
    if constexpr (std::is_base_of_v<TComponent, C> && std::is_constructible_v<C, TComponent*> &&
                  !std::is_abstract_v<C>) {
      factory = [](TComponent* Owner) -> TComponent* { return new C(Owner); };
    }
    fInfo = std::make_unique<TClassInfo>(std::move(Name), Parent, std::type_index(typeid(C)),
                                         std::is_base_of_v<TComponent, C>, std::move(factory));
  }

  // Getter: a member function of C (or a callable taking C*) that returns the value; Setter:
  // one that takes it, or nullptr for a sub-object that is only edited in place.
  template <class G, class S>
  TClassDef& Property(std::string Name, G Getter, S Setter) {
    using T = std::decay_t<std::invoke_result_t<G, C*>>;
    auto p = std::make_unique<TPropInfo>();
    p->Name = std::move(Name);
    p->ResolveType = &TypeInfoFor<T>;
    p->Get = [Getter](TPersistent* Instance) -> TPropValue {
      return detail::ToPropValue<T>(std::invoke(Getter, Cast(Instance)));
    };
    if constexpr (!std::is_null_pointer_v<S>) {
      p->Set = [Setter](TPersistent* Instance, const TPropValue& Value) {
        std::invoke(Setter, Cast(Instance), detail::FromPropValue<T>(Value));
      };
    }
    fInfo->AddProperty(std::move(p));
    return *this;
  }

  const TClassInfo* Done() { return TClassInfo::Adopt(std::move(fInfo)); }

 private:
  static C* Cast(TPersistent* Instance) {
    auto* c = dynamic_cast<C*>(Instance);
    Check(c != nullptr);
    return c;
  }
  std::unique_ptr<TClassInfo> fInfo;
};

// ---- event handlers ----

// The text of a property value as a form shows it: integers in decimal, True/False, strings
// as they are, enumeration names, the referenced component's name or "(TClass)" for a
// sub-object, the handler's name; empty for nil and unassigned.
FONORA_API std::string PropValueText(const TPropInfo* Prop, const TPropValue& Value);

}  // namespace fonora
