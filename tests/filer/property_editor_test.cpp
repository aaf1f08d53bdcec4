// SPDX-License-Identifier: MIT
// Property editors: the most specific declaration wins, the base editor's texts and edits, and the
// listing of a component's properties.
#include <gtest/gtest.h>

#include "filer/DesignIntf.h"
#include "filer/FilerTestKit.h"

namespace fonora::filertest {
namespace {

// Editor classes that say who they are through GetValue.
template <int N>
class TTaggedEditor : public TPropertyEditor {
 public:
  std::string GetValue() override { return "editor" + std::to_string(N); }
  TPropertyAttributes GetAttributes() override { return paDialog | paReadOnly; }
  void Edit() override { Modified(); }
};

class TCountingDesigner : public TFormDesigner {
 public:
  void Modified() override { ++modified; }
  int modified = 0;
};

// Classes of their own so that declarations here meet no others in the global table.
class TBaseThing : public TPersistent {};
class TDerivedThing : public TBaseThing {};
class THolder : public TComponent {
 public:
  using TComponent::TComponent;
  TDerivedThing* First() const { return const_cast<TDerivedThing*>(&fFirst); }
  TDerivedThing* Second() const { return const_cast<TDerivedThing*>(&fSecond); }
  int32_t Count() const { return 42; }
  void SetCount(int32_t) {}

