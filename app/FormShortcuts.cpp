// The form's keys: QShortcuts on the form, each clicking the control it stands for.
#include "FormShortcuts.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>

#include "DBForm.h"
#include "DemoApplication.h"
#include "component/Fonora.h"
#include "widgets/DataControls.h"
#include "widgets/Guarded.h"

namespace fonora {

const QKeySequence kRecordKey(Qt::CTRL | Qt::Key_R);
const QKeySequence kPlayKey(Qt::CTRL | Qt::Key_P);
const QKeySequence kPauseKey(Qt::CTRL | Qt::SHIFT | Qt::Key_P);
const QKeySequence kStopKey(Qt::CTRL | Qt::Key_Period);
const QKeySequence kHelpKey(Qt::Key_F1);

QString WithKey(const QString& Tip, const QKeySequence& Key) {
  return QString("%1 (%2)").arg(Tip, Key.toString(QKeySequence::NativeText));
}

void InstallFormShortcuts(TMainFrm& Form, std::function<QString()> SongName) {
  TMainFrm* form = &Form;
  Form.DBNavigator()->InstallShortcuts(form);
  Form.DBNavigator()->DeleteQuestion = [SongName] {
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
  auto key = [form](const QKeySequence& Key, std::function<void()> Action) {
    auto* s = new QShortcut(Key, form);
    s->setContext(Qt::WindowShortcut);
    QObject::connect(s, &QShortcut::activated, form, [Action] { Guarded(Action); });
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
  auto clickIfEnabled = [](QAbstractButton* Button) {
    if (Button->isEnabled()) Button->click();
  };
  key(kRecordKey, [form, clickIfEnabled] { clickIfEnabled(form->RecordBtn()); });
  key(kPlayKey, [form, clickIfEnabled] { clickIfEnabled(form->PlayBtn()); });
  key(kPauseKey, [form] {
    if (form->PauseBtn()->isEnabled())
      form->PauseBtn()->click();
    else if (form->Fonora()->GetState() == asPaused && form->PlayBtn()->isEnabled())
      form->PlayBtn()->click();  // resumes
  });
  key(kStopKey, [form, clickIfEnabled] { clickIfEnabled(form->StopBtn()); });
  key(kHelpKey, [form] {
    QMessageBox box(QMessageBox::Information, kApplicationTitle, "Keyboard", QMessageBox::Ok, form);
    box.setObjectName("KeyboardHelp");
    box.setInformativeText(FormKeyboardHelp());
    box.exec();
  });
}

QString FormKeyboardHelp() {
  auto k = [](const QKeySequence& Key) { return Key.toString(QKeySequence::NativeText); };
  QStringList lines;
  lines << "Insert or " + k(QKeySequence(Qt::CTRL | Qt::Key_N)) + ": new record"
        << k(QKeySequence(Qt::CTRL | Qt::Key_S)) + " or " +
               k(QKeySequence(Qt::CTRL | Qt::Key_Return)) + ": post"
        << "Esc: cancel edits" << k(QKeySequence(Qt::CTRL | Qt::Key_Delete)) + ": delete record"
        << k(QKeySequence(Qt::CTRL | Qt::Key_Home)) + ", PgUp, PgDown, " +
               k(QKeySequence(Qt::CTRL | Qt::Key_End)) + ": first, prior, next, last record"
        << k(kRecordKey) + ": record" << k(kPlayKey) + ": play"
        << k(kPauseKey) + ": pause or resume" << k(kStopKey) + ": stop"
        << "Left, Right on the waveform: 5 seconds back or forward"
        << "F1: this list";
  return lines.join('\n');
}

}  // namespace fonora
