// SPDX-License-Identifier: MIT
// An ordered list of wave formats that owns them (a conversion path, for instance).
#pragma once

#include <memory>

#include "formats/UVxWaveFormat.h"
#include "platform/rtl/Classes.h"

namespace fonora {

// Items are TVxWaveFormat objects added with Add; the list destroys them, the first first.
class TVxWaveFormatList : public TList {
 public:
  TVxWaveFormatList() = default;
  ~TVxWaveFormatList() override;

  using TList::Add;  // takes ownership of the TVxWaveFormat passed
  int32_t Add(std::unique_ptr<TVxWaveFormat> Format);
  TVxWaveFormat* Formats(int32_t Index) const { return static_cast<TVxWaveFormat*>(Items(Index)); }
};

}  // namespace fonora