 private:
  TDerivedThing fFirst, fSecond;
};
class TSubHolder : public THolder {
 public:
  using THolder::THolder;
};

const TClassInfo* ClassInfoOf(TBaseThing*) {
  static const TClassInfo* i = TClassDef<TBaseThing>("TBaseThing", nullptr).Done();
  return i;
}
const TClassInfo* ClassInfoOf(TDerivedThing*) {
  static const TClassInfo* i =
      TClassDef<TDerivedThing>("TDerivedThing", ClassInfoOf((TBaseThing*)nullptr)).Done();
  return i;
}
const TClassInfo* ClassInfoOf(THolder*) {
  static const TClassInfo* i = TClassDef<THolder>("THolder", nullptr)
                                   .Property("First", &THolder::First, nullptr)
                                   .Property("Second", &THolder::Second, nullptr)
                                   .Property("Count", &THolder::Count, &THolder::SetCount)
                                   .Done();
  return i;
}
const TClassInfo* ClassInfoOf(TSubHolder*) {
  static const TClassInfo* i =
      TClassDef<TSubHolder>("TSubHolder", ClassInfoOf((THolder*)nullptr)).Done();
  return i;
}

std::string EditorValue(const TClassInfo* cls, const char* prop) {
  const TPropInfo* p = cls->FindProperty(prop);
  TPropertyEditorClass e = FindPropertyEditor(cls, p);
  if (!e) return "none";
  THolder h(nullptr);
  auto editor = e();
  editor->Initialize(nullptr, {&h}, p);
  return editor->GetValue();
}

TEST(PropertyEditors, TheMostSpecificDeclarationWins) {
  const TClassInfo* holder = ClassInfoOf((THolder*)nullptr);
  const TClassInfo* sub = ClassInfoOf((TSubHolder*)nullptr);
  const TTypeInfo* base = ClassInfoOf((TBaseThing*)nullptr)->TypeInfo();
  const TTypeInfo* derived = ClassInfoOf((TDerivedThing*)nullptr)->TypeInfo();

  EXPECT_EQ(EditorValue(holder, "First"), "none");
  // For any class and any name; it serves descendants of the declared type too.
  RegisterPropertyEditor(base, nullptr, "", EditorClassOf<TTaggedEditor<1>>());
  EXPECT_EQ(EditorValue(holder, "First"), "editor1");
  EXPECT_EQ(EditorValue(sub, "Second"), "editor1");
  // An exact type beats an ancestor type.
  RegisterPropertyEditor(derived, nullptr, "", EditorClassOf<TTaggedEditor<2>>());
  EXPECT_EQ(EditorValue(holder, "First"), "editor2");
  // A component class beats any class, and applies to its descendants only.
  RegisterPropertyEditor(derived, sub, "", EditorClassOf<TTaggedEditor<3>>());
  EXPECT_EQ(EditorValue(holder, "First"), "editor2");
  EXPECT_EQ(EditorValue(sub, "First"), "editor3");
  // A property name beats both, and only for that name.
  RegisterPropertyEditor(base, nullptr, "Second", EditorClassOf<TTaggedEditor<4>>());
  EXPECT_EQ(EditorValue(sub, "Second"), "editor4");
  EXPECT_EQ(EditorValue(sub, "First"), "editor3");
  // Declaring again for the same type, class and name replaces the earlier declaration.
  RegisterPropertyEditor(base, nullptr, "Second", EditorClassOf<TTaggedEditor<5>>());
  EXPECT_EQ(EditorValue(holder, "Second"), "editor5");
  // Other types are not served.
  EXPECT_EQ(EditorValue(holder, "Count"), "none");
}

TEST(PropertyEditors, BaseEditorShowsTheValueAndEditsTellTheDesigner) {
  RegisterTestClasses();
  TComponent root;
  auto* dev = new TTestDevice(&root);
  dev->SetMode(tmSlow);
  const TClassInfo* cls = ClassInfoOf((TTestDevice*)nullptr);
  struct Case {
    const char* prop;
    std::string want;
  } cases[] = {{"Mode", "tmSlow"},
               {"Rate", "100"},
               {"Enabled", "True"},
               {"Link", ""},
               {"Settings", "(TTestSettings)"},
               {"Caption", ""}};
  for (const Case& c : cases) {
    TPropertyEditor editor;
    editor.Initialize(nullptr, {dev}, cls->FindProperty(c.prop));
    EXPECT_EQ(editor.GetValue(), c.want) << c.prop;
  }

  TCountingDesigner designer;
  TTaggedEditor<9> editor;
  editor.Initialize(&designer, {dev, dev}, cls->FindProperty("Settings"));
  EXPECT_EQ(editor.PropCount(), 2);
  EXPECT_EQ(editor.GetObjectValue(), dev->Settings());
  editor.Edit();
  EXPECT_EQ(designer.modified, 1);
}

TEST(PropertyEditors, ListingShowsSubObjectsRawBytesAndFailuresInPlace) {
  RegisterTestClasses();
  TComponent root;
  auto* dev = new TTestDevice(&root);
  dev->SetCaption("Mic");
  dev->Settings()->Blob = {0xAB};
  dev->SetMode(static_cast<ETestMode>(5));
  std::vector<std::string> lines;
  for (const TPropertyText& t : DescribeProperties(dev)) lines.push_back(t.Path + "=" + t.Value);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Caption=Mic", "Rate=100", "Port=0", "Enabled=True",
                                      "Mode=(5)", "Link=", "OnDone=", "Settings=(TTestSettings)",
                                      "Settings.Level=1", "Settings.Blob=0100AB"}));

  // A value whose getter fails is shown as such; the listing goes on.
  struct TFailing : TComponent {
    using TComponent::TComponent;
    int32_t Broken() const { throw Exception("no device"); }
    int32_t Fine() const { return 7; }
  };
  [[maybe_unused]] static const TClassInfo* info =
      TClassDef<TFailing>("TTestFailing", nullptr)
          .Property("Broken", &TFailing::Broken, nullptr)
          .Property("Fine", &TFailing::Fine, nullptr)
          .Done();
  TFailing failing(nullptr);
  auto text = DescribeProperties(&failing);
  ASSERT_EQ(text.size(), 2u);
  EXPECT_EQ(text[0].Value, "(cannot be read: no device)");
  EXPECT_EQ(text[1].Value, "7");
}

}  // namespace
}  // namespace fonora::filertest
