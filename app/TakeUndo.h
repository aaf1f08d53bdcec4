// SPDX-License-Identifier: MIT
// The demo's way back from a step that drops a take or replaces a stored recording: Esc (the
// navigator's Cancel), an import while a take runs or waits, and a move or Refresh that posts a
// take over a record that already held a recording. The data-aware flow stays as it is (the
// cancel discards, the import drops the take, the move posts); just before such a step the demo
// keeps what it would lose in the crash-recovery store (the take itself, left by the component,
// or a copy of the recording that the post replaces, with a sidecar naming its record), and
// afterwards the status bar offers "Undo" beside a line saying what was kept.
//
// Undo puts the take back into its record as an unposted value (a new record gets its typed
// Name and Info again) or puts the replaced recording back into its record (the recording that
// replaced it is kept in turn, so that Undo can be undone). What is kept stays in the store
// until the next post after it was offered, or until the form closes; a crash leaves it for the
// recovery offer at the next start.
//
// Contract: main thread only. Keeping never stops the step: when the store cannot take the
// take (a full or read-only cache folder), Keep... answers false and the caller decides.
#pragma once

#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStatusBar;

namespace fonora {

class HeldTake;
class TTable;
class TVxFonora;

class TTakeUndo {
 public:
  // The label and the Undo button go into Bar as permanent widgets, hidden until an offer.
  TTakeUndo(QStatusBar* Bar, TTable* Table, TVxFonora* Fonora);
  // Removes what is still kept: the session is over.
  ~TTakeUndo();

  // Before a step drops the running or waiting take: the component leaves it in the store and
  // the undo holds it, with the record it belongs to (Name and Info for a new record). False
  // (nothing changed) when no take runs or waits or it could not be kept.
  bool KeepTake(const QString& Name, const QString& Info);
  // Before a post stores a take over the record's stored recording: a copy of that recording
  // goes into the store. False when there is nothing to replace or no copy could be made.
  bool KeepStoredRecording();
  // Shows what the last Keep... kept, with Text saying what happened. Nothing when nothing
  // was kept since the last offer.
  void Offer(const QString& Text);
  // Forgets a keep that was never offered (its step failed): the copy is removed.
  void DropUnoffered();
  // Puts the offered item back (see above) and hides the offer. Raises what the data set or
  // the store raises; the item is kept then.
  void Undo();
  // A post succeeded: everything offered before it is removed from the store.
  void Posted();

  bool Offered() const;
  QPushButton* Button() const { return fButton; }
  QLabel* Label() const { return fLabel; }

 private:
  struct TItem;
  std::unique_ptr<TItem> HoldTakeAt(const std::string& Path);
  // A kept copy of the current record's stored recording; nullptr when it holds none that a
  // recovery could rebuild.
  std::unique_ptr<TItem> CopyStoredRecording();
  void PutBackTake(TItem& Item);
  void PutBackReplaced(TItem& Item);
  void Remove(std::vector<std::unique_ptr<TItem>>& Items);

  QStatusBar* fBar;
  TTable* fTable;
  TVxFonora* fFonora;
  QLabel* fLabel = nullptr;
  QPushButton* fButton = nullptr;
  std::unique_ptr<TItem> fPrepared;               // kept, not offered yet
  std::unique_ptr<TItem> fOffered;                // what Undo puts back
  std::vector<std::unique_ptr<TItem>> fRestored;  // put back, removed at the next post
};

}  // namespace fonora
