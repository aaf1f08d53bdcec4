// SPDX-License-Identifier: MIT
// How long the widgets library's list of recordings takes to open, on the offscreen Qt
// platform: a table of 1,000 and one of ROWS records (100,000 by default), each holding a
// short PCM recording, are opened in turn (interleaved, RUNS times each); a run is open() and
// the first paint of the list. Printed: the median of each, their ratio (a list that reads only
// its first window opens as fast on the large table as on the small one), and the median time
// to read one further window as scrolling does, and how long opening a bare data set on the
// large table takes (what the list cannot go below).
// Usage: bench_recording_list [--rows N] [--runs N]
#include <sqlite3.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "db/DBTables.h"
#include "widgets/RecordingList.h"

using namespace fonora;

namespace {

// A silent PCM WAVE file, 8000 Hz mono 16 bits, of Ms milliseconds.
std::string Wave(int Ms) {
  std::string w = "RIFF....WAVEfmt ";
  auto put = [&w](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(char(v >> (8 * i)));
  };
  put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
  w += "data";
  put(uint32_t(Ms) * 16, 4);
  w.append(size_t(Ms) * 16, '\0');
  const uint32_t riff = uint32_t(w.size() - 8);
  for (int i = 0; i < 4; ++i) w[size_t(4 + i)] = char(riff >> (8 * i));
  return w;
}

// A database at Path with the table "songs" of Rows records: one posted through the data set,
// the others copies of it made in one SQL statement (names "take N").
void MakeTable(const std::string& Path, int Rows) {
  TTable t;
  t.SetDatabaseName(Path);
  t.SetTableName("songs");
  t.FieldDefs().Add("Name", ftString, 100);
  t.FieldDefs().Add("Take", ftInteger);
  t.FieldDefs().Add("Voice", ftBlob);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("Name")->SetAsString("take 0");
  t.FieldByName("Take")->SetAsString("0");
  t.FieldByName("Voice")->SetAsString(Wave(20));
  t.Post();
  t.Close();
  sqlite3* db = nullptr;
  if (sqlite3_open(Path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open");
  const std::string sql =
      "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < " +
      std::to_string(Rows - 1) +
      ") INSERT INTO songs (Name, Take, Voice) SELECT 'take ' || x, x, "
      "(SELECT Voice FROM songs LIMIT 1) FROM n";
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "fill: %s\n", error);
    std::exit(1);
  }
  sqlite3_close(db);
}

double Median(std::vector<double> V) {
  std::sort(V.begin(), V.end());
  return V[V.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  int rows = 100000, runs = 7;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0)
      rows = std::max(2, std::atoi(argv[++i]));
    else if (std::strcmp(argv[i], "--runs") == 0)
      runs = std::max(1, std::atoi(argv[++i]));
  }
  QApplication app(argc, argv);
  char tmpl[] = "/tmp/fonora-bench-list-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  const std::string small = dir + "/small.db", large = dir + "/large.db";
  MakeTable(small, 1000);
  MakeTable(large, rows);

  std::vector<double> openSmall, openLarge, window, dataSet;
  for (int r = 0; r < runs; ++r)
    for (const std::string* path : {&small, &large}) {
      RecordingList list;
      list.resize(800, 600);
      list.setDatabaseName(QString::fromStdString(*path));
      list.setTableName("songs");
      QElapsedTimer t;
      t.start();
      list.open();
      list.show();
      list.repaint();
      const double ms = double(t.nsecsElapsed()) / 1e6;
      (path == &small ? openSmall : openLarge).push_back(ms);
      if (path == &large) {
        TTable bare;
        bare.SetDatabaseName(large);
        bare.SetTableName("songs");
        bare.SetReadOnly(true);
        t.restart();
        bare.Open();
        dataSet.push_back(double(t.nsecsElapsed()) / 1e6);
        t.restart();
        list.fetchMore();
        window.push_back(double(t.nsecsElapsed()) / 1e6);
      }
    }
  const double s = Median(openSmall), l = Median(openLarge);
  std::printf("open + first paint, 1000 rows:  %.1f ms (median of %d)\n", s, runs);
  std::printf("open + first paint, %d rows: %.1f ms (median of %d)\n", rows, l, runs);
  std::printf("ratio large / small: %.2f\n", l / s);
  std::printf("of which a bare read-only TTable's Open on the large table: %.1f ms\n",
              Median(dataSet));
  std::printf("one further window (200 rows) of the large table: %.1f ms\n", Median(window));
  std::filesystem::remove_all(dir);
  return 0;
}
