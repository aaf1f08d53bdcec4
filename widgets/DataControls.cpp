// SPDX-License-Identifier: MIT
// Data-aware controls (see DataControls.h).
#include "widgets/DataControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>

#include "widgets/Guarded.h"

namespace fonora {

// ---- DbNavigator --------------------------------------------------------------------------

// Hears every state, record and activity change of the data source.
class DbNavigator::NavigatorLink : public TDataLink {
 public:
  explicit NavigatorLink(DbNavigator* Navigator) : fNavigator(Navigator) {}

 protected:
  void ActiveChanged() override { fNavigator->UpdateButtons(); }
  void EditingChanged() override { fNavigator->UpdateButtons(); }
  void RecordChanged(TField*) override { fNavigator->UpdateButtons(); }

 private:
  DbNavigator* fNavigator;
};

namespace {

struct ButtonInfo {
  const char* Name;
  const char* Hint;
  const char* Glyph;  // text shown when the style has no icon
  QStyle::StandardPixmap Icon;
  bool HasIcon;
};

const ButtonInfo kButtons[DbNavigator::kButtonCount] = {
    {"First", "First record", "|<", QStyle::SP_MediaSkipBackward, true},
    {"Prior", "Prior record", "<", QStyle::SP_MediaSeekBackward, true},
    {"Next", "Next record", ">", QStyle::SP_MediaSeekForward, true},
    {"Last", "Last record", ">|", QStyle::SP_MediaSkipForward, true},
    {"Insert", "Insert record", "+", QStyle::SP_FileDialogNewFolder, false},
    {"Delete", "Delete record", "\u2212", QStyle::SP_TrashIcon, false},
    {"Edit", "Edit record", "\u25B2", QStyle::SP_FileDialogDetailedView, false},
    {"Post", "Post edit", "\u2714", QStyle::SP_DialogApplyButton, false},
    {"Cancel", "Cancel edit", "\u2716", QStyle::SP_DialogCancelButton, false},
    {"Refresh", "Refresh data", "\u21BB", QStyle::SP_BrowserReload, true},
};

}  // namespace

DbNavigator::DbNavigator(QWidget* Parent)
    : QWidget(Parent), fLink(std::make_unique<NavigatorLink>(this)) {
  setObjectName("DBNavigator");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    auto* b = new QToolButton(this);
    const ButtonInfo& info = kButtons[i];
    b->setObjectName(QString("Nav") + info.Name);
    const QList<QKeySequence> keys = Keys(static_cast<NavigateButton>(i));
    const QString hint =
        keys.isEmpty()
            ? QString(info.Hint)
            : QString("%1 (%2)").arg(info.Hint, keys.first().toString(QKeySequence::NativeText));
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setAccessibleName(info.Hint);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(25, 25);
    if (info.HasIcon)
      b->setIcon(style()->standardIcon(info.Icon));
    else
      b->setText(QString::fromUtf8(info.Glyph));
    connect(b, &QToolButton::clicked, this,
            [this, i] { Guarded([&] { BtnClick(static_cast<NavigateButton>(i)); }); });
    layout->addWidget(b);
    fButtons[i] = b;
  }
  DeleteQuestion = [] { return QStringLiteral("Delete record?"); };
  AskDelete = [](QWidget* Parent, const QString& Question) {
    return QMessageBox::question(Parent, "Confirm", Question, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
  };
  UpdateButtons();
}

DbNavigator::~DbNavigator() = default;

QList<QKeySequence> DbNavigator::Keys(NavigateButton Btn) {
  switch (Btn) {
    case nbFirst:
      return {QKeySequence(Qt::CTRL | Qt::Key_Home)};
    case nbPrior:
      return {QKeySequence(Qt::Key_PageUp)};
    case nbNext:
      return {QKeySequence(Qt::Key_PageDown)};
    case nbLast:
      return {QKeySequence(Qt::CTRL | Qt::Key_End)};
    case nbInsert:
      return {QKeySequence(Qt::Key_Insert), QKeySequence(Qt::CTRL | Qt::Key_N)};
    case nbDelete:
      // Ctrl+Delete deletes a word inside a text field; Ctrl+Shift+Delete works there too.
      return {QKeySequence(Qt::CTRL | Qt::Key_Delete),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)};
    case nbEdit:
      return {QKeySequence(Qt::Key_F2)};
    case nbPost:
      return {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_Return),
              QKeySequence(Qt::CTRL | Qt::Key_Enter)};
    case nbCancel:
      return {QKeySequence(Qt::Key_Escape)};
    case nbRefresh:
      return {QKeySequence(Qt::Key_F5)};
  }
  return {};
}

void DbNavigator::InstallShortcuts(QWidget* Window) {
  for (int i = 0; i < kButtonCount; ++i) {
    const auto btn = static_cast<NavigateButton>(i);
    for (const QKeySequence& key : Keys(btn)) {
      auto* shortcut = new QShortcut(key, Window);
      shortcut->setContext(Qt::WindowShortcut);
      // Through the button, so a key does only what a click could do now.
      connect(shortcut, &QShortcut::activated, this, [this, btn] {
        if (fButtons[btn]->isEnabled()) Guarded([&] { BtnClick(btn); });
      });
    }
  }
}

TDataSource* DbNavigator::DataSource() const { return fLink->DataSource(); }

void DbNavigator::SetDataSource(TDataSource* Value) {
  fLink->SetDataSource(Value);
  UpdateButtons();
}

