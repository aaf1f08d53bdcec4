// SPDX-License-Identifier: MIT
// TMonitorRows: three rows of the record's grid and the sound monitor that feeds them.
#include "MonitorRows.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QStringList>
#include <QTextDocument>
#include <algorithm>

#include "FloatFormat.h"
#include "FormShortcuts.h"
#include "component/Fonora.h"
#include "widgets/LevelMeter.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformView.h"

namespace fonora {

// Builds the meter, waveform, note and statistics rows in the grid and connects the first two to a
// SoundMonitor. Row is passed by reference and ends four higher, so the caller can go on below.
// The meter row must be built before the waveform row, which places the pause button created
// there, and the monitor comes after the widgets it is given. The label for the take notice is not
// made here: PlaceTakeNotice has to run before SetTakeNotice. Afterwards SetNote and
// ShowStatistics fill the lower rows, and StatisticsLines reads the statistics back.
TMonitorRows::TMonitorRows(QWidget* Form, QGridLayout* Grid, int& Row, QWidget* Box) {
  AddMeterRow(Grid, Row, Box);
  AddWaveformRow(Grid, Row, Box);
  AddNoteAndStatistics(Grid, Row, Box);
  fMonitor = new SoundMonitor(Form);
  fMonitor->setMeter(fMeter);
  fMonitor->setWaveform(fWaveform);
  fMonitor->setTimeLabel(fElapsed);
  fMonitor->setStateLabel(fStateLabel);
}

// The meter with the state and the time beside it.
void TMonitorRows::AddMeterRow(QGridLayout* Grid, int& Row, QWidget* Box) {
  auto* meterRow = new QHBoxLayout;
  fMeter = new LevelMeter(Box);
  meterRow->addWidget(fMeter, 1);
  fStateLabel = new QLabel(SoundMonitor::stateText(asIdle), Box);
  fStateLabel->setObjectName("StateLabel");
  fStateLabel->setAccessibleName("State");
  fStateLabel->setToolTip("What the recorder does");
  fStateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for the recording state's text is reserved from the start, so that switching between it
  // and shorter texts does not resize the meter beside it.
  fStateLabel->setMinimumWidth(
      Box->fontMetrics().horizontalAdvance(SoundMonitor::stateText(asRecording)) + 4);
  meterRow->addWidget(fStateLabel, 0, Qt::AlignTop);
  fElapsed = new QLabel(Box);
  fElapsed->setObjectName("Elapsed");
  fElapsed->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // The sample is the two-time form with a position and a length; reserving its width keeps the
  // meter steady while the digits change.
  fElapsed->setMinimumWidth(Box->fontMetrics().horizontalAdvance("00:00.0 / 00:00.0") + 4);
  fElapsed->setToolTip("Elapsed time of the recording, or position and length of the playback");
  fElapsed->setAccessibleName("Elapsed time");
  meterRow->addWidget(fElapsed, 0, Qt::AlignTop);
  // Created here but placed by AddWaveformRow. It starts disabled and hidden, so both states must
  // be changed before it can be used.
  fPauseRecordingBtn = new QPushButton("Pause rec&ording", Box);
  fPauseRecordingBtn->setObjectName("PauseRecordingBtn");
  fPauseRecordingBtn->setCheckable(true);
  fPauseRecordingBtn->setEnabled(false);
  fPauseRecordingBtn->setToolTip(
      WithKey("Pause the recording and go on in the same take (the paused time is not recorded)",
              kPauseRecordingKey));
  fPauseRecordingBtn->setAccessibleName("Pause recording");
  fPauseRecordingBtn->hide();
  Grid->addLayout(meterRow, Row++, 1);
}

// An empty text hides the label, so no separate call is needed to clear the notice.
void TMonitorRows::SetTakeNotice(const QString& Text) {
  fTakeNotice->setText(Text);
  fTakeNotice->setVisible(!Text.isEmpty());
}

// Call it once: a second call would add another label and leave the first in the bar out of
// SetTakeNotice's reach. As a permanent widget the label is not covered by the bar's temporary
// messages.
void TMonitorRows::PlaceTakeNotice(QStatusBar* Bar) {
  fTakeNotice = new QLabel(Bar);
  fTakeNotice->setObjectName("TakeNotice");
  fTakeNotice->setAccessibleName("About the take");
  fTakeNotice->setVisible(false);
  Bar->addPermanentWidget(fTakeNotice);
}

// The strip and, while a new take waits to be posted, playing that take beside it (Play plays
// the stored recording). The row keeps its height whether the button shows or not.
void TMonitorRows::AddWaveformRow(QGridLayout* Grid, int& Row, QWidget* Box) {
  fWaveform = new WaveformView(Box);
  fPlayTakeBtn = new QPushButton("Play new take", Box);
  fPlayTakeBtn->setObjectName("PlayTakeBtn");
  fPlayTakeBtn->setToolTip("Play the new recording that a post would store");
  fPlayTakeBtn->setAccessibleName("Play new take");
  fPlayTakeBtn->setAccessibleDescription(fPlayTakeBtn->toolTip());
  fPlayTakeBtn->hide();
  // The size hint is valid while the button is hidden, but depends on its caption, so it is read
  // after the button is made. A hint of 26 gives a strip of 30, a hint of 34 gives 34.
  fWaveform->setFixedHeight(std::max(30, fPlayTakeBtn->sizeHint().height()));
  auto* waveRow = new QHBoxLayout;
  // The stretch of 1 gives the strip all the width the buttons leave; a hidden button takes none.
  waveRow->addWidget(fWaveform, 1);
  waveRow->addWidget(fPlayTakeBtn);
  // Shown only while a recording runs, when no take waits: the two never show together.
  waveRow->addWidget(fPauseRecordingBtn);
  Grid->addLayout(waveRow, Row++, 1);
}

void TMonitorRows::AddNoteAndStatistics(QGridLayout* Grid, int& Row, QWidget* Box) {
  fNote = new QLabel(Box);
  fNote->setObjectName("StateNote");
  fNote->setAccessibleName("Notes");
  // Plain text keeps a "<" in a reason or a path from being read as markup.
  fNote->setTextFormat(Qt::PlainText);
  // A long note (a reason with a path in it) wraps rather than widening the window.
  fNote->setWordWrap(true);
  // One line's height is kept even for an empty note, so the statistics below do not jump when a
  // short note comes or goes.
  fNote->setMinimumHeight(Box->fontMetrics().height() + 2);
  QPalette notePalette = fNote->palette();
  notePalette.setColor(QPalette::WindowText, QColor(150, 60, 0));
  fNote->setPalette(notePalette);
  Grid->addWidget(fNote, Row++, 1);

  auto* label4 = new QLabel("Statistics", Box);
  label4->setObjectName("Label4");
  label4->setAlignment(Qt::AlignRight | Qt::AlignTop);
  fMemo = new QPlainTextEdit(Box);
  fMemo->setObjectName("Memo1");
  fMemo->setReadOnly(true);
  fMemo->setAccessibleName("Statistics");
  // Three lines, the document's margins and the frame: the statistics never scroll.
  const int memoHeight = Box->fontMetrics().lineSpacing() * 3 +
                         2 * int(fMemo->document()->documentMargin()) + 2 * fMemo->frameWidth() + 2;
  // Equal minimum and maximum fix the height. With a line spacing of 17, a document margin of 4
  // and a frame of 1 it is 51 + 8 + 2 + 2 = 63. ShowStatistics writes at most three lines; a
  // fourth would need a larger factor.
  fMemo->setMinimumHeight(memoHeight);
  fMemo->setMaximumHeight(memoHeight);
  fMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  label4->setBuddy(fMemo);
  // The label and the box share one row, so only the second call advances Row.
  Grid->addWidget(label4, Row, 0);
  Grid->addWidget(fMemo, Row++, 1);
}

// Each call hides the button for the new take, so a caller that wants it visible must show it
// after setting the note. A text given by the caller wins over the read-only line, which only
// fills an otherwise empty note.
void TMonitorRows::SetNote(const QString& Text, bool ReadOnly) {
  fPlayTakeBtn->hide();
  if (ReadOnly && Text.isEmpty()) {
    fNote->setText("Read-only database: browse, play and export only");
    return;
  }
  fNote->setText(Text);
  fNote->setAccessibleDescription(Text);
}

void TMonitorRows::ShowStatistics(TVxFonora& Fonora) {
  fMemo->clear();
  // The box has been cleared by now, so without data it stays empty.
  if (!Fonora.HasData()) return;
  QStringList lines;
  const float d = Fonora.GetDuration();
  // A duration of -1 stands for none: the length and time lines are left out, and the format line
  // is still written.
  if (d != -1) {
    lines << QString::fromStdString("Length: " + FormatGeneral(Fonora.GetLength() / 1024.0) +
                                    " KB");
    // The duration is scaled by 0.001 and shown with four significant digits, at least two
    // characters wide: 83456 gives "83.46", and 5000 gives " 5" with a leading blank.
    lines << QString::fromStdString("Time: " + FormatGeneral(d * 0.001, 2, 4) + " sec");
  }
  std::string text;
  lines << QString::fromStdString(Fonora.GetFormatText(text) ? text : "unknown format");
  fMemo->setPlainText(lines.join('\n'));
}

std::vector<std::string> TMonitorRows::StatisticsLines() const {
  std::vector<std::string> out;
  const QString text = fMemo->toPlainText();
  // Splitting an empty text would give one empty line, so the empty box is answered with an empty
  // list here.
  if (text.isEmpty()) return out;
  for (const QString& l : text.split('\n')) out.push_back(l.toStdString());
  return out;
}

}  // namespace fonora
