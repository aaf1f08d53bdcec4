// SPDX-License-Identifier: MIT
// The window of recordings and its opener: the list set up on the form's table, Refresh, and
// the move of the form's record on a double-click.
#include "RecordingListWindow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "DBForm.h"
#include "FormShortcuts.h"
#include "db/DBTables.h"
#include "widgets/DataControls.h"
#include "widgets/Guarded.h"
#include "widgets/RecordingList.h"

namespace fonora {

const QKeySequence kRecordingListKey(Qt::CTRL | Qt::Key_L);

TRecordingListWindow::TRecordingListWindow(TMainFrm& Form)
    : QWidget(&Form, Qt::Window), fForm(Form) {
  setObjectName("RecordingListWindow");
  setWindowTitle("Recordings");
  setAttribute(Qt::WA_QuitOnClose, false);
  fList = new RecordingList(this);
  fList->setTableName(QString::fromStdString(Form.Table1()->TableName()));
  fList->setSoundField("Voice");
  fList->setNameField("Name");
  fRefresh = new QPushButton("&Refresh", this);
  fRefresh->setToolTip("Read the table again");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(fList, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(new QLabel("Double-click a recording to show it in the form.", this), 1);
  buttons->addWidget(fRefresh);
  layout->addLayout(buttons);
  resize(640, 420);
  connect(fRefresh, &QPushButton::clicked, this, [this] { guarded([this] { fList->refresh(); }); });
  connect(fList, &RecordingList::recordActivated, this,
          [this](qint64 Key) { guarded([this, Key] { MoveForm(Key); }); });
}

void TRecordingListWindow::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  guarded([this] {
    if (!fForm.Table1()) return;
    const QString database = QString::fromStdString(fForm.Table1()->DatabaseName());
    if (!fList->isOpen() || fList->databaseName() != database) {
      fList->setDatabaseName(database);
      fList->open();
    } else {
      fList->refresh();
    }
  });
}

bool TRecordingListWindow::MoveForm(qint64 Key) {
  TTable* table = fForm.Table1();
  if (!table || !table->Active()) return false;
  if (table->RecordKey() == Key) return true;
  // The move posts as Next does, so the form's guard runs around it as around Next: it keeps
  // what the post replaces and offers Undo once the post is done (also when the record is gone,
  // for the post happened all the same).
  DbNavigator* navigator = fForm.DBNavigator();
  if (navigator->beforeAction && !navigator->beforeAction(DbNavigator::NextButton)) return false;
  const bool found = table->Locate(Key);
  if (navigator->afterAction) navigator->afterAction(DbNavigator::NextButton);
  if (!found) {
    fList->statusLabel()->setText(
        "That record is no longer in the table (Refresh reads it again).");
    return false;
  }
  fForm.raise();
  fForm.activateWindow();
  return true;
}

QPushButton* AddRecordingListOpener(TMainFrm& Form, QWidget* Parent) {
  auto* button = new QPushButton("Re&cordings", Parent);
  button->setObjectName("RecordingsBtn");
  button->setToolTip(WithKey("The list of recordings", kRecordingListKey));
  button->setAccessibleName("Recordings");
  QObject::connect(button, &QPushButton::clicked, button, [&Form] {
    guarded([&] {
      if (!Form.Table1()) return;
      // One window per form, made on first use; the form owns it.
      auto* window = Form.findChild<TRecordingListWindow*>(QString(), Qt::FindDirectChildrenOnly);
      if (!window) window = new TRecordingListWindow(Form);
      window->show();
      window->raise();
      window->activateWindow();
    });
  });
  auto* key = new QShortcut(kRecordingListKey, &Form);
  QObject::connect(key, &QShortcut::activated, button, [button] {
    if (button->isEnabled()) button->click();
  });
  return button;
}

}  // namespace fonora
