// SPDX-License-Identifier: MIT
// The demo's window of recordings: the widgets library's RecordingList over the form's own
// database and table, in a window of its own beside the form, with a Refresh button. It is
// opened by the "Recordings" button of the form's top panel or its key (Ctrl+L).
//
// Contract: the window reads through read-only data sets of its own, so opening it, scrolling,
// filtering and playing never move or touch the form's record. A double-click (or Enter) on a
// row makes that record the form's current one through the form's data set, as the navigator's
// moves do and through the same guard around them: an edited record is completed first (a take
// that waits is posted), what the post replaces is kept with an Undo in the status bar, where it
// cannot be kept the form asks first (No leaves the move undone), and a failed post leaves the
// record in edit state with nothing moved. The list is read again each time the window is shown.
// Main thread only; failures go to the application's exception handling.
#pragma once

#include <QKeySequence>
#include <QWidget>

class QPushButton;

namespace fonora {

class RecordingList;
class TMainFrm;

// The key that opens the window, named in the button's tool tip and in F1's list.
extern const QKeySequence kRecordingListKey;

class TRecordingListWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own beside the form (owned by it) listing Form's table.
  explicit TRecordingListWindow(TMainFrm& Form);

  RecordingList* List() const { return fList; }
  QPushButton* RefreshBtn() const { return fRefresh; }
  // Makes Key's record the form's current one; false, with the reason in the list's status
  // line, when the record is gone.
  bool MoveForm(qint64 Key);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  TMainFrm& fForm;
  RecordingList* fList;
  QPushButton* fRefresh;
};

// Makes the "Recordings" button that opens (and raises) Form's window of recordings, with its
// key on Form; answers the button for the form's layout.
QPushButton* AddRecordingListOpener(TMainFrm& Form, QWidget* Parent);

}  // namespace fonora
