// SPDX-License-Identifier: MIT
// Shows a format as "<tag name>, <format name>" and replaces it with what the format-choice
// dialog answers; registration happens once, whoever calls it first.
#include "component/WaveFormatEditor.h"

#include <memory>
#include <mutex>

#include "codec/UVxACM.h"
#include "filer/TypInfo.h"
#include "platform/rtl/SysUtils.h"

namespace fonora {

// ---- TVxWaveFormatACMEditor ----

TPropertyAttributes TVxWaveFormatACMEditor::GetAttributes() {
  return paDialog | paMultiSelect | paReadOnly;
}

namespace {
TVxWaveFormatACM* EditedFormat(TPropertyEditor* Editor) {
  auto* acm = dynamic_cast<TVxWaveFormatACM*>(Editor->GetObjectValue());
  Check(acm != nullptr);
  return acm;
}
}  // namespace

std::string TVxWaveFormatACMEditor::GetValue() {
  TVxWaveFormat* format = EditedFormat(this)->WaveFormat();
  RVxACMFormatTagDetails tag;
  RVxACMFormatDetails details;
  GetACMFormatTagDetails(format->FormatTag(), tag);
  GetACMFormatDetails(format, details);
  return Format("%s, %s", tag.Name, details.Name);
}

void TVxWaveFormatACMEditor::Edit() {
  TVxWaveFormatACM* acm = EditedFormat(this);
  std::unique_ptr<TVxWaveFormat> chosen;
  {
    auto dialog = std::make_unique<TVxACMFormatChoose>();
    // The designer stands for the application object: its window owns the dialog.
    dialog->SetOwnerWindow(Designer() ? Designer()->ApplicationHandle() : 0);
    dialog->SetInitialFormat(acm->WaveFormat());
    chosen = dialog->Execute();
  }
  if (chosen) {
    acm->WaveFormat()->Assign(chosen.get());
    chosen.reset();
    Modified();
  }
}

// ---- unit initialisation ----

void InitializeWaveFormatProperties() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Make the classes known by their run-time type before any instance is filed.
    ClassInfoOf(static_cast<TVxWaveFormatPCMStatic*>(nullptr));
    RegisterPropertyEditor(ClassInfoOf(static_cast<TVxWaveFormatACM*>(nullptr))->TypeInfo(),
                           nullptr, "", EditorClassOf<TVxWaveFormatACMEditor>());
  });
}

}  // namespace fonora
