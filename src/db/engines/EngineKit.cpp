// SPDX-License-Identifier: MIT
// What the database engines share: identifier quoting, declared types, row-write SQL text and
// the preamble of a write or a delete.
#include "db/engines/EngineKit.h"

#include "platform/rtl/SysUtils.h"

namespace fonora {

std::string QuoteIdent(const std::string& Name) {
  // NUL is refused because quoting cannot escape it: SQL passed on as a C string would end there.
  if (Name.empty() || Name.find('\0') != std::string::npos)
    throw Exception(Format("Invalid name \"%s\" for a table or field", Name));
  std::string q = "\"";
  for (char c : Name) {
    // Doubling keeps a quote inside the identifier: a"b becomes "a""b".
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string DeclaredOfType(const TColumnDef& D, const TDeclaredTypes& Types) {
  switch (D.DataType) {
    case ftString:
      // A size of zero or less means no limit. With PostgreSQL's names, size 40 gives varchar(40)
      // and size 0 gives text.
      return D.Size > 0 ? Format(Types.VarChar, D.Size) : std::string(Types.Text);
    case ftInteger:
      return Types.Integer;
    case ftFloat:
      return Types.Float;
    case ftBlob:
      return Types.Blob;
    default:
      throw Exception(Format("Field %s has no type that can be stored", D.Name));
  }
}

namespace {
std::string Placeholder(char Marker, size_t I, const std::vector<std::string>& Wrap) {
  const std::string p = Marker + std::to_string(I + 1);
  return I < Wrap.size() && !Wrap[I].empty() ? Format(Wrap[I].c_str(), p) : p;
}
}  // namespace

std::string InsertSql(const std::string& Table, const std::vector<TColumnWrite>& Changes,
                      char Marker, const std::vector<std::string>& Wrap) {
  // SQL has no empty column list, so a record without changes takes this form.
  if (Changes.empty()) return "INSERT INTO " + QuoteIdent(Table) + " DEFAULT VALUES";
  std::string sql = "INSERT INTO " + QuoteIdent(Table) + " (";
  std::string values;
  for (size_t i = 0; i < Changes.size(); ++i) {
    // Names and placeholders grow in step, so values must be bound in the order of Changes.
    if (i) sql += ", ", values += ", ";
    sql += QuoteIdent(Changes[i].Column->Name);
    values += Placeholder(Marker, i, Wrap);
  }
  return sql + ") VALUES (" + values + ")";
}

// The caller must append the WHERE, or every row is updated. Its key takes the next number, $3
// after two changes. Empty Changes would leave SET with nothing after it, so callers must handle
// that case first.
std::string UpdateSql(const std::string& Table, const std::vector<TColumnWrite>& Changes,
                      char Marker, const std::vector<std::string>& Wrap) {
  std::string sql = "UPDATE " + QuoteIdent(Table) + " SET ";
  for (size_t i = 0; i < Changes.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdent(Changes[i].Column->Name) + " = " + Placeholder(Marker, i, Wrap);
  }
  return sql;
}

std::string PostWhat(const std::string& Table, const std::string& Database) {
  return Format("Cannot post the record to table %s in database %s", Table, Database);
}

std::string DeleteWhat(const std::string& Table, const std::string& Database) {
  return Format("Cannot delete the record from table %s in database %s", Table, Database);
}

void CheckWritable(bool ReadOnly, const std::string& What) {
  if (ReadOnly) throw Exception(What + ": the database is open read-only");
}

}  // namespace fonora
