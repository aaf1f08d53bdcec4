// SPDX-License-Identifier: MIT
// The classes that form files holding the demo's components may name, and the editors a
// designer shows them with: TVxFonora, TTable, TDataSource and the field classes, with their
// published properties.
#pragma once

#include "db/DBTables.h"
#include "filer/TypInfo.h"
#include "platform/Export.h"

namespace fonora {

const TClassInfo* ClassInfoOf(TDataSet*);
const TClassInfo* ClassInfoOf(TTable*);
const TClassInfo* ClassInfoOf(TDataSource*);
const TClassInfo* ClassInfoOf(TField*);
const TClassInfo* ClassInfoOf(TStringField*);
const TClassInfo* ClassInfoOf(TIntegerField*);
const TClassInfo* ClassInfoOf(TFloatField*);
const TClassInfo* ClassInfoOf(TBlobField*);

// Registers every class above and TVxFonora with the filer, and declares the format editor.
// Safe to call more than once.
FONORA_API void RegisterFormClasses();

}  // namespace fonora
