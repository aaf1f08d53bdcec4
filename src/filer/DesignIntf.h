// SPDX-License-Identifier: MIT
// Property editors: how a designer (the demo, the command-line tool) shows and edits a
// published property, and the table that says which editor serves which property.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "filer/TypInfo.h"
#include "platform/Export.h"

namespace fonora {

// What an editor tells the designer about the property.
using TPropertyAttributes = uint32_t;
enum : TPropertyAttributes {
  paValueList = 1u << 0,      // offers a list of values
  paSubProperties = 1u << 1,  // has properties of its own to show under it
  paDialog = 1u << 2,         // edited through a dialog (Edit)
  paMultiSelect = 1u << 3,    // several selected components can be edited together
  paAutoUpdate = 1u << 4,     // SetValue on every change of the text
  paSortList = 1u << 5,       // the value list is sorted
  paReadOnly = 1u << 6,       // the value text cannot be typed in
  paRevertable = 1u << 7,     // can be reverted to the inherited value
};

// The designer an editor works for: told when an edit changed the form.
class TFormDesigner {
 public:
  virtual ~TFormDesigner() = default;
  virtual void Modified() = 0;
  // The window that dialogs opened by editors belong to (0: none).
  virtual uintptr_t ApplicationHandle() const { return 0; }
};

// Base of every property editor. An editor is made for one property of one or more
// selected components (or sub-objects) and works on the first of them unless it edits all.
class TPropertyEditor : public TObject {
 public:
  void Initialize(TFormDesigner* Designer, std::vector<TPersistent*> Components,
                  const TPropInfo* Prop);

  // Opens the editor's dialog; the base does nothing.
  virtual void Edit() {}
  virtual TPropertyAttributes GetAttributes() { return paRevertable; }
  // The value as text; the base gives PropValueText of the first component's value.
  virtual std::string GetValue();
  // Sets the value from text; the base does nothing.
  virtual void SetValue(const std::string& Value) {}

  int32_t PropCount() const { return static_cast<int32_t>(fComponents.size()); }
  TPersistent* GetComponent(int32_t Index) const;
  const TPropInfo* GetPropInfo() const { return fProp; }
  std::string GetName() const { return fProp ? fProp->Name : std::string(); }
  // The object a class-typed property of the first component holds (nullptr when none).
  TPersistent* GetObjectValue() const;
  TFormDesigner* Designer() const { return fDesigner; }
  // Tells the designer that the form changed.
  void Modified();

 private:
  TFormDesigner* fDesigner = nullptr;
  std::vector<TPersistent*> fComponents;
  const TPropInfo* fProp = nullptr;
};

using TPropertyEditorClass = std::function<std::unique_ptr<TPropertyEditor>()>;

template <class E>
TPropertyEditorClass EditorClassOf() {
  return [] { return std::unique_ptr<TPropertyEditor>(std::make_unique<E>()); };
}

// Declares EditorClass as the editor of properties of type PropertyType (for a class type:
// of that class or a descendant), in components of ComponentClass or a descendant (nullptr:
// any class), named PropertyName (empty: any name). A later declaration for the same type,
// class and name replaces the earlier one.
void RegisterPropertyEditor(const TTypeInfo* PropertyType, const TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass);

// The editor class for Prop of an object of class ComponentClass; empty when none was
// declared. Among matching declarations, one naming the property beats one naming the
// component class, which beats one for an exact type over one for an ancestor class;
// among equals the latest wins.
TPropertyEditorClass FindPropertyEditor(const TClassInfo* ComponentClass, const TPropInfo* Prop);

// A new editor for Prop of Components (all of ComponentClass), or nullptr when none applies.
std::unique_ptr<TPropertyEditor> GetPropertyEditor(TFormDesigner* Designer,
                                                   const TClassInfo* ComponentClass,
                                                   std::vector<TPersistent*> Components,
                                                   const TPropInfo* Prop);

// One line of a property listing: the property's path ("InputFormat.Channels"), its value
// as text, and whether the text came from the property's editor.
struct TPropertyText {
  std::string Path;
  std::string Value;
  bool FromEditor = false;
};

// Every stored property of Instance as a designer shows it: published properties in
// declaration order (a registered editor's GetValue where one applies), the properties of
// sub-objects under their owner's path, and raw-byte properties as hexadecimal text. A value
// that cannot be read is shown as "(cannot be read: reason)" instead of failing the listing.
FONORA_API std::vector<TPropertyText> DescribeProperties(TPersistent* Instance,
                                                         TFormDesigner* Designer = nullptr);

}  // namespace fonora
