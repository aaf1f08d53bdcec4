// SPDX-License-Identifier: MIT
// The user side of the codec manager's format-choice dialog (acmFormatChooseA): the request an
// installed chooser is shown and the answer it gives. Non-interactive by default: without an
// installed chooser every choice is cancelled. Plain values only: a format-choice dialog of an
// application implements AcmFormatChooser without the codec manager's declarations.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace fonora {

struct FONORA_API AcmChoiceFormat {
  std::vector<uint8_t> record;  // the format record (an AcmRecord)
  std::string name;             // e.g. "44,100 Hz, 16 Bit, Stereo"
};

struct FONORA_API AcmChoiceTag {
  uint16_t formatTag;
  std::string name;  // e.g. "PCM"
  std::vector<AcmChoiceFormat> formats;
};

struct FONORA_API AcmChoiceRequest {
  uintptr_t ownerWindow = 0;
  std::string title;               // empty: the chooser's own default title
  std::vector<AcmChoiceTag> tags;  // only tags with at least one allowed format
  // The initial selection (indexes into tags and its formats), or -1 when none.
  int initialTag = -1;
  int initialFormat = -1;
};

struct FONORA_API AcmChoiceAnswer {
  int tag = -1;
  int format = -1;
};

// The user side of the format-choice dialog. Choose returns false for cancel; on true,
// answer names one of the offered formats.
class FONORA_API AcmFormatChooser {
 public:
  virtual ~AcmFormatChooser() = default;
  virtual bool Choose(const AcmChoiceRequest& request, AcmChoiceAnswer& answer) = 0;
};

// Installs the chooser that acmFormatChooseA asks (not owned; nullptr restores the default,
// which cancels). Returns the one installed before.
FONORA_API AcmFormatChooser* AcmSetFormatChooser(AcmFormatChooser* chooser);

}  // namespace fonora
