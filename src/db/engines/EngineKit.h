// SPDX-License-Identifier: MIT
// What the database engines share: quoting identifiers, the declared type of a column, the
// SQL text of a row write, and the words and checks that open a write or a delete. Values are
// never part of the SQL text: a write names numbered placeholders that the engine binds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/DBEngine.h"

namespace fonora {

// The largest large object PostgreSQL stores (4 TB), and the largest bytea value (1 GiB less
// one byte; lo_get makes no larger one either).
constexpr int64_t kPgMaxLargeObject = int64_t(4) << 40;
constexpr int64_t kPgMaxBytea = (int64_t(1) << 30) - 1;

// Name as a quoted SQL identifier; raises for an empty name or one holding NUL.
std::string QuoteIdent(const std::string& Name);

// An engine's names for the declared types of the columns it creates.
struct TDeclaredTypes {
  const char* Text;     // a string of unlimited length
  const char* VarChar;  // a string of at most %d characters
  const char* Integer;
  const char* Float;
  const char* Blob;
};
std::string DeclaredOfType(const TColumnDef& Column, const TDeclaredTypes& Types);

// "INSERT INTO t (a, b) VALUES (?1, ?2)" (or DEFAULT VALUES) and "UPDATE t SET a = ?1, b = ?2"
// (no WHERE) for the changed columns, with Marker ('?' or '$') before each placeholder number.
// Wrap, when given, holds per change an expression around its placeholder ("f(%s)"; "" for the
// placeholder alone).
std::string InsertSql(const std::string& Table, const std::vector<TColumnWrite>& Changes,
                      char Marker, const std::vector<std::string>& Wrap = {});
std::string UpdateSql(const std::string& Table, const std::vector<TColumnWrite>& Changes,
                      char Marker, const std::vector<std::string>& Wrap = {});

// The opening words of a failed post or delete, naming table and database.
std::string PostWhat(const std::string& Table, const std::string& Database);
std::string DeleteWhat(const std::string& Table, const std::string& Database);
// Raises What with the reason when the database is open read-only.
void CheckWritable(bool ReadOnly, const std::string& What);

}  // namespace fonora
