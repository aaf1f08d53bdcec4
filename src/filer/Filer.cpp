// SPDX-License-Identifier: MIT
// The filer's declaration of raw-byte properties (DefineProperties) and what a class declared.
#include "filer/Filer.h"

namespace fonora {

// ---- TFiler ----

void TFiler::DefineBinaryProperty(const std::string& Name, TStreamProc ReadData,
                                  TStreamProc WriteData, bool HasData) {
  fBinary.push_back({Name, std::move(ReadData), std::move(WriteData), HasData});
}

std::vector<TFiler::TBinaryProperty> TFiler::DefinedProperties(TPersistent* Instance) {
  TFiler filer;
  Instance->DefineProperties(&filer);
  return filer.fBinary;
}

}  // namespace fonora
