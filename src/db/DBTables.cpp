// SPDX-License-Identifier: MIT
// TTable: the engine comes from the engine table, chosen by DatabaseName.
#include "db/DBTables.h"

namespace fonora {

// Holds the settings that name a database and a table, and opens engines from them. The setters
// store a value only while the table is closed, because OpenEngine copies the settings into the
// engine's options once, at opening. Exists and CreateTable do not touch the data set's own
// engine: each opens a separate one from the same settings and lets it go on return.
TTable::TTable(TComponent* AOwner) : TDataSet(AOwner) {}

TTable::~TTable() {
  // Close while the table is whole, so that data links hear of it.
  try {
    // Anything thrown here is dropped, because an exception that leaves a destructor ends the
    // program.
    Close();
  } catch (...) {
  }
}

void TTable::CheckInactive(const char* Property) const {
  if (Active())
    throw Exception(Format("%s: Cannot change %s of an open table", DisplayName(), Property));
}

void TTable::SetDatabaseName(const std::string& Value) {
  CheckInactive("DatabaseName");
  fDatabaseName = Value;
}

void TTable::SetTableName(const std::string& Value) {
  CheckInactive("TableName");
  fTableName = Value;
}

void TTable::SetReadOnly(bool Value) {
  CheckInactive("ReadOnly");
  fReadOnly = Value;
}

void TTable::SetBusyTimeoutMS(int32_t Value) {
  CheckInactive("BusyTimeoutMS");
  // A negative wait is stored as 0: -1 becomes 0, while 250 stays 250.
  fBusyTimeoutMS = Value < 0 ? 0 : Value;
}

void TTable::SetMaxPageCount(int64_t Value) {
  CheckInactive("MaxPageCount");
  fMaxPageCount = Value < 0 ? 0 : Value;
}

namespace {
// Without a table name the data set's display name is empty too: the database names it.
std::string NoTableNameText(const TTable& Table) {
  const std::string who =
      Table.Name().empty() ? DisplayDatabaseName(Table.DatabaseName()) : Table.Name();
  return Format("%s: No table name given", who);
}
}  // namespace

std::unique_ptr<TDBEngine> TTable::OpenEngine() {
  if (fDatabaseName.empty()) throw Exception(Format("%s: No database name given", DisplayName()));
  if (fTableName.empty()) throw Exception(NoTableNameText(*this));
  TEngineOptions o;
  o.ReadOnly = fReadOnly;
  o.BusyTimeoutMS = fBusyTimeoutMS;
  o.MaxPageCount = fMaxPageCount;
  return OpenDatabase(fDatabaseName, o);
}

std::string TTable::DatabaseId() const {
  CheckActive();
  return Engine()->DatabaseId();
}

bool TTable::Exists() const {
  // The tests run from left to right, so OpenDatabase below is reached only with both names set
  // and a database that was found.
  if (fDatabaseName.empty() || fTableName.empty() || !DatabaseExists(fDatabaseName)) return false;
  TEngineOptions o;
  o.ReadOnly = true;
  o.BusyTimeoutMS = fBusyTimeoutMS;
  return OpenDatabase(fDatabaseName, o)->TableExists(fTableName);
}

void TTable::CreateTable() {
  CheckInactive("the structure");
  if (fDatabaseName.empty()) throw Exception(Format("%s: No database name given", DisplayName()));
  if (fTableName.empty()) throw Exception(NoTableNameText(*this));
  TEngineOptions o;
  // Create is requested here alone; OpenEngine and Exists leave it at its default.
  o.Create = true;
  o.BusyTimeoutMS = fBusyTimeoutMS;
  auto engine = OpenDatabase(fDatabaseName, o);
  if (engine->TableExists(fTableName))
    throw Exception(
        Format("Table %s already exists in database %s", fTableName, engine->DatabaseName()));
  engine->CreateTable(fTableName, fFieldDefs.Items());
}

}  // namespace fonora
