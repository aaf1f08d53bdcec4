// SPDX-License-Identifier: MIT
// The demo's table definition.
#include "component/DemoTable.h"

namespace fonora {

// Replaces a table's field definitions with three fixed ones, from which the table is then
// created.
void DefineDemoTable(TFieldDefs& Defs, const std::string& VoiceField) {
  // Without this, a second call would add each field again.
  Defs.Clear();
  Defs.Add("Name", ftString, 100);
  Defs.Add("Info", ftString, 50);
  Defs.Add(VoiceField, ftBlob);
}

void CreateDemoTable(TTable& Table, const std::string& VoiceField) {
  // Must precede CreateTable, which takes its columns from FieldDefs.
  DefineDemoTable(Table.FieldDefs(), VoiceField);
  Table.CreateTable();
}

}  // namespace fonora