void DbNavigator::UpdateButtons() {
  TDataSet* ds = fLink->Active() ? fLink->DataSet() : nullptr;
  const bool active = ds != nullptr && isEnabled();
  const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  const bool canModify = active && ds->CanModify() && !fLink->ReadOnly();
  const bool bof = active && ds->Bof();
  const bool eof = active && ds->Eof();
  const bool empty = active && ds->IsEmpty();
  fButtons[nbFirst]->setEnabled(active && !bof);
  fButtons[nbPrior]->setEnabled(active && !bof);
  fButtons[nbNext]->setEnabled(active && !eof);
  fButtons[nbLast]->setEnabled(active && !eof);
  fButtons[nbInsert]->setEnabled(canModify);
  fButtons[nbDelete]->setEnabled(canModify && !empty && !(bof && eof && !editing));
  fButtons[nbEdit]->setEnabled(canModify && !editing);
  fButtons[nbPost]->setEnabled(canModify && editing);
  fButtons[nbCancel]->setEnabled(canModify && editing);
  fButtons[nbRefresh]->setEnabled(active);
}

void DbNavigator::BtnClick(NavigateButton Btn) {
  TDataSet* ds = fLink->Active() ? fLink->DataSet() : nullptr;
  if (ds == nullptr) return;
  if (BeforeAction && !BeforeAction(Btn)) return;
  switch (Btn) {
    case nbFirst:
      ds->First();
      break;
    case nbPrior:
      ds->Prior();
      break;
    case nbNext:
      ds->Next();
      break;
    case nbLast:
      ds->Last();
      break;
    case nbInsert:
      ds->Insert();
      break;
    case nbDelete:
      if (!fConfirmDelete || !AskDelete ||
          AskDelete(window(), DeleteQuestion ? DeleteQuestion() : QString("Delete record?")))
        ds->Delete();
      break;
    case nbEdit:
      ds->Edit();
      break;
    case nbPost:
      ds->Post();
      break;
    case nbCancel:
      ds->Cancel();
      break;
    case nbRefresh:
      ds->Refresh();
      break;
  }
  UpdateButtons();
  if (AfterAction) AfterAction(Btn);
}

// ---- DbEdit -------------------------------------------------------------------------------

DbEdit::DbEdit(QWidget* Parent) : QLineEdit(Parent) {
  fLink.SetControl(this);
  fLink.OnDataChange = [this](TObject*) { LoadFromField(); };
  fLink.OnEditingChange = [this](TObject*) { setReadOnly(!fLink.Field() || !fLink.CanModify()); };
  fLink.OnUpdateData = [this](TObject*) { StoreToField(); };
  fLink.OnActiveChange = [this](TObject*) { LoadFromField(); };
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!fLoading) fLink.Modified();
  });
  LoadFromField();
}

DbEdit::~DbEdit() { fLink.SetDataSource(nullptr); }

void DbEdit::SetDataSource(TDataSource* Value) {
  fLink.SetDataSource(Value);
  LoadFromField();
}

void DbEdit::SetDataField(const std::string& Value) {
  fLink.SetFieldName(Value);
  LoadFromField();
}

void DbEdit::LoadFromField() {
  fLoading = true;
  TField* f = fLink.Field();
  setMaxLength(f && f->Size() > 0 ? f->Size() : 32767);
  setText(f ? QString::fromStdString(f->AsString()) : QString());
  setReadOnly(!f || !fLink.CanModify());
  setEnabled(f != nullptr || !fLink.Active());
  fLoading = false;
}

void DbEdit::StoreToField() {
  if (TField* f = fLink.Field()) f->SetAsString(text().toStdString());
}

bool DbEdit::BeginEdit() {
  if (!fLink.Field()) return false;
  bool editing = false;
  Guarded([&] { editing = fLink.Edit(); });
  return editing;
}

namespace {

// Whether the key changes the text of a line edit (typing, deleting, pasting, cutting).
bool ChangesText(QKeyEvent* Event) {
  if (Event->matches(QKeySequence::Paste) || Event->matches(QKeySequence::Cut) ||
      Event->matches(QKeySequence::Undo) || Event->matches(QKeySequence::Redo) ||
      Event->matches(QKeySequence::Delete) || Event->matches(QKeySequence::DeleteEndOfWord) ||
      Event->matches(QKeySequence::DeleteStartOfWord) || Event->key() == Qt::Key_Backspace)
    return true;
  const QString text = Event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

bool DbEdit::event(QEvent* Event) {
  if (Event->type() == QEvent::ShortcutOverride) {
    const QKeyCombination key = static_cast<QKeyEvent*>(Event)->keyCombination();
    // Ctrl+Home and Ctrl+End move between records even from inside the field (a one-line
    // field has no document start or end of its own to go to) ...
    if (key == QKeyCombination(Qt::CTRL, Qt::Key_Home) ||
        key == QKeyCombination(Qt::CTRL, Qt::Key_End)) {
      Event->ignore();
      return true;
    }
    // ... while Ctrl+Delete deletes the next word here, not the record.
    if (key == QKeyCombination(Qt::CTRL, Qt::Key_Delete)) {
      Event->accept();
      return true;
    }
  }
  return QLineEdit::event(Event);
}

void DbEdit::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && fLink.Editing() && isModified()) {
    // Escape drops what was typed, as the record had it.
    fLink.Reset();
    selectAll();
    Event->accept();
    return;
  }
  if (ChangesText(Event) && !BeginEdit()) {
    Event->accept();  // the data set cannot be edited: the text stays as stored
    return;
  }
  QLineEdit::keyPressEvent(Event);
}

void DbEdit::inputMethodEvent(QInputMethodEvent* Event) {
  if (!BeginEdit()) {
    Event->accept();
    return;
  }
  QLineEdit::inputMethodEvent(Event);
}

void DbEdit::focusOutEvent(QFocusEvent* Event) {
  // Leaving the control hands a typed text to the record buffer.
  if (fLink.IsModified()) Guarded([&] { fLink.UpdateRecord(); });
  QLineEdit::focusOutEvent(Event);
}

}  // namespace fonora
