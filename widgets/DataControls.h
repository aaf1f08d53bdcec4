// SPDX-License-Identifier: MIT
// Data-aware Qt controls over the data-set layer: a navigator and a line edit.
//
// DbNavigator moves through and edits the records of its data source's data set: ten
// buttons (first, prior, next, last, insert, delete, edit, post, cancel, refresh), each with
// a hint naming its keyboard shortcut, enabled as the data set's state allows; delete asks for
// confirmation first. installShortcuts gives a window the keys desktop data forms use.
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
  // Whether a delete asks first (true by default).
  Q_PROPERTY(bool confirmDelete READ confirmDelete WRITE setConfirmDelete)

 public:
  enum NavigateButton {
    FirstButton,
    PriorButton,
    NextButton,
    LastButton,
    InsertButton,
    DeleteButton,
    EditButton,
    PostButton,
    CancelButton,
    RefreshButton
  };
  Q_ENUM(NavigateButton)
  static constexpr int kButtonCount = RefreshButton + 1;

  explicit DbNavigator(QWidget* parent = nullptr);
  ~DbNavigator() override;

  TDataSource* dataSource() const;
  void setDataSource(TDataSource* value);
  QToolButton* button(NavigateButton btn) const { return fButtons[btn]; }
  // Runs a button's action as a click does (delete asks first unless confirmDelete is off).
  void clickButton(NavigateButton btn);
  bool confirmDelete() const { return fConfirmDelete; }
  void setConfirmDelete(bool value) { fConfirmDelete = value; }

  // Makes the navigator's keys work anywhere in window (while its buttons are enabled):
  // Ctrl+Home first, PgUp prior, PgDn next, Ctrl+End last, Insert or Ctrl+N insert,
  // Ctrl+Delete (Ctrl+Shift+Delete inside a text field) delete, F2 edit, Ctrl+S or Ctrl+Enter
  // post, Escape cancel, F5 refresh.
  void installShortcuts(QWidget* window);
  // The keys of a button, as installShortcuts binds them (the first one is the tooltip's).
  static QList<QKeySequence> keys(NavigateButton btn);

  // The question asked before a delete; the default is "Delete record?".
  std::function<QString()> deleteQuestion;
  // Asked before a delete; the default shows a question box with deleteQuestion's text.
  // Answers whether to delete.
  std::function<bool(QWidget* parent, const QString& question)> askDelete;
  // Run around every button's action, clicked or keyed: beforeAction first (an application
  // keeps there what the action would drop; answering false leaves the action undone),
  // afterAction once the action has succeeded.
  std::function<bool(NavigateButton btn)> beforeAction;
  std::function<void(NavigateButton btn)> afterAction;

 private:
  class NavigatorLink;
  void UpdateButtons();

  std::unique_ptr<NavigatorLink> fLink;
  std::array<QToolButton*, kButtonCount> fButtons{};
  bool fConfirmDelete = true;
};

class DbEdit : public QLineEdit {
  Q_OBJECT
  // The name of the field shown.
  Q_PROPERTY(QString dataField READ dataField WRITE setDataField)

 public:
  explicit DbEdit(QWidget* parent = nullptr);
  ~DbEdit() override;

  TDataSource* dataSource() const { return fLink.DataSource(); }
  void setDataSource(TDataSource* value);
  QString dataField() const { return QString::fromStdString(fLink.FieldName()); }
  void setDataField(const QString& value);
  TField* field() const { return fLink.Field(); }

 protected:
  // Lets Ctrl+Home and Ctrl+End reach the window (records), keeps Ctrl+Delete (a word).
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;

 private:
  // Puts the data set into edit mode before the text changes; false when it cannot be.
  bool BeginEdit();
  void LoadFromField();
  void StoreToField();

  TFieldDataLink fLink;
  bool fLoading = false;
};

}  // namespace fonora
