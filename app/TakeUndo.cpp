// SPDX-License-Identifier: MIT
// TTakeUndo: items are takes the recovery library holds locked (HeldTake), so that no finder
// takes them meanwhile; a replaced recording becomes such a take by a copy of the field's bytes
// and a sidecar naming its record.
#include "TakeUndo.h"

#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

#include "component/Fonora.h"
#include "db/DBTables.h"
#include "platform/rtl/ExclusiveFile.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeRebuild.h"
#include "recovery/TakeRecord.h"
#include "recovery/TakeStore.h"
#include "session/RecordingInfo.h"

namespace fonora {

struct TTakeUndo::TItem {
  std::unique_ptr<HeldTake> take;
  bool replaced = false;  // a copy of a stored recording, not a take that was dropped
  std::optional<int64_t> key;
  QString name, info;
};

namespace {

// The widest the line beside Undo grows, in pixels of the status bar's font.
constexpr int kNoteWidth = 280;

// The take's folder and base name.
std::string FolderOf(const std::string& Path) {
  const size_t slash = Path.rfind('/');
  return slash == std::string::npos ? std::string(".") : Path.substr(0, slash);
}

bool TakeRuns(TVxFonora& Fonora) {
  return Fonora.GetState() == asRecording || Fonora.Pending() ||
         (Fonora.GetState() != asIdle && Fonora.PlayingPending());
}

}  // namespace

TTakeUndo::TTakeUndo(QStatusBar* Bar, TTable* Table, TVxFonora* Fonora)
    : fBar(Bar), fTable(Table), fFonora(Fonora) {
  fLabel = new QLabel(Bar);
  fLabel->setObjectName("UndoNote");
  fLabel->setAccessibleName("What Undo brings back");
  fButton = new QPushButton("&Undo", Bar);
  fButton->setObjectName("UndoBtn");
  fButton->setAccessibleName("Undo");
  fButton->setToolTip("Bring back what the last step dropped or replaced");
  // No taller than a line of the bar, so that the bar keeps its height.
  fButton->setFlat(true);
  fButton->setMaximumHeight(fLabel->sizeHint().height());
  QFont bold = fButton->font();
  bold.setBold(true);
  bold.setUnderline(true);
  fButton->setFont(bold);
  Bar->addPermanentWidget(fLabel);
  Bar->addPermanentWidget(fButton);
  fLabel->hide();
  fButton->hide();
}

TTakeUndo::~TTakeUndo() {
  std::vector<std::unique_ptr<TItem>> done = std::move(fRestored);
  if (fOffered) done.push_back(std::move(fOffered));
  Remove(done);
}

void TTakeUndo::Remove(std::vector<std::unique_ptr<TItem>>& Items) {
  for (auto& item : Items)
    if (item && item->take) item->take->Remove();
  Items.clear();
}

std::unique_ptr<TTakeUndo::TItem> TTakeUndo::HoldTakeAt(const std::string& Path) {
  TakeSearch found = TakeSearch::In({FolderOf(Path)});
  for (auto& t : found.takes) {
    if (t->TakePath() != Path) continue;
    auto item = std::make_unique<TItem>();
    item->take = std::move(t);
    return item;
  }
  return nullptr;
}

bool TTakeUndo::KeepTake(const QString& Name, const QString& Info) {
  if (!TakeRuns(*fFonora)) return false;
  std::optional<int64_t> key;
  if (fTable->State() != dsInsert) key = fTable->RecordKey();
  const std::string path = fFonora->LeaveTakeForRecovery();
  if (path.empty()) return false;
  std::unique_ptr<TItem> item = HoldTakeAt(path);
  // Not held (a take that never got its header): it stays on disk for the recovery offer.
  if (!item) return false;
  item->key = key;
  item->name = Name;
  item->info = Info;
  fPrepared = std::move(item);  // an earlier one never offered stays in the store, unheld
  return true;
}

bool TTakeUndo::KeepStoredRecording() {
  if (!TakeRuns(*fFonora) || fTable->State() != dsEdit) return false;
  std::unique_ptr<TItem> item = CopyStoredRecording();
  if (!item) return false;
  fPrepared = std::move(item);
  return true;
}

std::unique_ptr<TTakeUndo::TItem> TTakeUndo::CopyStoredRecording() {
  const RecordingInfo stored = fFonora->StoredRecordingInfo();
  if (!stored.Readable()) return nullptr;  // nothing that a recovery could rebuild
  // Described as a take of this record is, so that a recovery after a crash treats it alike.
  TakeRecord r = DescribeTake(*fTable, fFonora->DataField());
  TMemoryStream format;
  if (!stored.format->SaveToStream(&format)) return nullptr;
  r.format = format.Bytes();
  std::unique_ptr<TExclusiveFile> file =
      CreateExclusiveFile(DefaultTakeFolder() + "/replaced-" + std::to_string(::getpid()) + ".wav");
  const std::string path = file->FileName();
  try {
    fFonora->ExportToStream(file.get());
    if (!file->Sync()) throw Exception(Format("Cannot write file %s", path));
    r.take = path.substr(path.rfind('/') + 1);
    ::close(CreateSidecar(SidecarPathOf(path), r));
  } catch (...) {
    file->Discard();
    throw;
  }
  file.reset();
  std::unique_ptr<TItem> item = HoldTakeAt(path);
  if (!item) return nullptr;
  item->replaced = true;
  item->key = r.key;
  return item;
}

void TTakeUndo::Offer(const QString& Text) {
  if (!fPrepared) return;
  if (fOffered) fRestored.push_back(std::move(fOffered));
  fOffered = std::move(fPrepared);
  // A long song name must not push the line out of the fixed window: it is shortened in the
  // middle, and the tool tip says it whole.
  fLabel->setText(fLabel->fontMetrics().elidedText(Text, Qt::ElideMiddle, kNoteWidth));
  fLabel->setToolTip(Text);
  fLabel->setAccessibleDescription(Text);
  fLabel->show();
  fButton->show();
}

void TTakeUndo::DropUnoffered() {
  if (fPrepared && fPrepared->replaced) fPrepared->take->Remove();
  fPrepared.reset();
}

bool TTakeUndo::Offered() const { return fOffered != nullptr; }

void TTakeUndo::Posted() {
  Remove(fRestored);
  if (!fOffered) return;
  std::vector<std::unique_ptr<TItem>> done;
  done.push_back(std::move(fOffered));
  Remove(done);
  fLabel->hide();
  fButton->hide();
}

void TTakeUndo::Undo() {
  if (!fOffered) return;
  if (TakeRuns(*fFonora))
    throw Exception("Post or cancel the new recording first; Undo stays offered until then");
  // Held here while the data set works: a post on the way must not remove it.
  std::unique_ptr<TItem> item = std::move(fOffered);
  fLabel->hide();
  fButton->hide();
  try {
    if (item->replaced)
      PutBackReplaced(*item);
    else
      PutBackTake(*item);
  } catch (...) {
    fOffered = std::move(item);
    fLabel->show();
    fButton->show();
    throw;
  }
  if (item->take) fRestored.push_back(std::move(item));
}

// Back into its record as a value not posted yet: in place when that record is the current
// one (an import replaced the take there); otherwise the record is found again, and one that is
// gone, or was new, comes back as a new record with what was typed for it.
void TTakeUndo::PutBackTake(TItem& Item) {
  const TDataSetState state = fTable->State();
  const bool here =
      Item.key ? state != dsInsert && fTable->RecordKey() == Item.key : state == dsInsert;
  if (!here) {
    if (state != dsBrowse) fTable->Post();
    if (!Item.key || !fTable->Locate(*Item.key)) {
      fTable->Append();
      fTable->FieldByName("Name")->SetAsString(Item.name.toStdString());
      fTable->FieldByName("Info")->SetAsString(Item.info.toStdString());
    }
  }
  RebuiltWaveStream wave(Item.take->TakePath(), Item.take->Plan());
  fFonora->ImportFromStream(&wave);
}

// The replaced recording goes back into its record by a post, as the user would put it back;
// the one that replaced it is kept first, so that this Undo can be undone too.
void TTakeUndo::PutBackReplaced(TItem& Item) {
  if (fTable->State() != dsBrowse) fTable->Post();
  if (!Item.key || !fTable->Locate(*Item.key))
    throw Exception("The record of the replaced recording is gone; it stays kept for recovery");
  std::unique_ptr<TItem> newer = CopyStoredRecording();
  try {
    fTable->Edit();
    RebuiltWaveStream wave(Item.take->TakePath(), Item.take->Plan());
    fFonora->ImportFromStream(&wave);
    fTable->Post();
  } catch (...) {
    if (fTable->State() != dsBrowse) fTable->Cancel();
    if (newer) newer->take->Remove();
    throw;
  }
  Item.take->Remove();
  Item.take.reset();
  if (!newer) return;
  fPrepared = std::move(newer);
  Offer("Earlier recording back; the newer one is kept");
}

}  // namespace fonora
