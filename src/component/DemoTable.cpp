// The demo's table definition.
#include "component/DemoTable.h"

namespace fonora {

void DefineDemoTable(TFieldDefs& Defs) {
  Defs.Clear();
  Defs.Add("Name", ftString, 100);
  Defs.Add("Info", ftString, 50);
  Defs.Add(kDemoVoiceField, ftBlob);
}

void CreateDemoTable(TTable& Table) {
  DefineDemoTable(Table.FieldDefs());
  Table.CreateTable();
}

}  // namespace fonora
