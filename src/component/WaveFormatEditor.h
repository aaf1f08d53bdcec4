// SPDX-License-Identifier: MIT
// The design-time editor of the stored "WaveFormatEx" format property, and the start-up call
// that registers it. It edits through the codec manager's format-choice dialog, so it sits
// above the codec layer, beside the component whose formats it edits.
#pragma once

#include <string>

#include "filer/DesignIntf.h"
#include "formats/UVxWaveFormatProperties.h"
#include "platform/Export.h"

namespace fonora {

// Design-time editor of TVxWaveFormatACM properties: shows "<tag name>, <format name>" and
// edits through the codec manager's format-choice dialog.
class TVxWaveFormatACMEditor : public TPropertyEditor {
 public:
  void Edit() override;
  TPropertyAttributes GetAttributes() override;
  std::string GetValue() override;
};

// The unit's initialisation: declares TVxWaveFormatACMEditor as the editor of every
// TVxWaveFormatACM property, in any component class and under any name. Safe to call more
// than once.
FONORA_API void InitializeWaveFormatProperties();

}  // namespace fonora
