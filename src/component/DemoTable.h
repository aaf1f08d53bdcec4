// SPDX-License-Identifier: MIT
// The table that holds recordings, as the demo and `fonora db create` make it: one definition,
// so that both make the same table.
#pragma once

#include <string>

#include "db/DBTables.h"
#include "platform/Export.h"

namespace fonora {

// The demo's table name.
inline const std::string kDemoTableName = "db";
// The demo's recording field.
inline const std::string kDemoVoiceField = "Voice";

// Fills Defs with the demo table's fields: "Name" (text, 100), "Info" (text, 50) and the blob
// field VoiceField ("Voice").
void DefineDemoTable(TFieldDefs& Defs, const std::string& VoiceField = kDemoVoiceField);

// Creates the demo's table in Table's database (named by its DatabaseName and TableName, the
// file made when missing). An existing table is refused, never replaced.
FONORA_API void CreateDemoTable(TTable& Table, const std::string& VoiceField = kDemoVoiceField);

}  // namespace fonora
