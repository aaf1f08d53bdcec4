// SPDX-License-Identifier: MIT
// TRecoveryOffer: finds the takes with TakeSearch, describes each by its song, time and length
// and by where Store would put it (the recovery library's own answer, with the length of the
// recording it would replace), and stores, saves or removes them through the recovery library.
#include "RecoveryOffer.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <algorithm>
#include <climits>

#include "DBForm.h"
#include "DemoApplication.h"
#include "db/DBEngine.h"
#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeRebuild.h"
#include "recovery/TakeStore.h"
#include "session/RecordingInfo.h"
#include "widgets/SoundMonitor.h"

namespace fonora {
namespace {

// A stored recording read in place, for its length.
class BlobReadStream : public TStream {
 public:
  explicit BlobReadStream(TBlobReader& Reader) : fReader(Reader) {}
  int32_t Read(void* Buffer, int32_t Count) override {
    const int32_t n = fReader.ReadAt(fPosition, Buffer, Count);
    fPosition += n;
    return n;
  }
  int32_t Write(const void*, int32_t) override { return 0; }
  int32_t Seek(int32_t Offset, uint16_t Origin) override {
    const int64_t base = Origin == soFromBeginning ? 0
                         : Origin == soFromCurrent ? fPosition
                                                   : fReader.Size();
    fPosition = std::clamp<int64_t>(base + Offset, 0, std::min<int64_t>(fReader.Size(), INT32_MAX));
    return static_cast<int32_t>(fPosition);
  }

