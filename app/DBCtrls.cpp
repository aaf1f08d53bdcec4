// Data-aware controls (see DBCtrls.h).
#include "DBCtrls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QStyle>
#include <QToolButton>

#include "DemoApplication.h"

namespace fonora {

// ---- TDBNavigator --------------------------------------------------------------------------

// Hears every state, record and activity change of the data source.
class TDBNavigator::TNavDataLink : public TDataLink {
 public:
  // The navigator owns this link through fLink, so the plain pointer back to it needs no ownership
  // of its own.
  explicit TNavDataLink(TDBNavigator* Navigator) : fNavigator(Navigator) {}

 protected:
  void ActiveChanged() override { fNavigator->UpdateButtons(); }
  void EditingChanged() override { fNavigator->UpdateButtons(); }
  // The field is ignored: UpdateButtons reads the whole state again, whichever field or record
  // changed.
  void RecordChanged(TField*) override { fNavigator->UpdateButtons(); }

 private:
  TDBNavigator* fNavigator;
};

namespace {

// One row of kButtons. Icon is used only where HasIcon is true; in the other rows Glyph becomes
// the button's text and Icon has no effect.
struct TButtonInfo {
  const char* Name;
  const char* Hint;
  const char* Glyph;  // text shown when the style has no icon
  QStyle::StandardPixmap Icon;
  bool HasIcon;
};

// The rows must stand in the order of TNavigateBtn, because the row number is cast to that type on
// a click and fButtons is indexed by it. Row 5, for example, is "Delete" and has to be nbDelete. A
// row left out would still compile and leave a null Name at the end.
const TButtonInfo kButtons[TDBNavigator::kButtonCount] = {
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

// The link is made before the buttons exist, so UpdateButtons, which uses each entry of fButtons,
// may run only after the loop has filled them.
TDBNavigator::TDBNavigator(QWidget* Parent)
    : QWidget(Parent), fLink(std::make_unique<TNavDataLink>(this)) {
  setObjectName("DBNavigator");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  for (int i = 0; i < kButtonCount; ++i) {
    auto* b = new QToolButton(this);
    const TButtonInfo& info = kButtons[i];
    b->setObjectName(QString("Nav") + info.Name);
    b->setToolTip(info.Hint);
    b->setStatusTip(info.Hint);
    // Without focus on the buttons, a click leaves the focus in the edit being typed in, and that
    // edit's focusOutEvent does not run.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(25, 25);
    if (info.HasIcon)
      b->setIcon(style()->standardIcon(info.Icon));
    else
      b->setText(QString::fromUtf8(info.Glyph));
    // The number is captured by value since the loop variable is gone when the click comes.
    // Guarded shows an exception of the data set instead of letting it leave the slot.
    connect(b, &QToolButton::clicked, this,
            [this, i] { Guarded([&] { BtnClick(static_cast<TNavigateBtn>(i)); }); });
    layout->addWidget(b);
    fButtons[i] = b;
  }
  // The question can be replaced by the owner. Cancel is the default button, so Enter alone
  // deletes nothing.
  AskDelete = [](QWidget* Parent) {
    return QMessageBox::question(Parent, "Confirm", "Delete record?",
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
  };
  UpdateButtons();
}

// Defined here because destroying fLink needs the complete TNavDataLink, which only this file has.
TDBNavigator::~TDBNavigator() = default;

TDataSource* TDBNavigator::DataSource() const { return fLink->DataSource(); }

void TDBNavigator::SetDataSource(TDataSource* Value) {
  fLink->SetDataSource(Value);
  UpdateButtons();
}

// Derives the enabled state of the ten buttons from the data set. Without an active data set, or
// with the navigator itself disabled, active is false and they all go off. On the first of several
// records, bof turns First and Prior off while Next and Last stay on.
void TDBNavigator::UpdateButtons() {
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
  // Bof and Eof together outside an edit count as having no record to delete, even if IsEmpty is
  // false.
  fButtons[nbDelete]->setEnabled(canModify && !empty && !(bof && eof && !editing));
  fButtons[nbEdit]->setEnabled(canModify && !editing);
  fButtons[nbPost]->setEnabled(canModify && editing);
  fButtons[nbCancel]->setEnabled(canModify && editing);
  fButtons[nbRefresh]->setEnabled(active);
}

// Looks the data set up again, as it may have closed since the buttons were last updated; in that
// case the click does nothing.
void TDBNavigator::BtnClick(TNavigateBtn Btn) {
  TDataSet* ds = fLink->Active() ? fLink->DataSet() : nullptr;
  if (ds == nullptr) return;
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
      // The question is skipped when fConfirmDelete is off or no function is set; calling an empty
      // function object would throw.
      if (!fConfirmDelete || !AskDelete || AskDelete(window())) ds->Delete();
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
}

// ---- TDBEdit -------------------------------------------------------------------------------

TDBEdit::TDBEdit(QWidget* Parent) : QLineEdit(Parent) {
  fLink.SetControl(this);
  // The link calls back for four events. Data and activity changes reload the text, while an
  // editing change sets only the read-only flag and so leaves typed text alone.
  fLink.OnDataChange = [this](TObject*) { LoadFromField(); };
  fLink.OnEditingChange = [this](TObject*) { setReadOnly(!fLink.Field() || !fLink.CanModify()); };
  fLink.OnUpdateData = [this](TObject*) { StoreToField(); };
  fLink.OnActiveChange = [this](TObject*) { LoadFromField(); };
  // textEdited comes from the user's typing and not from setText; fLoading guards the load as
  // well.
  connect(this, &QLineEdit::textEdited, this, [this] {
    if (!fLoading) fLink.Modified();
  });
  LoadFromField();
}

// Unlinks while the line edit still exists, since the callbacks hold a pointer to it.
TDBEdit::~TDBEdit() { fLink.SetDataSource(nullptr); }

void TDBEdit::SetDataSource(TDataSource* Value) {
  fLink.SetDataSource(Value);
  LoadFromField();
}

void TDBEdit::SetDataField(const std::string& Value) {
  fLink.SetFieldName(Value);
  LoadFromField();
}

void TDBEdit::LoadFromField() {
  fLoading = true;
  TField* f = fLink.Field();
  // The limit is set before the text because setText cuts to the current limit: going from a field
  // of size 10 to one of 40 would otherwise lose text. Without a field size the limit is 32767.
  setMaxLength(f && f->Size() > 0 ? f->Size() : 32767);
  // setText also clears isModified, which the Escape handling and the main form's close question
  // rely on.
  setText(f ? QString::fromStdString(f->AsString()) : QString());
  setReadOnly(!f || !fLink.CanModify());
  setEnabled(f != nullptr || !fLink.Active());
  fLoading = false;
}

void TDBEdit::StoreToField() {
  if (TField* f = fLink.Field()) f->SetAsString(text().toStdString());
}

// Answers whether the text may change. If Edit throws, Guarded shows the reason and editing stays
// false.
bool TDBEdit::BeginEdit() {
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
  // An arrow key has no text, and Tab or Ctrl+C give a control character, so these begin no edit;
  // "a" does.
  const QString text = Event->text();
  return !text.isEmpty() && text.at(0).isPrint();
}

}  // namespace

void TDBEdit::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && fLink.Editing() && isModified()) {
    // Escape drops what was typed, as the record had it.
    fLink.Reset();
    selectAll();
    Event->accept();
    return;
  }
  // The data set goes into edit state before the text changes. Testing the key first lets the
  // cursor move without starting an edit.
  if (ChangesText(Event) && !BeginEdit()) {
    Event->accept();  // the data set cannot be edited: the text stays as stored
    return;
  }
  QLineEdit::keyPressEvent(Event);
}

void TDBEdit::inputMethodEvent(QInputMethodEvent* Event) {
  // Composed input does not pass through keyPressEvent, so it needs the same test here.
  if (!BeginEdit()) {
    Event->accept();
    return;
  }
  QLineEdit::inputMethodEvent(Event);
}

// The base class runs even when storing the text fails, so the line edit still takes note of the
// lost focus.
void TDBEdit::focusOutEvent(QFocusEvent* Event) {
  // Leaving the control hands a typed text to the record buffer.
  if (fLink.IsModified()) Guarded([&] { fLink.UpdateRecord(); });
  QLineEdit::focusOutEvent(Event);
}

}  // namespace fonora
