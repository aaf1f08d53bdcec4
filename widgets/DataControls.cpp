// SPDX-License-Identifier: MIT
// Data-aware controls (see DataControls.h).
#include "widgets/DataControls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QStyle>
#include <QToolButton>
#include <algorithm>

#include "widgets/Guarded.h"

namespace fonora {

// ---- DbNavigator --------------------------------------------------------------------------

// Hears every state, record and activity change of the data source.
class DbNavigator::NavigatorLink : public TDataLink {
 public:
  // The back pointer is not owned. The navigator holds this link in a unique_ptr, so the link
  // cannot outlive it.
  explicit NavigatorLink(DbNavigator* navigator) : fNavigator(navigator) {}

 protected:
  void ActiveChanged() override { fNavigator->UpdateButtons(); }
  void EditingChanged() override { fNavigator->UpdateButtons(); }
  void RecordChanged(TField*) override { fNavigator->UpdateButtons(); }

 private:
  DbNavigator* fNavigator;
};

namespace {

// Icon is read only when HasIcon is true; otherwise Glyph is decoded as UTF-8 and becomes the
// button's text.
struct ButtonInfo {
  const char* Name;
  const char* Hint;
  const char* Glyph;  // text shown when the style has no icon
  QStyle::StandardPixmap Icon;
  bool HasIcon;
};

// Rows stand in the order of NavigateButton, because the constructor casts the row number to the
// enum: row 5 must be Delete because DeleteButton is 5. Moving a row without the enum would give a
// button another one's action and keys.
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

// Builds the buttons from kButtons, then sizes them, sets the default delete functions and
// computes the enabled states. UpdateButtons uses the pointers in fButtons unchecked, so nothing
// may trigger it before the loop has filled the array.
DbNavigator::DbNavigator(QWidget* parent)
    : QWidget(parent), fLink(std::make_unique<NavigatorLink>(this)) {
  setObjectName("DBNavigator");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    auto* b = new QToolButton(this);
    const ButtonInfo& info = kButtons[i];
    b->setObjectName(QString("Nav") + info.Name);
    const QList<QKeySequence> shortcutKeys = keys(static_cast<NavigateButton>(i));
    // The first key goes into the hint, so Post reads "Post edit (Ctrl+S)" where the platform
    // writes keys that way. The accessible name below stays the bare hint.
    const QString hint =
        shortcutKeys.isEmpty()
            ? QString(info.Hint)
            : QString("%1 (%2)").arg(info.Hint,
                                     shortcutKeys.first().toString(QKeySequence::NativeText));
    b->setToolTip(hint);
    b->setStatusTip(hint);
    b->setAccessibleName(info.Hint);
    // A click leaves the keyboard focus where it was. Pressing Post therefore does not send a
    // focused DbEdit its focusOutEvent; its text has to reach the field through the link's
    // OnUpdateData.
    b->setFocusPolicy(Qt::NoFocus);
    if (info.HasIcon)
      b->setIcon(style()->standardIcon(info.Icon));
    else
      b->setText(QString::fromUtf8(info.Glyph));
    // The index is captured by value because the loop variable is gone when the click comes. The
    // guard keeps a data set exception from passing through Qt's signal delivery.
    connect(b, &QToolButton::clicked, this,
            [this, i] { guarded([&] { clickButton(static_cast<NavigateButton>(i)); }); });
    layout->addWidget(b);
    fButtons[i] = b;
  }
  // All square and of one size: 25 pixels at the usual fonts, larger where a large font's glyph
  // needs it.
  int side = 25;
  // Runs after the loop because a size hint depends on the icon or text already set. If no hint
  // exceeds 22 by 24 the side stays 25; one button wanting 31 by 28 makes them all 31.
  for (QToolButton* b : fButtons)
    side = std::max({side, b->sizeHint().width(), b->sizeHint().height()});
  for (QToolButton* b : fButtons) b->setFixedSize(side, side);
  deleteQuestion = [] { return QStringLiteral("Delete record?"); };
  // Cancel is the default button, so pressing Enter at once does not delete. Only an explicit Ok
  // answers true.
  askDelete = [](QWidget* owner, const QString& question) {
    return QMessageBox::question(owner, "Confirm", question, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
  };
  UpdateButtons();
}

// Defined here because NavigatorLink is complete only in this file, and unique_ptr needs the
// complete type to delete it.
DbNavigator::~DbNavigator() = default;

// Order matters within a list: the constructor shows the first key in the tooltip, while
// installShortcuts binds them all.
QList<QKeySequence> DbNavigator::keys(NavigateButton btn) {
  switch (btn) {
    case FirstButton:
      return {QKeySequence(Qt::CTRL | Qt::Key_Home)};
    case PriorButton:
      return {QKeySequence(Qt::Key_PageUp)};
    case NextButton:
      return {QKeySequence(Qt::Key_PageDown)};
    case LastButton:
      return {QKeySequence(Qt::CTRL | Qt::Key_End)};
    case InsertButton:
      return {QKeySequence(Qt::Key_Insert), QKeySequence(Qt::CTRL | Qt::Key_N)};
    case DeleteButton:
      // Ctrl+Delete deletes a word inside a text field; Ctrl+Shift+Delete works there too.
      return {QKeySequence(Qt::CTRL | Qt::Key_Delete),
              QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)};
    case EditButton:
      return {QKeySequence(Qt::Key_F2)};
    case PostButton:
      // Qt tells the main Return key from the keypad's Enter, so both are listed.
      return {QKeySequence(Qt::CTRL | Qt::Key_S), QKeySequence(Qt::CTRL | Qt::Key_Return),
              QKeySequence(Qt::CTRL | Qt::Key_Enter)};
    case CancelButton:
      return {QKeySequence(Qt::Key_Escape)};
    case RefreshButton:
      return {QKeySequence(Qt::Key_F5)};
  }
  // Reached only for a value outside the enum, which then has no keys.
  return {};
}

// Call it once per window. A second call would bind the same keys again, and Qt reports a key with
// two matching shortcuts as ambiguous instead of activating one. The shortcuts belong to the
// window, but their connections end with the navigator, which is the context object.
void DbNavigator::installShortcuts(QWidget* window) {
  for (int i = 0; i < kButtonCount; ++i) {
    const auto btn = static_cast<NavigateButton>(i);
    for (const QKeySequence& key : keys(btn)) {
      auto* shortcut = new QShortcut(key, window);
      shortcut->setContext(Qt::WindowShortcut);
      // Through the button, so a key does only what a click could do now.
      connect(shortcut, &QShortcut::activated, this, [this, btn] {
        if (fButtons[btn]->isEnabled()) guarded([&] { clickButton(btn); });
      });
    }
  }
}

TDataSource* DbNavigator::dataSource() const { return fLink->DataSource(); }

// Updates the buttons itself, so they match the new source whatever the link reports during the
// change.
void DbNavigator::setDataSource(TDataSource* value) {
  fLink->SetDataSource(value);
  UpdateButtons();
}

// Recomputes all the buttons from the data set's present state and keeps nothing between calls, so
// it may be called at any time after construction.
void DbNavigator::UpdateButtons() {
  TDataSet* ds = fLink->Active() ? fLink->DataSet() : nullptr;
  // Each flag below begins with active or canModify, so a null ds is not dereferenced.
  const bool active = ds != nullptr && isEnabled();
  const bool editing = active && (ds->State() == dsEdit || ds->State() == dsInsert);
  // Either the data set or the link can forbid changes.
  const bool canModify = active && ds->CanModify() && !fLink->ReadOnly();
  const bool bof = active && ds->Bof();
  const bool eof = active && ds->Eof();
  const bool empty = active && ds->IsEmpty();
  fButtons[FirstButton]->setEnabled(active && !bof);
  fButtons[PriorButton]->setEnabled(active && !bof);
  fButtons[NextButton]->setEnabled(active && !eof);
  fButtons[LastButton]->setEnabled(active && !eof);
  fButtons[InsertButton]->setEnabled(canModify);
  // Bof and Eof both true count as having no current record, unless an edit or insert is under
  // way. While browsing with both true Delete is off; in dsInsert with both true it is on if
  // IsEmpty answers false.
  fButtons[DeleteButton]->setEnabled(canModify && !empty && !(bof && eof && !editing));
  // Edit excludes Post and Cancel: when changes are allowed, either Edit is enabled or the other
  // two are.
  fButtons[EditButton]->setEnabled(canModify && !editing);
  fButtons[PostButton]->setEnabled(canModify && editing);
  fButtons[CancelButton]->setEnabled(canModify && editing);
  fButtons[RefreshButton]->setEnabled(active);
}

// Does not check whether the button is enabled; the shortcuts do that before calling. Exceptions
// from the data set leave this method and skip the update and afterAction, so event code must call
// it through guarded.
void DbNavigator::clickButton(NavigateButton btn) {
  TDataSet* ds = fLink->Active() ? fLink->DataSet() : nullptr;
  if (ds == nullptr) return;
  // A false answer ends the call before the delete question and without afterAction.
  if (beforeAction && !beforeAction(btn)) return;
  switch (btn) {
    case FirstButton:
      ds->First();
      break;
    case PriorButton:
      ds->Prior();
      break;
    case NextButton:
      ds->Next();
      break;
    case LastButton:
      ds->Last();
      break;
    case InsertButton:
      ds->Insert();
      break;
    case DeleteButton:
      // With confirmation off or askDelete empty the record is deleted without a question. An
      // empty deleteQuestion only brings back the default text.
      if (!fConfirmDelete || !askDelete ||
          askDelete(window(), deleteQuestion ? deleteQuestion() : QString("Delete record?")))
        ds->Delete();
      break;
    case EditButton:
      ds->Edit();
      break;
    case PostButton:
      ds->Post();
      break;
    case CancelButton:
      ds->Cancel();
      break;
    case RefreshButton:
      ds->Refresh();
      break;
  }
  // Comes before afterAction, so the callback finds the buttons in their new state.
  UpdateButtons();
  if (afterAction) afterAction(btn);
}

// ---- DbEdit -------------------------------------------------------------------------------

DbEdit::DbEdit(QWidget* parent) : QLineEdit(parent) {
  // The link drives the control through these callbacks: data and activity changes reload the
  // text, a change of editing state only switches read-only, and a request for data stores the
  // text.
  fLink.SetControl(this);
  fLink.OnDataChange = [this](TObject*) { LoadFromField(); };
  fLink.OnEditingChange = [this](TObject*) { setReadOnly(!fLink.Field() || !fLink.CanModify()); };
  fLink.OnUpdateData = [this](TObject*) { StoreToField(); };
  fLink.OnActiveChange = [this](TObject*) { LoadFromField(); };
  // Qt sends textEdited for user edits but not for setText; fLoading also keeps a load from
  // marking the record as modified.
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!fLoading) fLink.Modified();
  });
  LoadFromField();
}

