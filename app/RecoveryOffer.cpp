// TRecoveryOffer: finds the takes with TakeSearch, describes each by its time, length and record,
// and stores, saves or removes them through the recovery library.
#include "RecoveryOffer.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "DBForm.h"
#include "DemoApplication.h"
#include "db/DBTables.h"
#include "platform/rtl/SysUtils.h"
#include "recovery/TakeFinder.h"
#include "recovery/TakeRebuild.h"
#include "recovery/TakeStore.h"
#include "session/RecordingInfo.h"
#include "widgets/SoundMonitor.h"

namespace fonora {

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
    lines << QString("%1, %2, %3")
                 .arg(QString::fromStdString(TakeTimeText(r.started)),
                      ms < 0 ? QString("length unknown") : SoundMonitor::TimeText(int64_t(ms)),
                      r.key ? QString("record key %1").arg(*r.key) : QString("a new record"));
  }
  if (takes.empty()) return;

  QMessageBox box(QMessageBox::Question, kApplicationTitle,
                  QString("Recovered %1 recording(s) from an earlier run").arg(takes.size()),
                  QMessageBox::NoButton, fParent);
  box.setObjectName("RecoveryPrompt");
  box.setInformativeText(lines.join('\n'));
  // One role for the three actions, so that they stay in this order on every platform.
  QPushButton* store = box.addButton("Store", QMessageBox::ActionRole);
  QPushButton* saveAs = box.addButton("Save as\u2026", QMessageBox::ActionRole);
  QPushButton* discard = box.addButton("Discard", QMessageBox::ActionRole);
  QPushButton* later = box.addButton("Later", QMessageBox::RejectRole);
  store->setToolTip("Store each recording into the record it was made for");
  saveAs->setToolTip("Write each recording as a WAVE file");
  discard->setToolTip("Delete these recordings for good");
  later->setToolTip("Keep them and ask again at the next start");
  store->setEnabled(!ReadOnly);
  box.setDefaultButton(ReadOnly ? later : store);
  box.setEscapeButton(later);
  box.exec();
  QAbstractButton* answer = box.clickedButton();
  if (answer == store)
    Store(takes);
  else if (answer == saveAs)
    Save(takes, SaveFolder);
  else if (answer == discard)
    Discard(takes);
  // Later (or the window closed): the takes stay, and the next start asks again.
}

void TRecoveryOffer::Store(const std::vector<HeldTake*>& Takes) {
  QStringList failures;
  int stored = 0;
  for (HeldTake* t : Takes) {
    try {
      StoreTake(*t, fTable->DatabaseName());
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
