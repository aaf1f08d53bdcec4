// fonora db list DATABASE [--table NAME] [--json]: the records of a table, one line each.
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "CommandSupport.h"
#include "Commands.h"
#include "WaveInfo.h"
#include "db/DBTables.h"

namespace fonora::cli {
namespace {

// What a blob holds beyond its size: when it is a readable WAVE file, its format in the codec
// manager's words and its playing time.
struct TBlobDescription {
  std::string Format;      // e.g. "PCM, 22,050 Hz, 16 Bit, Mono"
  double DurationMS = -1;  // -1: unknown
};
std::optional<TBlobDescription> DescribeBlob(TDataSet* Table, TField* Field) {
  if (Field->IsNull()) return std::nullopt;
  WaveInfo info;
  std::string reason;
  try {
    // SQLite keeps any value in any column: a number in an untyped column cannot be opened as
    // a blob, and is listed without a description.
    std::unique_ptr<TStream> blob = Table->CreateBlobStream(Field, bmRead);
    if (!InspectWave(blob.get(), info, reason)) return std::nullopt;
  } catch (const Exception&) {
    return std::nullopt;
  }
  TBlobDescription d;
  d.Format = info.formatName.empty() ? info.tagName : info.tagName + ", " + info.formatName;
  d.DurationMS = double(info.durationMs);
  return d;
}

// Text from a database shown on a terminal: control characters become \xNN so that stored
// values cannot drive the terminal.
std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A field's value in JSON: numbers of numeric columns as numbers, while the stored text reads as
// one (SQLite may hold any value in any column); anything else as text.
nlohmann::ordered_json JsonValue(TField* Field) {
  const std::string text = Field->AsString();
  try {
    if (Field->DataType() == ftInteger) {
      size_t end = 0;
      const long long n = std::stoll(text, &end);
      if (end == text.size()) return n;
    } else if (Field->DataType() == ftFloat) {
      size_t end = 0;
      const double d = std::stod(text, &end);
      if (end == text.size() && std::isfinite(d)) return d;
    }
  } catch (const std::exception&) {
  }
  return text;
}

void List(const std::string& Database, const std::string& TableName, bool Json) {
  TTable t;
  t.SetDatabaseName(Database);
  t.SetTableName(TableName);
  t.SetReadOnly(true);
  t.Open();
  // Keys in the table's column order; numbers as numbers; a NULL blob as null, an empty one
  // as {"bytes": 0}.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (t.First(); !t.Eof(); t.Next()) {
    nlohmann::ordered_json row;
    std::string line = std::to_string(t.RecNo());
    row["recno"] = t.RecNo();
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
      TField* f = t.Fields(i);
      if (f->IsBlob() && f->IsNull()) {
        row[f->FieldName()] = nullptr;
        line += "  -";
      } else if (f->IsBlob()) {
        const int64_t size = static_cast<TBlobField*>(f)->BlobSize();
        nlohmann::ordered_json blob = {{"bytes", size}};
        line += "  " + std::to_string(size) + " bytes";
        if (auto d = DescribeBlob(&t, f)) {
          blob["format"] = d->Format;
          line += ", " + Printable(d->Format);
          if (d->DurationMS >= 0) {
            blob["duration_ms"] = d->DurationMS;
            line += Format(", %.3f s", d->DurationMS / 1000);
          }
        }
        row[f->FieldName()] = blob;
      } else if (f->IsNull()) {
        row[f->FieldName()] = nullptr;
        line += "  -";
      } else {
        // Invalid UTF-8 from a foreign database must not make the JSON writer throw.
        row[f->FieldName()] = JsonValue(f);
        line += "  " + Printable(f->AsString());
      }
    }
    if (Json)
      rows.push_back(std::move(row));
    else
      std::cout << line << "\n";
  }
  if (Json) std::cout << rows.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

void SetupDb(CLI::App& sub) {
  sub.require_subcommand(1);
  auto* list =
      sub.add_subcommand("list", "List the records of a table: number, fields, blob sizes");
  auto database = std::make_shared<std::string>();
  auto table = std::make_shared<std::string>("db");
  auto json = std::make_shared<bool>(false);
  list->add_option("DATABASE", *database, "SQLite database file")->required();
  list->add_option("--table", *table, "table name (default: db)");
  list->add_flag("--json", *json, "machine-readable output");
  list->callback([=] { RunCommand("db list", [&] { List(*database, *table, *json); }); });
}

CommandRegistrar reg("db", "Look into databases that hold recordings", &SetupDb);

}  // namespace
}  // namespace fonora::cli