// Detaches while the control is still whole, since the link's callbacks capture this and use the
// line edit.
DbEdit::~DbEdit() { fLink.SetDataSource(nullptr); }

void DbEdit::setDataSource(TDataSource* value) {
  fLink.SetDataSource(value);
  LoadFromField();
}

void DbEdit::setDataField(const QString& value) {
  fLink.SetFieldName(value.toStdString());
  LoadFromField();
}

void DbEdit::LoadFromField() {
  fLoading = true;
  TField* f = fLink.Field();
  // The limit is set before the text because QLineEdit cuts text to it: a limit of 10 left from
  // the previous field would shorten a 30-character value. A size of 0 or less means no limit from
  // the field, and 32767 is QLineEdit's own default.
  setMaxLength(f && f->Size() > 0 ? f->Size() : 32767);
  // setText also clears isModified, which keyPressEvent relies on to tell typed text from loaded
  // text.
  setText(f ? QString::fromStdString(f->AsString()) : QString());
  setReadOnly(!f || !fLink.CanModify());
  // Disabled only when the link is active but has no field. With an inactive link the control
  // stays enabled, empty and read-only.
  setEnabled(f != nullptr || !fLink.Active());
  fLoading = false;
}

void DbEdit::StoreToField() {
  if (TField* f = fLink.Field()) f->SetAsString(text().toStdString());
}

