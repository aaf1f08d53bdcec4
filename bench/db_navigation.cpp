// SPDX-License-Identifier: MIT
// Moving through a table through the data set, as the demo and the command-line tool do: one
// step per run of the program, so that a script can time the whole process against the plain
// query (bench/compare_tables.py), and the demo's own steps timed inside the process.
//   bench_db_navigation DATABASE TABLE open   opens the table, reads the first record's fields
//   bench_db_navigation DATABASE TABLE last   opens the table, First, then Last
//   bench_db_navigation DATABASE TABLE demo   what the demo asks: open with the record count and
//                                             number shown, then Last with them shown; prints
//                                             each step's milliseconds
// The table is opened read-only. Exit status 1 with the message when a step fails.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"

namespace {

using namespace fonora;
using TClock = std::chrono::steady_clock;

// Reads every scalar field and blob size of the current record, as a form showing it would.
size_t Touch(TDataSet& T) {
  size_t n = 0;
  for (int32_t i = 0; i < T.FieldCount(); ++i) {
    TField* f = T.Fields(i);
    n += f->IsBlob() ? static_cast<size_t>(static_cast<TBlobField*>(f)->BlobSize())
                     : f->AsString().size();
  }
  return n;
}

double Ms(TClock::time_point From) {
  return std::chrono::duration<double, std::milli>(TClock::now() - From).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[3], "open") != 0 && std::strcmp(argv[3], "last") != 0 &&
                    std::strcmp(argv[3], "demo") != 0)) {
    std::fprintf(stderr, "usage: %s DATABASE TABLE open|last|demo\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[3];
  try {
    TTable t;
    t.SetDatabaseName(argv[1]);
    t.SetTableName(argv[2]);
    t.SetReadOnly(true);
    auto start = TClock::now();
    t.Open();
    size_t seen = Touch(t);
    if (mode == "demo") {
      std::printf("open  %8.2f ms  record %d of %d\n", Ms(start), t.RecNo(), t.RecordCount());
      start = TClock::now();
      t.Last();
      seen += Touch(t);
      std::printf("last  %8.2f ms  record %d of %d\n", Ms(start), t.RecNo(), t.RecordCount());
    } else if (mode == "last") {
      t.First();
      t.Last();
      seen += Touch(t);
    }
    return seen == 0 ? 1 : 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
}
