// SPDX-License-Identifier: MIT
// The owning list of wave formats (see TVxWaveFormatList.h): a removed or cleared format is
// freed with the list.
#include "formats/TVxWaveFormatList.h"

namespace fonora {

TVxWaveFormatList::~TVxWaveFormatList() {
  while (Count() > 0) {
    delete Formats(0);
    Delete(0);
  }
}

int32_t TVxWaveFormatList::Add(std::unique_ptr<TVxWaveFormat> Format) {
  const int32_t index = TList::Add(Format.get());
  (void)Format.release();  // the list owns it now
  return index;
}

}  // namespace fonora
