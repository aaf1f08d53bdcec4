// SPDX-License-Identifier: MIT
// The demo form's keyboard: the navigator's keys (Insert, Ctrl+N, Ctrl+S, Esc, Ctrl+Del, F2,
// F5, PgUp/PgDown, Ctrl+Home/End), the transport's (Ctrl+R record, Ctrl+P play, Ctrl+Shift+P
// pause or resume, Ctrl+. stop, Ctrl+Shift+T play the new take, Ctrl+Shift+R pause the
// recording into the same take and go on), Ctrl+Shift+E export,
// Ctrl+Shift+I import, Ctrl+Shift+K compressor, Ctrl+Shift+D the input choice, F1 for the
// list of them, and one decision each for the two Alt keys that two captions share (Alt+R:
// Record while it is enabled, else Realtime compression; Alt+A: Pause while it is enabled,
// else About).
//
// Contract: a key acts only through the control it stands for, and only while that control is
// enabled, so that a key never does what its button would refuse. Every action runs guarded:
// a failure goes to the application's exception handling.
#pragma once

#include <QKeySequence>
#include <QString>
#include <functional>

namespace fonora {

class TMainFrm;

// The transport's keys, named in the buttons' tool tips too.
extern const QKeySequence kRecordKey;
extern const QKeySequence kPlayKey;
extern const QKeySequence kPauseKey;
extern const QKeySequence kStopKey;
extern const QKeySequence kHelpKey;
extern const QKeySequence kExportKey;
extern const QKeySequence kImportKey;
extern const QKeySequence kCompressorKey;
extern const QKeySequence kPlayTakeKey;
extern const QKeySequence kInputKey;
extern const QKeySequence kPauseRecordingKey;

// "Tip (Key)", the key as the platform writes it.
QString WithKey(const QString& Tip, const QKeySequence& Key);

// Installs every key on Form (window-wide); SongName names the record in the navigator's
// delete question.
void InstallFormShortcuts(TMainFrm& Form, std::function<QString()> SongName);

// The keys, one line each, as F1 lists them.
QString FormKeyboardHelp();

}  // namespace fonora