 private:
  TBlobReader& fReader;
  int64_t fPosition = 0;
};

QString LengthText(float Ms) {
  return Ms < 0 ? QString("length unknown") : SoundMonitor::timeText(int64_t(Ms));
}

// Where Store would put Take, in a person's words.
QString DestinationText(const TakeDestination& D, float HeldMs) {
  if (!D.key) return "as a new record: " + QString::fromStdString(D.why);
  const QString into = QString("into record %1").arg(*D.key);
  if (D.heldBytes == 0) return into + " (it holds no recording)";
  return into + ", replacing its recording of " + LengthText(HeldMs);
}

}  // namespace

TRecoveryOffer::TRecoveryOffer(QWidget* Parent, TTable* Table,
                               std::function<std::string(QFileDialog&)> RunFileDialog,
                               std::function<void(const QString&)> Note)
    : fParent(Parent),
      fTable(Table),
      fRunFileDialog(std::move(RunFileDialog)),
      fNote(std::move(Note)) {}

void TRecoveryOffer::Offer(const std::string& TemporaryFile, bool ReadOnly,
                           const QString& SaveFolder) {
  // Takes are kept in the cache folder, or beside a temporary file the form names elsewhere.
  std::vector<std::string> folders{DefaultTakeFolder()};
  const std::string& temp = TemporaryFile;
  if (const size_t slash = temp.rfind('/');
      slash != std::string::npos && slash > 0 && temp.substr(0, slash) != folders.front())
    folders.push_back(temp.substr(0, slash));
  TakeSearch found = TakeSearch::In(folders);
  // The takes of this database that hold sound (the others are for `fonora db recover`); those
  // whose record holds them already are removed, not offered.
  const std::string database = fTable->DatabaseName();
  const TakeDatabase identity = TakeDatabaseOf(*fTable);
  RemoveStoredTakes(found, database);
  std::vector<HeldTake*> takes;
  QStringList lines;
  for (const auto& t : found.takes) {
    const TakeRecord& r = t->Record();
    if (!TakeBelongsTo(r, identity) || t->Plan().dataBytes == 0) continue;
    takes.push_back(t.get());
    float ms = -1;
    try {
      RebuiltWaveStream wave(t->TakePath(), t->Plan());
      ms = RecordingInfo::Read(&wave, false).DurationByRate();
    } catch (const Exception&) {
    }
    QString where;
    QString song;
    try {
      float heldMs = -1;
      const TakeDestination found = WhereTakeGoes(*t, database, [&](TBlobReader& Held) {
        BlobReadStream held(Held);
        heldMs = RecordingInfo::Read(&held, false).DurationByRate();
      });
      where = "Store puts it " + DestinationText(found, heldMs);
      song = QString::fromStdString(found.name);
    } catch (const Exception& e) {
      where = "Store cannot tell where it goes: " + QString::fromStdString(e.Message());
    }
    lines << QString("\u201c%1\u201d, recorded %2, %3 long\n    %4")
                 .arg(song.isEmpty() ? QString("(no name)") : song,
                      QString::fromStdString(TakeTimeText(r.started)), LengthText(ms), where);
  }
  if (takes.empty()) return;

  QMessageBox box(QMessageBox::Question, kApplicationTitle,
                  QString("Recovered %1 recording(s) from an earlier run").arg(takes.size()),
                  QMessageBox::NoButton, fParent);
  box.setObjectName("RecoveryPrompt");
  box.setInformativeText(lines.join('\n'));
  // One role for the three actions, so that they stay in this order on every platform.
  QPushButton* store = box.addButton("Store", QMessageBox::ActionRole);
  QPushButton* storeNew = box.addButton("Store as new record", QMessageBox::ActionRole);
  QPushButton* saveAs = box.addButton("Save as\u2026", QMessageBox::ActionRole);
  QPushButton* discard = box.addButton("Discard", QMessageBox::ActionRole);
  QPushButton* later = box.addButton("Later", QMessageBox::RejectRole);
  store->setToolTip("Store each recording as said above");
  storeNew->setToolTip("Store each recording into a new record, with the values kept for it");
  saveAs->setToolTip("Write each recording as a WAVE file");
  discard->setToolTip("Delete these recordings for good");
  later->setToolTip("Keep them and ask again at the next start");
  store->setEnabled(!ReadOnly);
  storeNew->setEnabled(!ReadOnly);
  box.setDefaultButton(ReadOnly ? later : store);
  box.setEscapeButton(later);
  box.exec();
  QAbstractButton* answer = box.clickedButton();
  if (answer == store || answer == storeNew)
    Store(takes, answer == storeNew);
  else if (answer == saveAs)
    Save(takes, SaveFolder);
  else if (answer == discard)
    Discard(takes);
  // Later (or the window closed): the takes stay, and the next start asks again.
}

void TRecoveryOffer::Store(const std::vector<HeldTake*>& Takes, bool AsNewRecords) {
  QStringList failures;
  int stored = 0;
  for (HeldTake* t : Takes) {
    try {
      StoreTake(*t, fTable->DatabaseName(), AsNewRecords);
      ++stored;
    } catch (const std::exception& e) {
      failures << QString::fromStdString(TakeTimeText(t->Record().started) + ": " + e.what());
    }
  }
  if (stored > 0) {
    fTable->Refresh();
    fNote(QString("Stored %1 recovered recording(s)").arg(stored));
  }
  if (!failures.isEmpty())
    throw TDetailedException(Format("%d recovered recording(s) could not be stored; they are kept",
                                    static_cast<int>(failures.size())),
                             failures.join('\n').toStdString());
}

void TRecoveryOffer::Save(const std::vector<HeldTake*>& Takes, const QString& SaveFolder) {
  QStringList failures;
  for (HeldTake* t : Takes) {
    const QString when = QString::fromStdString(TakeTimeText(t->Record().started));
    QFileDialog dlg(fParent, "Save recovered recording of " + when);
    dlg.setObjectName("SaveTakeDlg");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    // The file is created new; an existing one is refused below, never replaced.
    dlg.setOption(QFileDialog::DontConfirmOverwrite);
    dlg.setDirectory(SaveFolder.isEmpty() ? QDir::homePath() : SaveFolder);
    dlg.selectFile(TMainFrm::SafeFileName("Recovered " + when) + ".wav");
    const std::string name = fRunFileDialog(dlg);
    if (name.empty()) break;  // cancelled: this take and the rest stay for the next start
    try {
      SaveTakeAs(*t, name);
    } catch (const std::exception& e) {
      failures << when + ": " + QString::fromStdString(e.what());
    }
  }
  if (!failures.isEmpty())
    throw TDetailedException(Format("%d recovered recording(s) could not be saved; they are kept",
                                    static_cast<int>(failures.size())),
                             failures.join('\n').toStdString());
}

void TRecoveryOffer::Discard(const std::vector<HeldTake*>& Takes) {
  QMessageBox sure(QMessageBox::Warning, kApplicationTitle,
                   QString("Discard %1 recovered recording(s) for good?").arg(Takes.size()),
                   QMessageBox::Yes | QMessageBox::No, fParent);
  sure.setObjectName("DiscardTakesBox");
  sure.setDefaultButton(QMessageBox::No);
  if (sure.exec() != QMessageBox::Yes) return;
  for (HeldTake* t : Takes) t->Remove();
}

}  // namespace fonora
