// SPDX-License-Identifier: MIT
// The demo's offer of recordings that an earlier run left behind (a crash, a kill, a power cut):
// once the About form has closed at start, the takes of the form's database that hold sound are
// listed in one question, each with its song, length and where Store would put it (and what it
// would replace there), with Store, Store as new record, Save as... (each to
// a new WAVE file), Discard (after a second question) and Later (they stay, and the next start
// asks again). The takes of other databases are left to `fonora db recover`.
//
// Contract: main thread only; modal dialogs over Parent. A take that cannot be stored or saved
// stays where it is, and the failures are raised together as one detailed exception after the
// others were handled.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QFileDialog;
class QWidget;

namespace fonora {

class HeldTake;
class TTable;

class TRecoveryOffer {
 public:
  // RunFileDialog runs a prepared save dialog as the form runs its own (answers the file
  // chosen, "" when cancelled); Note shows a line in the form's state area.
  TRecoveryOffer(QWidget* Parent, TTable* Table,
                 std::function<std::string(QFileDialog&)> RunFileDialog,
                 std::function<void(const QString&)> Note);

  // Looks in the take folder and beside TemporaryFile (when it names another folder) and asks.
  // ReadOnly: Store is not offered. SaveFolder: where the save dialogs open ("" for home).
  void Offer(const std::string& TemporaryFile, bool ReadOnly, const QString& SaveFolder);

 private:
  // AsNewRecords: each into a new record, whatever its record holds now.
  void Store(const std::vector<HeldTake*>& Takes, bool AsNewRecords);
  void Save(const std::vector<HeldTake*>& Takes, const QString& SaveFolder);
  void Discard(const std::vector<HeldTake*>& Takes);

  QWidget* fParent;
  TTable* fTable;
  std::function<std::string(QFileDialog&)> fRunFileDialog;
  std::function<void(const QString&)> fNote;
};

}  // namespace fonora
