// SPDX-License-Identifier: MIT
// The form's keys: QShortcuts on the form, each clicking the control it stands for.
#include "FormShortcuts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>

#include "DBForm.h"
#include "DemoApplication.h"
#include "RecordingListWindow.h"
#include "component/Fonora.h"
#include "widgets/DataControls.h"
#include "widgets/Guarded.h"

namespace fonora {

// Binds the main form's keys to its controls and describes them for the F1 box.
// InstallFormShortcuts hands the record keys to the navigator, then creates one QShortcut per
// remaining key through a local helper that runs the action guarded. Most actions click a button,
// so a key takes the same path as the mouse. The sequences below feed the shortcuts, the tool tips
// made by WithKey and the help text, so a change here reaches all three. They are constructed
// during static initialization, so other files should read them only once main has begun.
const QKeySequence kRecordKey(Qt::CTRL | Qt::Key_R);
const QKeySequence kPlayKey(Qt::CTRL | Qt::Key_P);
const QKeySequence kPauseKey(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
const QKeySequence kStopKey(Qt::CTRL | Qt::Key_Period);
const QKeySequence kHelpKey(Qt::Key_F1);
// With Shift: inside a text field Ctrl+E, Ctrl+K and Ctrl+D edit the text on some desktops.
const QKeySequence kExportKey(Qt::CTRL | Qt::SHIFT | Qt::Key_E);
const QKeySequence kImportKey(Qt::CTRL | Qt::SHIFT | Qt::Key_I);
const QKeySequence kCompressorKey(Qt::CTRL | Qt::SHIFT | Qt::Key_K);
const QKeySequence kPlayTakeKey(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
const QKeySequence kInputKey(Qt::CTRL | Qt::SHIFT | Qt::Key_D);
// Ctrl+R records; with Shift it pauses the recording (a text field does nothing with it).
const QKeySequence kPauseRecordingKey(Qt::CTRL | Qt::SHIFT | Qt::Key_R);

QString WithKey(const QString& Tip, const QKeySequence& Key) {
  // Both values go in with one arg call, so a "%2" inside Tip is not taken for a placeholder.
  // "Play" with kPlayKey gives "Play (Ctrl+P)" where the platform writes the key that way.
  return QString("%1 (%2)").arg(Tip, Key.toString(QKeySequence::NativeText));
}

// Call it once per form: a second set of the same keys would make them ambiguous, and Qt then
// emits activatedAmbiguously instead of activated. The captions of the four buttons stripped of
// their shortcuts should not be set again afterwards, since setText takes the Alt key from the "&"
// once more.
void InstallFormShortcuts(TMainFrm& Form, std::function<QString()> SongName) {
  TMainFrm* form = &Form;
  Form.DBNavigator()->installShortcuts(form);
  // SongName is kept by copy and called when the question is put together, so the question names
  // the record of that moment.
  Form.DBNavigator()->deleteQuestion = [SongName] {
    return QString("Delete the record '%1'?").arg(SongName());
  };
  // "&Record" and "&Realtime compression" share Alt+R, "P&ause" and "&About" share Alt+A:
  // the captions stay, and one shortcut each decides: the transport button while it is
  // enabled, else the other control.
  for (QAbstractButton* b : {static_cast<QAbstractButton*>(Form.RecordBtn()),
                             static_cast<QAbstractButton*>(Form.RealComp()),
                             static_cast<QAbstractButton*>(Form.PauseBtn()),
                             static_cast<QAbstractButton*>(Form.Button1())})
    b->setShortcut(QKeySequence());
  // The form owns each shortcut, so the captured form pointer does not outlive its target. With
  // the window context a key works while the form's window is active, wherever the focus is inside
  // it. The guard keeps an exception from travelling through Qt's event loop.
  auto key = [form](const QKeySequence& Key, std::function<void()> Action) {
    auto* s = new QShortcut(Key, form);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, form, [Action] { guarded(Action); });
  };
  key(QKeySequence(Qt::ALT | Qt::Key_R), [form] {
    if (form->RecordBtn()->isEnabled()) {
      form->RecordBtn()->click();
    } else {
      form->RealComp()->setFocus(Qt::ShortcutFocusReason);
      form->RealComp()->click();
    }
  });
  key(QKeySequence(Qt::ALT | Qt::Key_A), [form] {
    if (form->PauseBtn()->isEnabled())
      form->PauseBtn()->click();
    else
      form->Button1()->click();
  });
  // isEnabled is also false when a parent widget is disabled, so blocking a whole panel blocks its
  // keys too.
  auto clickIfEnabled = [](QAbstractButton* Button) {
    if (Button->isEnabled()) Button->click();
  };
  key(kRecordKey, [form, clickIfEnabled] { clickIfEnabled(form->RecordBtn()); });
  key(kPlayKey, [form, clickIfEnabled] { clickIfEnabled(form->PlayBtn()); });
  // One key for both directions: Pause while it can be pressed, otherwise Play, but only in the
  // paused state. Without the state test the key would start a playback when nothing is paused.
  key(kPauseKey, [form] {
    if (form->PauseBtn()->isEnabled())
      form->PauseBtn()->click();
    else if (form->Fonora()->GetState() == asPaused && form->PlayBtn()->isEnabled())
      form->PlayBtn()->click();  // resumes
  });
  key(kStopKey, [form, clickIfEnabled] { clickIfEnabled(form->StopBtn()); });
  key(kExportKey, [form, clickIfEnabled] { clickIfEnabled(form->ExportBtn()); });
  key(kImportKey, [form, clickIfEnabled] { clickIfEnabled(form->ImportBtn()); });
  key(kCompressorKey, [form, clickIfEnabled] { clickIfEnabled(form->CompBtn()); });
  // A hidden button can still be enabled, so visibility is tested separately; the key is dead
  // while the button is not on show.
  key(kPlayTakeKey, [form, clickIfEnabled] {
    if (form->PlayTakeBtn()->isVisible()) clickIfEnabled(form->PlayTakeBtn());
  });
  // The button is checkable, so each press of the key toggles it: the first pauses, the next goes
  // on.
  key(kPauseRecordingKey, [form, clickIfEnabled] {
    if (form->PauseRecordingBtn()->isVisible()) clickIfEnabled(form->PauseRecordingBtn());
  });
  key(kInputKey, [form] {
    // Focus and popup do not pass through a click, so the enabled state is tested here.
    if (!form->DeviceBox()->isEnabled()) return;
    form->DeviceBox()->setFocus(Qt::ShortcutFocusReason);
    form->DeviceBox()->showPopup();
  });
  // exec returns when the box is closed, so the box can live on the stack.
  key(kHelpKey, [form] {
    QMessageBox box(QMessageBox::Information, kApplicationTitle, "Keyboard", QMessageBox::Ok, form);
    box.setObjectName("KeyboardHelp");
    box.setInformativeText(FormKeyboardHelp());
    box.exec();
  });
}

// The navigator's and the waveform's keys are spelled out here by hand and must be changed
// together with the code that handles them. The key for the list of recordings is shown here but
// not installed by InstallFormShortcuts.
QString FormKeyboardHelp() {
  auto k = [](const QKeySequence& Key) { return Key.toString(QKeySequence::NativeText); };
  QStringList lines;
  lines << "Insert or " + k(QKeySequence(Qt::CTRL | Qt::Key_N)) + ": new record"
        << k(QKeySequence(Qt::CTRL | Qt::Key_S)) + " or " +
               k(QKeySequence(Qt::CTRL | Qt::Key_Return)) + ": post"
        << "Esc: cancel edits"
        << k(QKeySequence(Qt::CTRL | Qt::Key_Delete)) + " (" +
               k(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Delete)) + " in a text field)" +
               ": delete record"
        << k(QKeySequence(Qt::CTRL | Qt::Key_Home)) + ", PgUp, PgDown, " +
               k(QKeySequence(Qt::CTRL | Qt::Key_End)) + ": first, prior, next, last record"
        << k(kRecordKey) + ": record" << k(kPlayKey) + ": play"
        << k(kPauseKey) + ": pause or resume" << k(kStopKey) + ": stop"
        << k(kPauseRecordingKey) + ": pause the recording, and go on in the same take"
        << k(kPlayTakeKey) + ": play the new take" << k(kExportKey) + ": export"
        << k(kImportKey) + ": import" << k(kCompressorKey) + ": compressor"
        << k(kInputKey) + ": choose the input"
        << "F2: edit the record, F5: refresh"
        << "Left, Right on the waveform: 5 seconds back or forward"
        << k(kRecordingListKey) + ": the list of recordings"
        << "F1: this list";
  return lines.join('\n');
}

}  // namespace fonora
