// SPDX-License-Identifier: MIT
// Property editors (see DesignIntf.h): the base editor's value texts and the table that picks
// the most specific editor declared for a property.
#include "filer/DesignIntf.h"

#include <mutex>

#include "filer/Filer.h"

namespace fonora {

// ---- TPropertyEditor ----

void TPropertyEditor::Initialize(TFormDesigner* Designer, std::vector<TPersistent*> Components,
                                 const TPropInfo* Prop) {
  // GetValue and GetObjectValue read component 0 without testing for it, so an empty list is
  // refused here, as is a missing property.
  Check(Prop != nullptr && !Components.empty());
  fDesigner = Designer;
  fComponents = std::move(Components);
  fProp = Prop;
}

TPersistent* TPropertyEditor::GetComponent(int32_t Index) const {
  // Before Initialize the list is empty and PropCount is 0, so no index passes this check.
  Check(Index >= 0 && Index < PropCount());
  return fComponents[static_cast<size_t>(Index)];
}

std::string TPropertyEditor::GetValue() {
  // With several components selected, the text shows the value of the first alone, even when the
  // others differ.
  return PropValueText(fProp, fProp->Get(GetComponent(0)));
}

TPersistent* TPropertyEditor::GetObjectValue() const {
  TPropValue v = fProp->Get(GetComponent(0));
  // A property whose value is not an object gives nullptr here; std::get on the wrong alternative
  // would throw instead.
  return std::holds_alternative<TPersistent*>(v) ? std::get<TPersistent*>(v) : nullptr;
}

void TPropertyEditor::Modified() {
  // An editor may be made without a designer, as DescribeProperties does by default; there is then
  // nobody to tell.
  if (fDesigner) fDesigner->Modified();
}

// ---- the editor table ----

namespace {
// One registered editor. A null componentClass or an empty propertyName means that the declaration
// does not restrict that part; type is required.
struct Declaration {
  const TTypeInfo* type;
  const TClassInfo* componentClass;
  std::string propertyName;
  TPropertyEditorClass editor;
};
// The lock guards entries, which is both read and changed through the functions below. The order
// of entries matters: it records which declaration is the latest.
struct Table {
  std::mutex lock;
  std::vector<Declaration> entries;
};
Table& TheTable() {
  // Built on first use, so a registration that runs during the static initialization of another
  // source file finds a constructed table.
  static Table t;
  return t;
}

// -1 when the declaration does not apply, otherwise how specific it is.
int Fit(const Declaration& D, const TClassInfo* ComponentClass, const TPropInfo* Prop) {
  const TTypeInfo* t = Prop->PropType();
  int score = 0;
  if (D.type == t) {
    score += 1;
  } else if (D.type->Kind() == tkClass && t->Kind() == tkClass &&
             t->ClassType()->InheritsFrom(D.type->ClassType())) {
    score += 0;
  } else {
    return -1;
  }
  if (D.componentClass) {
    if (ComponentClass == nullptr || !ComponentClass->InheritsFrom(D.componentClass)) return -1;
    score += 2;
  }
  if (!D.propertyName.empty()) {
    if (D.propertyName != Prop->Name) return -1;
    score += 4;
  }
  return score;
}
}  // namespace

void RegisterPropertyEditor(const TTypeInfo* PropertyType, const TClassInfo* ComponentClass,
                            const std::string& PropertyName, TPropertyEditorClass EditorClass) {
  Check(PropertyType != nullptr && static_cast<bool>(EditorClass));
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  // The old entry is erased and the new one appended, rather than overwritten in place, so that a
  // repeated declaration also becomes the latest for ties. At most one entry can match, because
  // each registration removes its duplicate; the loop must stop after erase, which invalidates the
  // iterator.
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it)
    if (it->type == PropertyType && it->componentClass == ComponentClass &&
        it->propertyName == PropertyName) {
      t.entries.erase(it);
      break;
    }
  t.entries.push_back({PropertyType, ComponentClass, PropertyName, std::move(EditorClass)});
}

