// SPDX-License-Identifier: MIT
// A table of a database: the data set the demo and the command-line tool use. DatabaseName
// chooses the engine: a PostgreSQL connection URI or key=value string, else an SQLite file.
#pragma once

#include <string>

#include "db/DB.h"
#include "platform/Export.h"

namespace fonora {

class FONORA_API TTable : public TDataSet {
 public:
  explicit TTable(TComponent* AOwner = nullptr);
  ~TTable() override;

  // The database: an SQLite file, or a PostgreSQL connection string (it may hold a password:
  // show it through DisplayDatabaseName). Changed only while the table is closed.
  const std::string& DatabaseName() const { return fDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  std::string TableName() const override { return fTableName; }
  void SetTableName(const std::string& Value);
  // Open the database for reading only: every change is refused.
  bool ReadOnly() const { return fReadOnly; }
  void SetReadOnly(bool Value);
  // How long a post waits for another writer before it fails (milliseconds).
  int32_t BusyTimeoutMS() const { return fBusyTimeoutMS; }
  void SetBusyTimeoutMS(int32_t Value);

  // Upper bound of the database file's size in pages (0: none). A post that would grow the
  // file beyond it fails as on a full disk.
  int64_t MaxPageCount() const { return fMaxPageCount; }
  void SetMaxPageCount(int64_t Value);

  // The id Fonora keeps in the open database (TDBEngine::DatabaseId), "" when it has none.
  std::string DatabaseId() const;

  // The fields CreateTable makes.
  TFieldDefs& FieldDefs() { return fFieldDefs; }
  // Whether the database exists and holds the table (for a server: connects to find out).
  bool Exists() const;
  // Creates the table from FieldDefs (and the database file when it is missing). An existing
  // table is refused, never replaced.
  void CreateTable();

 protected:
  std::unique_ptr<TDBEngine> OpenEngine() override;

 private:
  void CheckInactive(const char* Property) const;

  std::string fDatabaseName;
  std::string fTableName;
  bool fReadOnly = false;
  int32_t fBusyTimeoutMS = 5000;
  int64_t fMaxPageCount = 0;
  TFieldDefs fFieldDefs;
};

}  // namespace fonora
