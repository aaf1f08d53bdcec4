// SPDX-License-Identifier: MIT
// Data-aware Qt controls over the data-set layer: a navigator and a line edit.
//
// DbNavigator moves through and edits the records of its data source's data set: ten
// buttons (first, prior, next, last, insert, delete, edit, post, cancel, refresh), each with
// a hint naming its keyboard shortcut, enabled as the data set's state allows; delete asks for
// confirmation first. InstallShortcuts gives a window the keys desktop data forms use.
// DbEdit shows one field of the current record; typing puts the data set into edit mode,
// the text goes into the field when the record is posted (or the edit leaves the control),
// and the field's size limits the length.
//
// Both follow their data source through a data link, so they refresh themselves on every
// change of state, record or field. Failures of the data set (a post the engine refuses)
// reach the application's exception handling.
#pragma once

#include <QKeySequence>
#include <QLineEdit>
#include <QList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "db/DB.h"

class QToolButton;

namespace fonora {

class DbNavigator : public QWidget {
  Q_OBJECT

 public:
  enum NavigateButton {
    nbFirst,
    nbPrior,
    nbNext,
    nbLast,
    nbInsert,
    nbDelete,
    nbEdit,
    nbPost,
    nbCancel,
    nbRefresh
  };
  static constexpr int kButtonCount = nbRefresh + 1;

  explicit DbNavigator(QWidget* Parent = nullptr);
  ~DbNavigator() override;

  TDataSource* DataSource() const;
  void SetDataSource(TDataSource* Value);
  QToolButton* Button(NavigateButton Btn) const { return fButtons[Btn]; }
  // Runs a button's action as a click does (delete asks first unless ConfirmDelete is off).
  void BtnClick(NavigateButton Btn);
  bool ConfirmDelete() const { return fConfirmDelete; }
  void SetConfirmDelete(bool Value) { fConfirmDelete = Value; }

  // Makes the navigator's keys work anywhere in Window (while its buttons are enabled):
  // Ctrl+Home first, PgUp prior, PgDn next, Ctrl+End last, Insert or Ctrl+N insert,
  // Ctrl+Delete (Ctrl+Shift+Delete inside a text field) delete, F2 edit, Ctrl+S or Ctrl+Enter
  // post, Escape cancel, F5 refresh.
  void InstallShortcuts(QWidget* Window);
  // The keys of a button, as InstallShortcuts binds them (the first one is the tooltip's).
  static QList<QKeySequence> Keys(NavigateButton Btn);

  // The question asked before a delete; the default is "Delete record?".
  std::function<QString()> DeleteQuestion;
  // Asked before a delete; the default shows a question box with DeleteQuestion's text.
  // Answers whether to delete.
  std::function<bool(QWidget* Parent, const QString& Question)> AskDelete;
  // Run around every button's action, clicked or keyed: BeforeAction first (an application
  // keeps there what the action would drop; answering false leaves the action undone),
  // AfterAction once the action has succeeded.
  std::function<bool(NavigateButton Btn)> BeforeAction;
  std::function<void(NavigateButton Btn)> AfterAction;

 private:
  class NavigatorLink;
  void UpdateButtons();

  std::unique_ptr<NavigatorLink> fLink;
  std::array<QToolButton*, kButtonCount> fButtons{};
  bool fConfirmDelete = true;
};

class DbEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit DbEdit(QWidget* Parent = nullptr);
  ~DbEdit() override;

  TDataSource* DataSource() const { return fLink.DataSource(); }
  void SetDataSource(TDataSource* Value);
  const std::string& DataField() const { return fLink.FieldName(); }
  void SetDataField(const std::string& Value);
  TField* Field() const { return fLink.Field(); }

 protected:
  // Lets Ctrl+Home and Ctrl+End reach the window (records), keeps Ctrl+Delete (a word).
  bool event(QEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void focusOutEvent(QFocusEvent* Event) override;
  void inputMethodEvent(QInputMethodEvent* Event) override;

 private:
  // Puts the data set into edit mode before the text changes; false when it cannot be.
  bool BeginEdit();
  void LoadFromField();
  void StoreToField();

  TFieldDataLink fLink;
  bool fLoading = false;
};

}  // namespace fonora