TPropertyEditorClass FindPropertyEditor(const TClassInfo* ComponentClass, const TPropInfo* Prop) {
  Check(Prop != nullptr);
  Table& t = TheTable();
  std::lock_guard<std::mutex> g(t.lock);
  // Points into the table's vector, so it is valid only while the lock is held.
  const Declaration* best = nullptr;
  int bestScore = -1;
  for (const Declaration& d : t.entries) {
    int s = Fit(d, ComponentClass, Prop);
    if (s >= 0 && s >= bestScore) {  // later declarations win ties
      best = &d;
      bestScore = s;
    }
  }
  // Returns a copy of the factory, made before the lock is released, so a later registration
  // cannot disturb the caller.
  return best ? best->editor : TPropertyEditorClass();
}

std::unique_ptr<TPropertyEditor> GetPropertyEditor(TFormDesigner* Designer,
                                                   const TClassInfo* ComponentClass,
                                                   std::vector<TPersistent*> Components,
                                                   const TPropInfo* Prop) {
  TPropertyEditorClass cls = FindPropertyEditor(ComponentClass, Prop);
  if (!cls) return nullptr;
  // The factory runs after FindPropertyEditor has released the table's lock, so an editor's
  // constructor may itself look up or register editors without blocking on that mutex.
  std::unique_ptr<TPropertyEditor> editor = cls();
  editor->Initialize(Designer, std::move(Components), Prop);
  return editor;
}

// ---- listing ----

namespace {
std::string Unreadable(const std::exception& E) {
  std::string m = E.what();
  return "(cannot be read" + (m.empty() ? std::string() : ": " + m) + ")";
}

void Describe(TPersistent* Obj, const TClassInfo* Info, TFormDesigner* Designer,
              const std::string& Prefix, int Depth, std::vector<TPropertyText>& Out) {
  // Without class information there are no published properties to walk, but the raw-byte ones
  // below are still listed.
  if (Info != nullptr) {
    for (const TPropInfo* p : Info->Properties()) {
      TPropertyText line{Prefix + p->Name, {}, false};
      // Set before the editor is asked, so a sub-object is still listed when its editor throws; it
      // stays null when reading the property itself fails.
      TPersistent* sub = nullptr;
      try {
        TPropValue v = p->Get(Obj);
        // The plain text stands unless an editor is found below.
        line.Value = PropValueText(p, v);
        // A property that refers to another component is shown as one line and not entered, since
        // that component is no part of this object.
        if (p->PropType()->Kind() == tkClass && !p->PropType()->ClassType()->IsComponent() &&
            std::holds_alternative<TPersistent*>(v))
          sub = std::get<TPersistent*>(v);
        if (auto editor = GetPropertyEditor(Designer, Info, {Obj}, p)) {
          line.Value = editor->GetValue();
          line.FromEditor = true;
        }
      } catch (const std::exception& e) {
        line.Value = Unreadable(e);
      }
      Out.push_back(line);
      // The owner's line goes out before those of its sub-object. The depth limit ends the walk
      // when sub-objects refer back to each other.
      if (sub != nullptr && Depth < 16) {
        const TClassInfo* subInfo = TClassInfo::Of(sub);
        // The object's actual class is preferred, as it may publish more than the declared type;
        // the declared class serves when the actual one is not known.
        Describe(sub, subInfo ? subInfo : p->PropType()->ClassType(), Designer, line.Path + ".",
                 Depth + 1, Out);
      }
    }
  }
  std::vector<TFiler::TBinaryProperty> binary;
  try {
    binary = TFiler::DefinedProperties(Obj);
  } catch (const std::exception&) {
    // The published lines already in Out are kept; only this object's raw-byte lines are left out.
    return;
  }
  for (const auto& b : binary) {
    // Properties with nothing to store are skipped, so the listing shows what a form file would
    // have to hold.
    if (!b.HasData || !b.WriteData) continue;
    TPropertyText line{Prefix + b.Name, {}, false};
    try {
      TMemoryStream s;
      b.WriteData(&s);
      line.Value = BytesToHex(s.Bytes());
    } catch (const std::exception& e) {
      line.Value = Unreadable(e);
    }
    Out.push_back(line);
  }
}
}  // namespace

std::vector<TPropertyText> DescribeProperties(TPersistent* Instance, TFormDesigner* Designer) {
  Check(Instance != nullptr);
  std::vector<TPropertyText> out;
  Describe(Instance, TClassInfo::Of(Instance), Designer, "", 0, out);
  return out;
}

}  // namespace fonora