bool DbEdit::BeginEdit() {
  if (!fLink.Field()) return false;
  // Stays false if Edit throws: guarded reports the exception and returns normally, and the caller
  // sees a refusal.
  bool editing = false;
  guarded([&] { editing = fLink.Edit(); });
  return editing;
}

namespace {

// Whether the key changes the text of a line edit (typing, deleting, pasting, cutting).
bool ChangesText(QKeyEvent* event) {
  // These keys are matched by name because their text is empty or a control character, which the
  // printable test below would miss.
  if (event->matches(QKeySequence::Paste) || event->matches(QKeySequence::Cut) ||
      event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo) ||
      event->matches(QKeySequence::Delete) || event->matches(QKeySequence::DeleteEndOfWord) ||
      event->matches(QKeySequence::DeleteStartOfWord) || event->key() == Qt::Key_Backspace)
    return true;
  const QString text = event->text();
  // The empty test must come first, as at(0) needs a character. An "a" answers true, an arrow key
  // false.
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

bool DbEdit::event(QEvent* event) {
  // Qt sends this event to the focused widget before it runs a shortcut. Accepting it claims the
  // key as ordinary input; ignoring it lets the shortcut run. Returning true keeps QLineEdit from
  // deciding otherwise.
  if (event->type() == QEvent::ShortcutOverride) {
    // The comparison includes the modifiers exactly, so Ctrl+Shift+Home and Ctrl+Shift+Delete go
    // on to QLineEdit.
    const QKeyCombination key = static_cast<QKeyEvent*>(event)->keyCombination();
    // Ctrl+Home and Ctrl+End move between records even from inside the field (a one-line
    // field has no document start or end of its own to go to) ...
    if (key == QKeyCombination(Qt::CTRL, Qt::Key_Home) ||
        key == QKeyCombination(Qt::CTRL, Qt::Key_End)) {
      event->ignore();
      return true;
    }
    // ... while Ctrl+Delete deletes the next word here, not the record.
    if (key == QKeyCombination(Qt::CTRL, Qt::Key_Delete)) {
      event->accept();
      return true;
    }
  }
  return QLineEdit::event(event);
}

void DbEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && fLink.Editing() && isModified()) {
    // Escape drops what was typed, as the record had it.
    fLink.Reset();
    selectAll();
    // Accepted so that the key does not travel on to a parent, such as a dialog that Escape would
    // close.
    event->accept();
    return;
  }
  // Edit mode must begin before QLineEdit handles the key, so that a reload it causes cannot
  // overwrite the new character. Keys that only move the cursor skip BeginEdit.
  if (ChangesText(event) && !BeginEdit()) {
    event->accept();  // the data set cannot be edited: the text stays as stored
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DbEdit::inputMethodEvent(QInputMethodEvent* event) {
  // Composed input does not pass through keyPressEvent, so it needs its own request for edit mode.
  if (!BeginEdit()) {
    event->accept();
    return;
  }
  QLineEdit::inputMethodEvent(event);
}

void DbEdit::focusOutEvent(QFocusEvent* event) {
  // Leaving the control hands a typed text to the record buffer.
  if (fLink.IsModified()) guarded([&] { fLink.UpdateRecord(); });
  QLineEdit::focusOutEvent(event);
}

}  // namespace fonora
