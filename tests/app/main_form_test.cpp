// SPDX-License-Identifier: MIT
// The main form as a user drives it: the window, the About form at start, the transport
// buttons through recording, playback, pause, resume, the end of playback and the recording
// limit, the statistics, posting and cancelling through the navigator, import and export
// through their dialogs, the compressor choice, and failures in message boxes. Sound comes
// from the virtual backend (a 440 Hz tone) and goes nowhere unless a test says otherwise.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QToolButton>

#include <sqlite3.h>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QUrl>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "AboutFrmUnit.h"
#include "AppTestKit.h"
#include "DBForm.h"
#include "FormShortcuts.h"
#include "component/Fonora.h"
#include "db/DBTables.h"
#include "platform/ReadOnlyFolder.h"
#include "recovery/RecoveryTestKit.h"
#include "session/Loudness.h"
#include "session/RecordingInfo.h"
#include "widgets/DataControls.h"
#include "widgets/FormatChooser.h"
#include "widgets/LevelMeter.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformView.h"

namespace fonora::apptest {
namespace {

// A PCM WAVE file: 22050 Hz, mono, 16 bits (44100 bytes a second), DataBytes of a ramp.
std::string PcmWave(uint32_t DataBytes) {
  // Builds the 44-byte header field by field, low byte first, and then the samples, so a file is
  // always 44 + DataBytes long. Several tests rely on that split between file size and sound size.
  std::string w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) {
    w += static_cast<char>(v);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data chunk's header make the 36.
  u32(36 + DataBytes);
  w += "WAVEfmt ";
  u32(16);
  // In order: PCM tag, one channel, samples a second, bytes a second (22050 * 2), bytes a frame,
  // bits a sample.
  u16(1), u16(1), u32(22050), u32(44100), u16(2), u16(16);
  w += "data";
  u32(DataBytes);
  // The bytes step by 7 and wrap at 256, so the content is known, is not silent, and a shifted or
  // cut copy does not compare equal.
  for (uint32_t i = 0; i < DataBytes; ++i) w += static_cast<char>(i * 7);
  return w;
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
  // The temporary stream closes at the end of the statement, so the file is complete when the
  // function returns. Older content is replaced.
  std::ofstream(Path, std::ios::binary) << Bytes;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream f(Path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class MainFormTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ::setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
    ::setenv("FONORA_VIRTUAL_OUTPUT", "null", 1);
    // The form comes after the base set-up, which provides the directory Path() points into, and
    // after the variables that make the virtual sound run in real time and go nowhere.
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    fForm->show();
    QApplication::processEvents();
  }
  void TearDown() override {
    // The form has the database in the test's directory open, so it goes before the base fixture
    // finishes the test.
    fForm.reset();
    AppTest::TearDown();
  }

  // Record, Play, Pause, Stop, Export: 1 enabled, 0 disabled.
  std::string Buttons() const {
    std::string s;
    for (QPushButton* b : {fForm->RecordBtn(), fForm->PlayBtn(), fForm->PauseBtn(),
                           fForm->StopBtn(), fForm->ExportBtn()})
      s += b->isEnabled() ? '1' : '0';
    return s;
  }
  void Nav(DbNavigator::NavigateButton B) { fForm->DBNavigator()->button(B)->click(); }
  TVxFonora* Fonora() const { return fForm->Fonora(); }

  // Answers the next file dialog with Path (OK), or cancels it when Path is empty.
  std::shared_ptr<bool> AnswerFileDialog(const std::string& Path) {
    return AnswerModal([Path](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dlg, nullptr);
      if (Path.empty()) {
        dlg->reject();
        return;
      }
      dlg->selectFile(QString::fromStdString(Path));
      static_cast<QDialog*>(dlg)->accept();  // as the Save/Open button does
    });
  }
  // Imports the file through the Import button and its dialog, then posts.
  void ImportAndPost(const std::string& File) {
    auto answered = AnswerFileDialog(File);
    fForm->ImportBtn()->click();
    ASSERT_TRUE(*answered);
    Nav(DbNavigator::PostButton);
  }
  // Records for about Ms milliseconds, through the Record and Stop buttons.
  void RecordFor(int Ms) {
    fForm->RecordBtn()->click();
    ASSERT_EQ(Fonora()->GetState(), asRecording);
    QTest::qWait(Ms);
    fForm->StopBtn()->click();
  }

  // Tests that need a further program start reset this and build a new form on the same database
  // file.
  std::unique_ptr<TMainFrm> fForm;
};

TEST_F(MainFormTest, WindowIsAFixedFonoraDemoOf521By404) {
  EXPECT_EQ(fForm->windowTitle(), "Fonora Demo");
  EXPECT_EQ(fForm->size(), QSize(521, 404));
  EXPECT_EQ(fForm->minimumSize(), fForm->maximumSize()) << "not resizable";
  EXPECT_FALSE(fForm->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(fForm->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The parts fill the window without a gap: the panel begins at 41 and ends at 41 + 344 = 385,
  // where the status bar's 19 pixels reach 404.
  EXPECT_EQ(fForm->DBPanel()->geometry(), QRect(0, 41, 521, 344));
  EXPECT_EQ(fForm->StatusBar()->geometry(), QRect(0, 385, 521, 19));
  // Captions, with the accelerators their "&" marks.
  EXPECT_EQ(fForm->RecordBtn()->text(), "&Record");
  EXPECT_EQ(fForm->PlayBtn()->text(), "&Play");
  EXPECT_EQ(fForm->PauseBtn()->text(), "P&ause");
  EXPECT_EQ(fForm->StopBtn()->text(), "&Stop");
  EXPECT_EQ(fForm->ExportBtn()->text(), "Export...");
  EXPECT_EQ(fForm->ImportBtn()->text(), "Import...");
  EXPECT_EQ(fForm->RealComp()->text(), "&Realtime compression");
  EXPECT_FALSE(fForm->RealComp()->isChecked());
  EXPECT_EQ(fForm->Button1()->text(), "&About");
  EXPECT_EQ(fForm->CompBtn()->text(), "Compressor...");
  std::string compressor;
  Fonora()->GetCompressorText(compressor);
  EXPECT_EQ(fForm->CompInfo()->text().toStdString(), compressor);
  // rfind with position 0 looks at the beginning only, so it tests for a prefix; the rest of the
  // text depends on the default format.
  EXPECT_EQ(compressor.rfind("PCM, ", 0), 0u) << compressor;
  // The stored properties come from the form file.
  EXPECT_EQ(Fonora()->DataField(), "Voice");
  EXPECT_EQ(Fonora()->BufferSizeMS(), 2500);
  EXPECT_TRUE(Fonora()->Multithreaded());
  EXPECT_EQ(fForm->Table1()->TableName(), "db");
  EXPECT_TRUE(fForm->Table1()->Active());
}

TEST_F(MainFormTest, AboutFormIsModalOverTheMainFormAtStart) {
  // The fixture's form has been shown already. This test needs a form whose About form is set
  // before its first show().
  fForm.reset();
  TMainFrm form(Path("demo.db"));
  // Declared after its parent and so destroyed before it: it leaves the parent's list of children
  // in time, and the parent does not try to delete an object on the stack.
  TAboutFrm about(&form);
  form.SetAboutFrm(&about);
  bool wasModal = false, mainVisible = false;
  QString title;
  QSize client;
  auto answered = AnswerModal([&](QWidget* w) {
    wasModal = w == &about && w->isModal();
    mainVisible = form.isVisible();
    title = w->windowTitle();
    client = w->size();
    Screenshot(w, "demo-about");
    about.OkBtn()->click();
  });
  form.show();
  // At start the About form comes from the event loop after show() has returned, hence the wait.
  // The About button further down opens it within click(), and there the flag is read at once.
  EXPECT_TRUE(WaitUntil([&] { return *answered; }));
  EXPECT_TRUE(wasModal);
  EXPECT_TRUE(mainVisible);
  EXPECT_EQ(title, "About");
  EXPECT_EQ(client, QSize(430, 380));
  EXPECT_EQ(about.result(), QDialog::Accepted);
  // The About button shows it again.
  answered = AnswerModal([&](QWidget* w) { about.OkBtn()->click(); });
  form.Button1()->click();
  EXPECT_TRUE(*answered);
}

TEST_F(MainFormTest, ButtonsFollowRecordingPlaybackAndTheirEnds) {
  //                     R P A S E   (Record, Play, pAuse, Stop, Export)
  EXPECT_EQ(Buttons(), "10000") << "an empty table";
  fForm->RecordBtn()->click();
  EXPECT_EQ(Buttons(), "00010") << "recording";
  EXPECT_EQ(fForm->StatusText(), "") << "a recording in memory says nothing";
  QTest::qWait(700);
  fForm->StopBtn()->click();
  EXPECT_EQ(Buttons(), "10000") << "stopped: the field is still empty";
  Nav(DbNavigator::PostButton);
  EXPECT_EQ(fForm->StatusText(), "Finished!");
  EXPECT_EQ(Buttons(), "11001") << "posted";
  ASSERT_EQ(fForm->StatisticsLines().size(), 3u);

  fForm->PlayBtn()->click();
  EXPECT_EQ(fForm->StatusText(), "Playing data...");
  EXPECT_EQ(Buttons(), "00111") << "playing";
  fForm->PauseBtn()->click();
  EXPECT_EQ(Fonora()->GetState(), asPaused);
  EXPECT_EQ(Buttons(), "01011") << "paused";
  fForm->PlayBtn()->click();
  EXPECT_EQ(Fonora()->GetState(), asPlaying);
  EXPECT_EQ(Buttons(), "00111") << "resumed";
  EXPECT_TRUE(WaitUntil([&] { return fForm->StatusText() == "Playing done!"; }));
  EXPECT_EQ(Fonora()->GetState(), asIdle);
  EXPECT_EQ(Buttons(), "11001") << "played to the end";

  fForm->PlayBtn()->click();
  fForm->StopBtn()->click();
  EXPECT_EQ(Buttons(), "11001") << "playback stopped";

  // The recording limit stops through OnRecorded, which is the Stop button's handler.
  Fonora()->SetMaxRecordingTime(300);
  fForm->RecordBtn()->click();
  EXPECT_EQ(Buttons(), "00011");
  EXPECT_TRUE(WaitUntil([&] { return Fonora()->GetState() == asIdle; }));
  EXPECT_EQ(Buttons(), "11001") << "limit reached";
  EXPECT_TRUE(Fonora()->Pending());
}

TEST_F(MainFormTest, RecordingIntoATemporaryFileSaysWhere) {
  Fonora()->SetRecordingType(rtTemporaryFile);
  const std::string file = Fonora()->TemporaryFile();
  EXPECT_EQ(file.rfind(fDir + "/", 0), 0u) << "named at form creation, in the cache folder";
  fForm->RecordBtn()->click();
  EXPECT_EQ(fForm->StatusText(), "Recording temporary data to " + file);
  EXPECT_TRUE(std::filesystem::exists(file));
  QTest::qWait(300);
  fForm->StopBtn()->click();
  Nav(DbNavigator::PostButton);
  EXPECT_GT(Fonora()->GetDuration(), 200);
  EXPECT_FALSE(std::filesystem::exists(file)) << "stored, then deleted";
}

TEST_F(MainFormTest, StatisticsOfAStoredRecording) {
  EXPECT_TRUE(fForm->StatisticsLines().empty()) << "an empty field";
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  std::string format;
  ASSERT_TRUE(Fonora()->GetFormatText(format));
  // Length counts the sound without its header: 110250 / 1024 = 107.666015625 KB, written in full
  // rather than rounded to six digits. The time is 110250 / 44100 = 2.5 seconds.
  EXPECT_EQ(fForm->StatisticsLines(),
            (std::vector<std::string>{"Length: 107.666015625 KB", "Time: 2.5 sec", format}));
  EXPECT_EQ(Buttons(), "11001");

  WriteFile(Path("notes.txt"), "no sound in here");
  ImportAndPost(Path("notes.txt"));
  // Data that is no WAVE file gives a single line in place of the three, with no length or time
  // made up for it.
  EXPECT_EQ(fForm->StatisticsLines(), std::vector<std::string>{"unknown format"});
  EXPECT_EQ(Buttons(), "11001") << "the field holds data, even if unplayable";
}

TEST_F(MainFormTest, CancelAfterRecordingKeepsTheStoredSound) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  RecordFor(400);
  Nav(DbNavigator::CancelButton);
  EXPECT_EQ(fForm->StatusText(), "Cancelled!");
  EXPECT_FALSE(Fonora()->Pending());
  EXPECT_EQ(Fonora()->GetLength(), 110250);
  EXPECT_EQ(fForm->StatisticsLines().front(), "Length: 107.666015625 KB");
  EXPECT_EQ(Buttons(), "11001");
}

TEST_F(MainFormTest, MovingToAnotherRecordStoresTheRecording) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  Nav(DbNavigator::InsertButton);
  QTest::keyClicks(fForm->DBEdit1(), "second");
  Nav(DbNavigator::PostButton);
  Nav(DbNavigator::FirstButton);
  // Still recording when the user moves on: the move posts, the post stores.
  fForm->RecordBtn()->click();
  QTest::qWait(500);
  Nav(DbNavigator::NextButton);
  EXPECT_EQ(fForm->DBEdit1()->text(), "second");
  EXPECT_EQ(Fonora()->GetState(), asIdle);
  Nav(DbNavigator::FirstButton);
  // 44.1 kHz stereo recorded, stored as 22.05 kHz mono: about 44100 bytes a second.
  EXPECT_NE(Fonora()->GetLength(), 110250);
  EXPECT_GT(Fonora()->GetDuration(), 300);
  EXPECT_EQ(Buttons(), "11001");
}

TEST_F(MainFormTest, ImportAndExportThroughTheirDialogs) {
  EXPECT_TRUE(fForm->ImportBtn()->isEnabled());
  const std::string song = PcmWave(8820);
  WriteFile(Path("song.wav"), song);
  auto cancelled = AnswerFileDialog("");
  fForm->ImportBtn()->click();
  EXPECT_TRUE(*cancelled);
  EXPECT_FALSE(Fonora()->HasData()) << "a cancelled import changes nothing";

  ImportAndPost(Path("song.wav"));
  EXPECT_EQ(Buttons(), "11001");
  auto exported = AnswerFileDialog(Path("out.wav"));
  fForm->ExportBtn()->click();
  EXPECT_TRUE(*exported);
  // The whole file is compared, header included: the export writes back the bytes that were
  // imported.
  EXPECT_EQ(ReadFile(Path("out.wav")), song);

  // Exporting over an existing file asks first; "No" keeps the file.
  for (bool replace : {false, true}) {
    // Written anew in each round, so the "No" case has a known content to keep and the "Yes" case
    // something to replace.
    WriteFile(Path("out.wav"), "older");
    std::string question;
    auto answered = AnswerModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dlg, nullptr);
      dlg->selectFile(QString::fromStdString(Path("out.wav")));
      // Armed inside the first answer and before accept(), because accept() itself opens the
      // question and comes back only when that has been answered.
      auto asked = AnswerModal([&](QWidget* box) {
        auto* b = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(b, nullptr);
        question = b->text().toStdString();
        b->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
      });
      static_cast<QDialog*>(dlg)->accept();  // as the Save/Open button does
      EXPECT_TRUE(*asked);
      // After "No" the file dialog stays open for another name. It is closed here, or the click on
      // Export would never return.
      if (dlg->isVisible()) dlg->reject();
    });
    fForm->ExportBtn()->click();
    EXPECT_TRUE(*answered);
    EXPECT_NE(question.find("already exists"), std::string::npos) << question;
    EXPECT_EQ(ReadFile(Path("out.wav")), replace ? song : "older");
  }
}

TEST_F(MainFormTest, CompressorDialogChoosesGsm610) {
  std::string initial;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* dlg = qobject_cast<FormatChooserDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    initial = dlg->tagBox()->currentText().toStdString();
    const int gsm = dlg->tagBox()->findText("GSM 6.10");
    ASSERT_GE(gsm, 0);
    dlg->tagBox()->setCurrentIndex(gsm);
    ASSERT_GT(dlg->formatList()->count(), 0);
    dlg->formatList()->setCurrentRow(0);
    dlg->buttonBox()->button(QDialogButtonBox::Ok)->click();
  });
  fForm->CompBtn()->click();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(initial, "PCM") << "opens on the current choice";
  EXPECT_EQ(Fonora()->OutputFormat()->WaveFormat()->FormatTag(), 0x0031);
  EXPECT_EQ(fForm->CompInfo()->text().toStdString().rfind("GSM 6.10, ", 0), 0u)
      << fForm->CompInfo()->text().toStdString();

  // Cancel leaves the choice.
  const QString before = fForm->CompInfo()->text();
  answered = AnswerModal([](QWidget* w) {
    qobject_cast<FormatChooserDialog*>(w)->buttonBox()->button(QDialogButtonBox::Cancel)->click();
  });
  fForm->CompBtn()->click();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(fForm->CompInfo()->text(), before);

  // A recording afterwards is stored as GSM 6.10.
  RecordFor(400);
  Nav(DbNavigator::PostButton);
  std::string format;
  ASSERT_TRUE(Fonora()->GetFormatText(format));
  EXPECT_EQ(format.rfind("GSM 6.10, ", 0), 0u) << format;
}

TEST_F(MainFormTest, ADatabaseThatCannotBeOpenedIsRefusedWithItsReason) {
  WriteFile(Path("notes.db"), std::string(4096, 'x'));
  // Two different causes: a folder that does not exist, and a file whose content is no database.
  for (const std::string& name : {Path("missing/dir/demo.db"), Path("notes.db")}) {
    std::string message;
    try {
      TMainFrm form(name);
    } catch (const std::exception& e) {
      message = e.what();
    }
    // The refusal must come out of the constructor as an exception with a text; a form without its
    // table must not come to exist.
    EXPECT_FALSE(message.empty()) << name;
  }
  // Opening must not turn a foreign file into a database, so its 4096 bytes are compared
  // afterwards.
  EXPECT_EQ(ReadFile(Path("notes.db")), std::string(4096, 'x')) << "left as it was";
}

TEST_F(MainFormTest, RealtimeCheckBoxSetsTheComponent) {
  fForm->RealComp()->click();
  EXPECT_TRUE(Fonora()->CompressionRealtime());
  fForm->RealComp()->click();
  EXPECT_FALSE(Fonora()->CompressionRealtime());
}

TEST_F(MainFormTest, RefusedRecordingIsShownAndChangesNothing) {
  // The virtual backend has a single input, number 0. Setting 7 raises nothing by itself; the
  // refusal comes when recording starts.
  Fonora()->SetDeviceID(7);  // no such input device
  std::string shown, informative;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    informative = box->informativeText().toStdString();
    box->accept();
  });
  fForm->RecordBtn()->click();
  EXPECT_TRUE(*answered);
  // What failed is the box's main text, and the cause stands apart in the informative text.
  EXPECT_EQ(shown, "Could not start recording!");
  EXPECT_EQ(informative, "The sound input device 7 is not available (there are 1)");
  // The buttons must be back in the pattern of an empty table, not left in the recording one.
  EXPECT_EQ(Buttons(), "10000");
  EXPECT_EQ(Fonora()->GetState(), asIdle);
}

TEST_F(MainFormTest, DeviceFailureDuringPlaybackIsShownAndTheButtonsReturn) {
  WriteFile(Path("song.wav"), PcmWave(441000));  // ten seconds
  ImportAndPost(Path("song.wav"));
  ::setenv("FONORA_VIRTUAL_OUTPUT", "file:/dev/full", 1);  // the "device" fills up at once
  std::string shown, detail;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    detail = box->informativeText().toStdString();
    box->accept();
  });
  fForm->PlayBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return *answered; }));
  EXPECT_FALSE(shown.empty());
  // The device's own message heads the box; what it means follows in plain words.
  EXPECT_NE(shown.find("WaveOut"), std::string::npos) << shown;
  EXPECT_NE(detail.find("The sound output could not be used"), std::string::npos) << detail;
  // The device's own reason, carried from the playing thread, goes beside the plain words.
  EXPECT_NE(detail.find("\nReason: the output file has no room for its header"), std::string::npos)
      << detail;
  EXPECT_TRUE(WaitUntil([&] { return Buttons() == "11001"; })) << Buttons();
  EXPECT_EQ(Fonora()->GetState(), asIdle);
}

TEST_F(MainFormTest, PostShowsABusyCursor) {
  bool busy = false;
  auto after = fForm->Table1()->AfterPost;
  fForm->Table1()->AfterPost = [&](TDataSet* ds) {
    busy = QApplication::overrideCursor() != nullptr &&
           QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    after(ds);
  };
  RecordFor(300);
  Nav(DbNavigator::PostButton);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(WaitUntil([] { return QApplication::overrideCursor() == nullptr; }));
}

TEST_F(MainFormTest, ScreenshotsIdleAndRecordingWithTheMeter) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  QTest::keyClicks(fForm->DBEdit1(), "Morning song");
  QTest::keyClicks(fForm->DBEdit2(), "first take");
  Nav(DbNavigator::PostButton);
  QApplication::processEvents();
  Screenshot(fForm.get(), "demo-main-idle");
  EXPECT_TRUE(fForm->Meter()->levels().empty());
  EXPECT_EQ(Fonora()->GetPositionMS(), -1) << "nothing runs";

  fForm->RecordBtn()->click();
  // The tone is stereo: two bars, well above silence; the time runs.
  EXPECT_TRUE(WaitUntil([&] {
    const auto& l = fForm->Meter()->levels();
    return l.size() == 2 && l[0] > 0.1f && l[1] > 0.1f &&
           fForm->ElapsedLabel()->text().startsWith("0:01");
  })) << fForm->ElapsedLabel()->text().toStdString();
  Screenshot(fForm.get(), "demo-main-recording");
  fForm->StopBtn()->click();
  EXPECT_TRUE(fForm->Meter()->levels().empty()) << "the meter clears when stopped";
  EXPECT_TRUE(fForm->ElapsedLabel()->text().isEmpty());

  // Playback: the position holds while paused.
  Nav(DbNavigator::PostButton);
  fForm->PlayBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return Fonora()->GetPositionMS() > 200; }));
  fForm->PauseBtn()->click();
  const int64_t paused = Fonora()->GetPositionMS();
  QTest::qWait(300);
  EXPECT_EQ(Fonora()->GetPositionMS(), paused);
  EXPECT_TRUE(fForm->Meter()->levels().empty()) << "the meter falls to zero while paused";
  EXPECT_EQ(fForm->StateLabel()->text(), "Paused");
  fForm->StopBtn()->click();
}

// Beside the elapsed time: pausing a recording into the same take; under the meter: a loss of
// sound, shown until the take is posted. The form's own buttons work as ever.
TEST_F(MainFormTest, PauseRecordingAndTheLossOfSoundShowBesideTheMeter) {
  ::setenv("FONORA_VIRTUAL_DROP", "120@300", 1);
  EXPECT_FALSE(fForm->PauseRecordingBtn()->isEnabled());
  fForm->RecordBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return fForm->PauseRecordingBtn()->isEnabled(); }));
  EXPECT_TRUE(WaitUntil([&] { return !fForm->TakeNotice()->text().isEmpty(); }));
  EXPECT_EQ(fForm->TakeNotice()->text(), "Sound lost: 120 ms at 0:00");
  fForm->PauseRecordingBtn()->click();
  EXPECT_TRUE(Fonora()->RecordingPaused());
  EXPECT_EQ(Fonora()->GetState(), asRecording);
  Screenshot(fForm.get(), "demo-main-recording-paused");
  fForm->PauseRecordingBtn()->click();
  EXPECT_FALSE(Fonora()->RecordingPaused());
  fForm->StopBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return !fForm->PauseRecordingBtn()->isEnabled(); }));
  EXPECT_FALSE(fForm->PauseRecordingBtn()->isVisibleTo(fForm.get()));
  EXPECT_EQ(fForm->TakeNotice()->text(), "Sound lost: 120 ms at 0:00") << "until the post";
  Nav(DbNavigator::PostButton);
  EXPECT_TRUE(fForm->TakeNotice()->text().isEmpty());
  EXPECT_FALSE(fForm->TakeNotice()->isVisibleTo(fForm.get()));
  ::unsetenv("FONORA_VIRTUAL_DROP");
}

// ---- what people meet around the form's handlers ----

TEST_F(MainFormTest, ClosingWithUnsavedWorkAsksSaveDiscardOrCancel) {
  // What is pressed, whether the window then closes, and whether the take is found in the database
  // afterwards.
  struct Case {
    QMessageBox::StandardButton Answer;
    bool Closed;
    bool Stored;
  } cases[] = {{QMessageBox::Cancel, false, false},
               {QMessageBox::Discard, true, false},
               {QMessageBox::Save, true, true}};
  for (const Case& c : cases) {
    // Each round starts on the same file, so what one round stores would be seen by the next.
    fForm.reset();
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    fForm->show();
    QTest::keyClicks(fForm->DBEdit1(), "Evening");
    fForm->RecordBtn()->click();
    // Without some recorded sound there would be nothing to lose, and the question would prove
    // little.
    ASSERT_TRUE(WaitUntil([&] { return Fonora()->GetPositionMS() > 300; }));
    QString question;
    auto answered = AnswerModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      question = box->text();
      box->button(c.Answer)->click();
    });
    // close() answers false when the window refuses to close, which is how Cancel shows itself.
    const bool closed = fForm->close();
    EXPECT_TRUE(*answered);
    EXPECT_EQ(question, "Save the recording to 'Evening'?");
    EXPECT_EQ(closed, c.Closed) << int(c.Answer);
    if (!c.Closed) {
      EXPECT_EQ(Fonora()->GetState(), asRecording) << "Cancel keeps the take running";
      fForm->StopBtn()->click();
      continue;
    }
    // A table of its own reads the file, so the check sees what was really written and not what
    // the form still holds in memory.
    TTable t;
    t.SetDatabaseName(Path("demo.db"));
    t.SetTableName("db");
    t.Open();
    t.Last();
    // Stored means both parts: the typed name and a sound that is not empty. The name alone would
    // not show that the take was saved.
    const bool stored = !t.IsEmpty() && t.FieldByName("Name")->AsString() == "Evening" &&
                        !t.FieldByName("Voice")->AsString().empty();
    EXPECT_EQ(stored, c.Stored) << int(c.Answer);
    if (stored) {
      t.Delete();
    }
  }
}

TEST_F(MainFormTest, NothingUnsavedClosesWithoutAsking) {
  // An empty text stands for nothing to ask, and closing then goes ahead without a box. No answer
  // is armed here.
  EXPECT_EQ(fForm->UnsavedQuestion(), "");
  EXPECT_TRUE(fForm->close());
}

TEST_F(MainFormTest, LeavingAnEditWhileRecordingKeepsTheRecordingPattern) {
  fForm->RecordBtn()->click();
  ASSERT_EQ(Buttons(), "00010");
  fForm->DBEdit1()->setFocus();
  QTest::keyClicks(fForm->DBEdit1(), "Take two");
  fForm->DBEdit2()->setFocus();  // the name goes into the record: a data change
  QTest::keyClicks(fForm->DBEdit2(), "x");
  fForm->Memo1()->setFocus();
  EXPECT_EQ(Buttons(), "00010");
  EXPECT_EQ(Fonora()->GetState(), asRecording);
  EXPECT_EQ(fForm->StateLabel()->text(), "Recording");
  EXPECT_TRUE(fForm->Waveform()->isLive()) << "the live take stays drawn through the edits";
  fForm->StopBtn()->click();
  EXPECT_EQ(Fonora()->GetState(), asIdle);
  EXPECT_TRUE(Fonora()->Pending());
}

TEST_F(MainFormTest, ExportProposesTheSongNameInTheLastFolder) {
  struct Case {
    const char* Song;
    const char* File;
  } names[] = {{"Morning song", "Morning song"}, {"a/b\\c", "a_b_c"},  {"*.wav", "_.wav"},
               {"..hidden", "hidden"},           {"   ", "recording"}, {"x?y[1]", "x_y_1_"}};
  for (const auto& n : names)
    EXPECT_EQ(TMainFrm::SafeFileName(n.Song).toStdString(), n.File) << n.Song;

  WriteFile(Path("song.wav"), PcmWave(8820));
  ImportAndPost(Path("song.wav"));  // the import's folder becomes the last one used
  QTest::keyClicks(fForm->DBEdit1(), "Morning song");
  Nav(DbNavigator::PostButton);
  QString proposed, folder;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* dlg = qobject_cast<QFileDialog*>(w);
    ASSERT_NE(dlg, nullptr);
    proposed = dlg->selectedFiles().value(0);
    folder = dlg->directory().absolutePath();
    dlg->reject();
  });
  fForm->ExportBtn()->click();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(proposed.toStdString(), Path("Morning song.wav"));
  EXPECT_EQ(folder.toStdString(), fDir);
  EXPECT_FALSE(std::filesystem::exists(Path("*.wav")));
}

TEST_F(MainFormTest, ImportOfNoRecordingAndPlayWithoutOneSayWhyWithoutBlocking) {
  struct Case {
    std::string Bytes;
    const char* Note;
  } cases[] = {{"", "Imported file is empty: the field holds no recording"},
               {"not a wave file", "Imported file is not a playable WAVE recording"},
               {PcmWave(8820), ""}};
  for (const Case& c : cases) {
    WriteFile(Path("in.wav"), c.Bytes);
    auto answered = AnswerFileDialog(Path("in.wav"));
    fForm->ImportBtn()->click();
    ASSERT_TRUE(*answered);
    EXPECT_EQ(fForm->NoteLabel()->text().toStdString(), c.Note);
    EXPECT_EQ(ReadFile(Path("in.wav")), c.Bytes) << "stored byte for byte";
  }
  WriteFile(Path("in.wav"), "not a wave file");
  ImportAndPost(Path("in.wav"));
  const std::string status = fForm->StatusText();
  fForm->PlayBtn()->click();  // answers False: nothing plays, and the buttons say so
  EXPECT_EQ(Buttons(), "11001");
  EXPECT_EQ(fForm->StatusText(), status) << "no \"Playing data...\" for a playback that failed";
  EXPECT_EQ(fForm->NoteLabel()->text(), "Cannot play: the field holds no playable WAVE recording");

  // The import's note belongs to its record: another, valid one shows none.
  Nav(DbNavigator::InsertButton);
  QTest::keyClicks(fForm->DBEdit1(), "valid");
  WriteFile(Path("good.wav"), PcmWave(8820));
  ImportAndPost(Path("good.wav"));
  WriteFile(Path("bad.wav"), "not a wave file");
  Nav(DbNavigator::FirstButton);
  auto answered = AnswerFileDialog(Path("bad.wav"));
  fForm->ImportBtn()->click();
  ASSERT_TRUE(*answered);
  EXPECT_EQ(fForm->NoteLabel()->text(), "Imported file is not a playable WAVE recording");
  Nav(DbNavigator::PostButton);
  Nav(DbNavigator::LastButton);
  EXPECT_EQ(fForm->DBEdit1()->text(), "valid");
  EXPECT_EQ(fForm->NoteLabel()->text(), "");
}

TEST_F(MainFormTest, StateIndicatorAndRecordPosition) {
  EXPECT_EQ(fForm->StateLabel()->text(), "Stopped");
  EXPECT_EQ(fForm->RecordPositionLabel()->text(), "No records");
  WriteFile(Path("song.wav"), PcmWave(88200));
  ImportAndPost(Path("song.wav"));
  Nav(DbNavigator::InsertButton);
  EXPECT_EQ(fForm->RecordPositionLabel()->text(), "New record (1 stored)");
  ImportAndPost(Path("song.wav"));
  EXPECT_EQ(fForm->RecordPositionLabel()->text(), "Record 2 of 2");
  Nav(DbNavigator::FirstButton);
  EXPECT_EQ(fForm->RecordPositionLabel()->text(), "Record 1 of 2");
  fForm->PlayBtn()->click();
  EXPECT_EQ(fForm->StateLabel()->text(), "Playing");
  fForm->PauseBtn()->click();
  EXPECT_EQ(fForm->StateLabel()->text(), "Paused");
  EXPECT_EQ(fForm->StatusText(), "Paused") << "not \"Playing data...\" while nothing plays";
  fForm->StopBtn()->click();
  EXPECT_EQ(fForm->StateLabel()->text(), "Stopped");
  EXPECT_EQ(fForm->StatusText(), "Stopped");
  fForm->RecordBtn()->click();
  EXPECT_EQ(fForm->StateLabel()->text(), "Recording");
  fForm->StopBtn()->click();
}

// Presses Key on the window, made the active one first (window shortcuts need that).
void Press(QWidget* W, QKeyCombination Key) {
  QApplication::setActiveWindow(W);
  ASSERT_TRUE(WaitUntil([&] { return W->isActiveWindow(); }));
  QTest::keyClick(W, Key.key(), Key.keyboardModifiers());
}

TEST_F(MainFormTest, AltRAndAltAGoToTheEnabledControl) {
  fForm->activateWindow();
  WriteFile(Path("song.wav"), PcmWave(441000));
  ImportAndPost(Path("song.wav"));
  // Record enabled: Alt+R records; then Record is off and Alt+R toggles the check box.
  Press(fForm.get(), Qt::ALT | Qt::Key_R);
  EXPECT_EQ(Fonora()->GetState(), asRecording);
  EXPECT_FALSE(fForm->RealComp()->isChecked());
  Press(fForm.get(), Qt::ALT | Qt::Key_R);
  EXPECT_TRUE(fForm->RealComp()->isChecked());
  EXPECT_TRUE(Fonora()->CompressionRealtime());
  fForm->StopBtn()->click();
  Nav(DbNavigator::CancelButton);
  // Pause enabled: Alt+A pauses; otherwise it opens About.
  fForm->PlayBtn()->click();
  Press(fForm.get(), Qt::ALT | Qt::Key_A);
  EXPECT_EQ(Fonora()->GetState(), asPaused);
  fForm->StopBtn()->click();
  TAboutFrm about(fForm.get());
  fForm->SetAboutFrm(&about);
  auto answered = AnswerModal([](QWidget* w) { static_cast<QDialog*>(w)->accept(); });
  Press(fForm.get(), Qt::ALT | Qt::Key_A);
  EXPECT_TRUE(*answered) << "About was shown";
}

TEST_F(MainFormTest, TransportKeysAndFocusAfterRecord) {
  WriteFile(Path("song.wav"), PcmWave(441000));
  ImportAndPost(Path("song.wav"));
  fForm->activateWindow();
  struct Step {
    QKeyCombination Key;
    TVxAudioState State;
  } steps[] = {
      {Qt::CTRL | Qt::Key_P, asPlaying},
      {Qt::CTRL | Qt::SHIFT | Qt::Key_P, asPaused},
      {Qt::CTRL | Qt::SHIFT | Qt::Key_P, asPlaying},
      {Qt::CTRL | Qt::Key_Period, asIdle},
      {Qt::CTRL | Qt::Key_R, asRecording},
      {Qt::CTRL | Qt::Key_Period, asIdle},
  };
  for (const Step& s : steps) {
    Press(fForm.get(), s.Key);
    EXPECT_EQ(Fonora()->GetState(), s.State) << QKeySequence(s.Key).toString().toStdString();
  }
  Nav(DbNavigator::CancelButton);
  fForm->RecordBtn()->setFocus();
  QTest::keyClick(fForm->RecordBtn(), Qt::Key_Space);
  EXPECT_EQ(Fonora()->GetState(), asRecording);
  EXPECT_EQ(QApplication::focusWidget(), fForm->StopBtn());
  fForm->StopBtn()->click();
  Nav(DbNavigator::CancelButton);
  // Each key is named in its control's tooltip, and F1 lists them all.
  EXPECT_TRUE(fForm->RecordBtn()->toolTip().contains("Ctrl+R"));
  EXPECT_TRUE(fForm->PlayBtn()->toolTip().contains("Ctrl+P"));
  EXPECT_TRUE(fForm->PauseBtn()->toolTip().contains("Ctrl+Shift+P"));
  EXPECT_TRUE(fForm->StopBtn()->toolTip().contains("Ctrl+."));
  EXPECT_TRUE(fForm->DBNavigator()->button(DbNavigator::PostButton)->toolTip().contains("Ctrl+S"));
  QString help;
  auto answered = AnswerModal([&](QWidget* w) {
    help = qobject_cast<QMessageBox*>(w)->informativeText();
    static_cast<QDialog*>(w)->accept();
  });
  Press(fForm.get(), QKeyCombination(Qt::Key_F1));
  EXPECT_TRUE(*answered);
  for (const char* k : {"Ctrl+N", "Ctrl+S", "Esc", "Ctrl+Del", "PgUp", "Ctrl+R", "Ctrl+."})
    EXPECT_TRUE(help.contains(k)) << k;
}

TEST_F(MainFormTest, DeleteByKeyNamesTheRecord) {
  WriteFile(Path("song.wav"), PcmWave(8820));
  QTest::keyClicks(fForm->DBEdit1(), "Lullaby");
  ImportAndPost(Path("song.wav"));
  QString question;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    question = box->text();
    box->button(QMessageBox::Cancel)->click();
  });
  Press(fForm.get(), Qt::CTRL | Qt::Key_Delete);
  EXPECT_TRUE(*answered);
  EXPECT_EQ(question, "Delete the record 'Lullaby'?");
  // The question was cancelled, so the record must still be there.
  EXPECT_EQ(fForm->Table1()->RecordCount(), 1);
}

TEST_F(MainFormTest, CompressorTooltipAndAccessibleNames) {
  EXPECT_TRUE(fForm->CompBtn()->toolTip().contains("applies to new recordings") ||
              fForm->CompBtn()->toolTip().contains("new recordings are stored in"));
  // Visits the children at every depth and keeps the visible ones that can take the focus, since a
  // screen reader stops at those. Scroll areas and scroll bars are left out as mere containers.
  for (QWidget* w : fForm->findChildren<QWidget*>()) {
    if (!w->isVisible() || w->focusPolicy() == Qt::NoFocus) continue;
    if (qobject_cast<QScrollArea*>(w) || w->inherits("QScrollBar") ||
        w->inherits("QAbstractScrollArea"))
      continue;
    EXPECT_FALSE(w->accessibleName().isEmpty())
        << w->metaObject()->className() << " " << w->objectName().toStdString();
  }
}

// A dropped WAVE file is imported as it is (whatever its name), any other sound file is
// converted to the compressor's format, as "Import and convert..." does with the file chosen.
TEST_F(MainFormTest, DroppingAWaveFileImportsItAndOtherSoundIsConverted) {
  WriteFile(Path("drop.wav"), PcmWave(8820));
  WriteFile(Path("wave named.mp3"), PcmWave(4410));
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i sine=duration=1 -ar 48000 -ac 2 '" +
                         Path("drop.flac") + "'")
                            .c_str()),
            0);
  auto drop = [&](const std::string& File) {
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(File))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fForm.get(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(fForm.get(), &event);
  };
  std::string stored;
  const std::string compressor = fForm->CompInfo()->text().toStdString();
  drop(Path("drop.wav"));
  EXPECT_EQ(Fonora()->GetLength(), 8820);
  EXPECT_EQ(Buttons(), "11001");
  drop(Path("wave named.mp3"));
  EXPECT_EQ(Fonora()->GetLength(), 4410) << "imported unchanged";
  drop(Path("drop.flac"));
  ASSERT_TRUE(Fonora()->GetFormatText(stored));
  EXPECT_EQ(stored, compressor);
  EXPECT_NEAR(Fonora()->GetDuration(), 1000, 10) << "ms";

  // The menu beside Import converts the file its dialog names; the Import dialog keeps *.wav.
  Nav(DbNavigator::CancelButton);
  auto answered = AnswerFileDialog(Path("drop.flac"));
  fForm->ImportConvertAction()->trigger();
  ASSERT_TRUE(*answered);
  ASSERT_TRUE(Fonora()->GetFormatText(stored));
  EXPECT_EQ(stored, compressor);
  std::string filter;
  auto looked = AnswerModal([&](QWidget* W) {
    filter = qobject_cast<QFileDialog*>(W)->nameFilters().join(";").toStdString();
    static_cast<QDialog*>(W)->reject();
  });
  fForm->ImportBtn()->click();
  ASSERT_TRUE(*looked);
  EXPECT_EQ(filter, "*.wav (Wave-file) (*.wav)");

  // More than one file is not taken.
  QMimeData two;
  two.setUrls({QUrl::fromLocalFile(QString::fromStdString(Path("drop.wav"))),
               QUrl::fromLocalFile(QString::fromStdString(Path("drop.flac")))});
  QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
  other.setAccepted(false);
  QApplication::sendEvent(fForm.get(), &other);
  EXPECT_FALSE(other.isAccepted());
}

TEST_F(MainFormTest, InputDevicesAreListedByName) {
  ASSERT_GE(fForm->DeviceBox()->count(), 1);
  EXPECT_TRUE(fForm->DeviceBox()->itemText(0).startsWith("Virtual input"));
  // The device number travels as item data, so the text can be a readable name.
  EXPECT_EQ(fForm->DeviceBox()->itemData(0).toInt(), 0);
}

TEST_F(MainFormTest, ADatabaseWithOtherTablesIsAskedBeforeTheTableGoesIn) {
  fForm.reset();
  for (bool agree : {false, true}) {
    const std::string db = Path(agree ? "other-yes.db" : "other-no.db");
    {
      // Lives in a block of its own, so the table is gone before the form opens the same file.
      TTable t;
      t.SetDatabaseName(db);
      t.SetTableName("contacts");
      t.FieldDefs().Add("Name", ftString, 40);
      t.CreateTable();
    }
    QString question;
    auto answered = AnswerModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      question = box->text() + " " + box->informativeText();
      box->button(agree ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    std::unique_ptr<TMainFrm> form;
    std::string refused;
    try {
      // The question is asked within the constructor, so "No" has to come out as an exception;
      // form then stays null.
      form = std::make_unique<TMainFrm>(db);
    } catch (const Exception& e) {
      refused = e.Message();
    }
    EXPECT_TRUE(*answered);
    EXPECT_TRUE(question.contains("holds other tables") && question.contains("contacts"))
        << question.toStdString();
    // Agreeing gives a working form and refusing gives none; there is no form without its table in
    // between.
    EXPECT_EQ(form != nullptr, agree);
    if (!agree) {
      EXPECT_EQ(refused, "The table db was not added to " + db);
    }
  }
}

TEST_F(MainFormTest, AReadOnlyDatabaseIsBrowsedPlayedAndExported) {
  WriteFile(Path("song.wav"), PcmWave(44100));
  ImportAndPost(Path("song.wav"));
  // The form lets go of the database before the file is moved into the folder that becomes
  // read-only.
  fForm.reset();
  // The database in a folder of its own that nobody may write (root included).
  std::filesystem::create_directory(Path("ro"));
  std::filesystem::rename(Path("demo.db"), Path("ro/demo.db"));
  test::ReadOnlyFolder readOnly(Path("ro"));
  // Where the folder cannot be made read-only, the test has nothing to show and is skipped with
  // the reason.
  if (!readOnly.Problem().empty()) GTEST_SKIP() << readOnly.Problem();
  fForm = std::make_unique<TMainFrm>(Path("ro/demo.db"));
  fForm->show();
  EXPECT_TRUE(fForm->NoteLabel()->text().startsWith("Read-only database"));
  // Differs from the usual "11001" in the first digit alone: what needs no writing stays
  // available.
  EXPECT_EQ(Buttons(), "01001") << "play and export, no record";
  EXPECT_FALSE(fForm->ImportBtn()->isEnabled());
  fForm->PlayBtn()->click();
  EXPECT_EQ(Fonora()->GetState(), asPlaying);
  fForm->StopBtn()->click();
  EXPECT_EQ(Buttons(), "01001");
  auto answered = AnswerFileDialog(Path("exported.wav"));
  fForm->ExportBtn()->click();
  ASSERT_TRUE(*answered);
  EXPECT_EQ(ReadFile(Path("exported.wav")), ReadFile(Path("song.wav")));
  // Closed here, while readOnly still holds the folder; otherwise the form would outlive the
  // protection until TearDown.
  fForm.reset();
}

// Every label and button shows its whole text: none is narrower or lower than it needs, and
// the scroll box shows everything without scrolling.
void ExpectNothingCut(QWidget* Form, const std::string& What) {
  // Pending layout work has to be done first, or the sizes read below would be stale.
  QApplication::processEvents();
  auto* scroll = Form->findChild<QScrollArea*>("ScrollBox");
  ASSERT_NE(scroll, nullptr);
  // A scroll bar whose maximum is 0 has nothing to scroll, so the content fits its view.
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << What;
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << What;
  for (QWidget* w : Form->findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    if (!qobject_cast<QLabel*>(w) && !qobject_cast<QAbstractButton*>(w)) continue;
    if (w->minimumSize() == w->maximumSize()) continue;  // a glyph button of a fixed size
    if (qobject_cast<QLabel*>(w) && qobject_cast<QLabel*>(w)->text().isEmpty()) continue;
    QSize need = w->minimumSizeHint();
    // The width is worked out from the text without its "&", plus the icon and a gap of 4, plus 8
    // for the edges. A 40 pixel caption beside a 16 pixel icon needs 40 + 16 + 4 + 8 = 68.
    if (auto* b = qobject_cast<QAbstractButton*>(w))  // the caption and glyph, not the style's
      need.setWidth(b->fontMetrics().horizontalAdvance(b->text().remove('&')) +
                    (b->icon().isNull() ? 0 : b->iconSize().width() + 4) + 8);
    EXPECT_GE(w->width(), need.width()) << What << ": " << w->objectName().toStdString();
    EXPECT_GE(w->height(), need.height()) << What << ": " << w->objectName().toStdString();
  }
}

// Every visible label and button of Window has the room its size hint asks for (a wrapped
// label the height its width needs; a button the width of its caption and glyph, not the style's
// 80-pixel floor), no scroll bar shows, and the meter's figures do not touch.
void ExpectRoomForEveryText(QWidget* Window, const std::string& What) {
  QApplication::processEvents();
  for (QWidget* w : Window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(Window)) continue;
    const std::string name = What + ": " + w->objectName().toStdString();
    if (auto* bar = qobject_cast<QScrollBar*>(w)) {
      ADD_FAILURE() << name << " shows a scroll bar (" << bar->parent()->objectName().toStdString()
                    << ")";
      continue;
    }
    QSize need = w->sizeHint();
    if (auto* l = qobject_cast<QLabel*>(w)) {
      if (l->text().isEmpty()) continue;
      if (l->wordWrap()) need = QSize(0, l->heightForWidth(l->width()));
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      need.setWidth(std::min(need.width(),
                             b->fontMetrics().horizontalAdvance(QString(b->text()).remove('&')) +
                                 (b->icon().isNull() ? 0 : b->iconSize().width() + 4) + 8));
    } else {
      continue;
    }
    EXPECT_GE(w->width(), need.width()) << name << " " << qobject_cast<QLabel*>(w);
    EXPECT_GE(w->height(), need.height()) << name;
  }
  for (LevelMeter* meter : Window->findChildren<LevelMeter*>()) {
    const auto labels = meter->scaleLabels();
    EXPECT_GE(labels.size(), 2u) << What;
    for (size_t i = 0; i < labels.size(); ++i) {
      EXPECT_TRUE(meter->rect().contains(labels[i].second))
          << What << ": " << labels[i].first.toStdString();
      for (size_t j = i + 1; j < labels.size(); ++j)
        EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
            << What << ": " << labels[i].first.toStdString() << " and "
            << labels[j].first.toStdString();
    }
  }
}

// At 9, 12 and 16 points (the application's font set before the windows are built, as a
// desktop's font setting does) the main form with a waiting take and the About box show every
// text whole, without scroll bars; the window keeps its designed 521 x 404 while that holds,
// and grows to what its layout needs when not. Screenshots: demo-font-12pt.png, -16pt, and the
// About boxes.
TEST_F(MainFormTest, AtNineTwelveAndSixteenPointsNothingIsCutWithAWaitingTake) {
  const QFont before = QApplication::font();
  WriteFile(Path("song.wav"), PcmWave(110250));
  for (const int points : {9, 12, 16}) {
    SCOPED_TRACE(points);
    const std::string tag = std::to_string(points) + "pt";
    QFont font = before;
    font.setPointSize(points);
    QApplication::setFont(font);
    fForm.reset();
    std::filesystem::remove(Path("fonts.db"));
    fForm = std::make_unique<TMainFrm>(Path("fonts.db"));
    fForm->show();
    QTest::keyClicks(fForm->DBEdit1(), "Morning song with a longer name");
    ImportAndPost(Path("song.wav"));
    RecordFor(400);
    ASSERT_TRUE(fForm->PlayTakeBtn()->isVisible());
    ASSERT_TRUE(fForm->NoteLabel()->text().startsWith("New recording"));
    ASSERT_TRUE(WaitUntil([&] { return fForm->Waveform()->overview() != nullptr; }));
    // The note at its longest: with the take's loudness.
    ASSERT_TRUE(WaitUntil([&] { return fForm->NoteLabel()->text().contains("LUFS"); }));
    ExpectRoomForEveryText(fForm.get(), tag);
    if (points == 9) {
      EXPECT_EQ(fForm->size(), QSize(521, 404));
    }
    EXPECT_GE(fForm->width(), 521);
    EXPECT_GE(fForm->height(), 404);
    Screenshot(fForm.get(), "demo-font-" + tag);
    TAboutFrm about(fForm.get());
    about.show();
    ExpectRoomForEveryText(&about, "About at " + tag);
    if (points == 9) {
      EXPECT_EQ(about.size(), QSize(430, 380));
    }
    if (points > 9) Screenshot(&about, "demo-about-" + tag);
    about.hide();
    Nav(DbNavigator::CancelButton);
  }
  QApplication::setFont(before);
}

TEST_F(MainFormTest, LayoutsFitTheDefaultFontAndGrowFor12Points) {
  EXPECT_EQ(fForm->size(), QSize(521, 404));
  ExpectNothingCut(fForm.get(), "default font");
  const QFont before = QApplication::font();
  QFont big = before;
  big.setPointSize(12);
  // The font is changed before the new form is built, because the form is to be laid out for it
  // from the beginning.
  QApplication::setFont(big);
  fForm.reset();
  fForm = std::make_unique<TMainFrm>(Path("demo.db"));
  fForm->show();
  QApplication::processEvents();
  ExpectNothingCut(fForm.get(), "12 pt");
  EXPECT_GE(fForm->width(), 521);
  EXPECT_GE(fForm->height(), 404);
  // The font belongs to the whole application, so the tests that follow would inherit the big one.
  QApplication::setFont(before);
}

// The screenshots: idle, recording with the waveform, playing with the position, at the
// default font, at 12 pt, and at 150 % when the test runs with QT_SCALE_FACTOR=1.5.
TEST_F(MainFormTest, ScreenshotsAtEachSize) {
  const char* scale = getenv("QT_SCALE_FACTOR");
  const bool scaled = scale != nullptr && std::string(scale) == "1.5";
  const QFont before = QApplication::font();
  for (const char* size : {"default", "12pt"}) {
    if (scaled && std::string(size) == "12pt") continue;
    const std::string tag = scaled ? "150pct" : size;
    if (std::string(size) == "12pt") {
      QFont big = before;
      big.setPointSize(12);
      QApplication::setFont(big);
    }
    fForm.reset();
    std::filesystem::remove(Path("shots.db"));
    fForm = std::make_unique<TMainFrm>(Path("shots.db"));
    fForm->show();
    WriteFile(Path("song.wav"), PcmWave(220500));  // five seconds
    QTest::keyClicks(fForm->DBEdit1(), "Morning song");
    QTest::keyClicks(fForm->DBEdit2(), "first take");
    ImportAndPost(Path("song.wav"));
    ASSERT_TRUE(WaitUntil([&] { return fForm->Waveform()->overview() != nullptr; }));
    Screenshot(fForm.get(), "demo-" + tag + "-idle");
    fForm->RecordBtn()->click();
    ASSERT_TRUE(WaitUntil([&] { return Fonora()->GetPositionMS() > 1500; }));
    Screenshot(fForm.get(), "demo-" + tag + "-recording");
    fForm->StopBtn()->click();
    Nav(DbNavigator::CancelButton);
    fForm->PlayBtn()->click();
    ASSERT_TRUE(WaitUntil([&] { return Fonora()->GetPositionMS() > 1400; }));
    ASSERT_TRUE(WaitUntil([&] { return fForm->ElapsedLabel()->text().contains(" / "); }));
    Screenshot(fForm.get(), "demo-" + tag + "-playing");
    fForm->StopBtn()->click();
    QApplication::setFont(before);
  }
}

TEST_F(MainFormTest, AStoppedTakeIsNotedUntilPostedAndTheWaveformSeeks) {
  WriteFile(Path("song.wav"), PcmWave(441000));  // ten seconds
  ImportAndPost(Path("song.wav"));
  RecordFor(400);
  EXPECT_TRUE(fForm->NoteLabel()->text().startsWith(
      QString("New recording \u2014 not saved (post stores it, cancel drops it), 0:0")))
      << fForm->NoteLabel()->text().toStdString();
  Nav(DbNavigator::CancelButton);
  EXPECT_EQ(fForm->NoteLabel()->text(), "");
  fForm->PlayBtn()->click();
  ASSERT_TRUE(fForm->Waveform()->isSeekEnabled());
  emit fForm->Waveform()->seekRequested(6000);
  ASSERT_TRUE(WaitUntil([&] { return fForm->ElapsedLabel()->text().startsWith("0:06"); }));
  EXPECT_TRUE(fForm->ElapsedLabel()->text().endsWith(" / 0:10.0"))
      << fForm->ElapsedLabel()->text().toStdString();
  fForm->StopBtn()->click();
}

// After re-recording over a take, "Play new take" plays the take a post would store, and the
// strip shows that take decoded; Play and the statistics stay with the stored recording.
// A click on the strip while nothing plays plays what it shows from there: the stored
// recording, or the waiting take once there is one; Play still plays from the start.
TEST_F(MainFormTest, AClickOnTheStripPlaysWhatItShowsFromThere) {
  WriteFile(Path("song.wav"), PcmWave(441000));  // ten seconds
  ImportAndPost(Path("song.wav"));
  WaveformView* strip = fForm->Waveform();
  ASSERT_TRUE(WaitUntil([&] { return strip->overview() != nullptr; }));
  // The time under a column: the plot is the strip less its one-pixel frame.
  auto xOf = [&](int64_t Ms) { return 1 + int(Ms * (strip->width() - 2) / strip->durationMs()); };
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(xOf(6000), strip->height() / 2));
  ASSERT_EQ(Fonora()->GetState(), asPlaying);
  EXPECT_FALSE(Fonora()->PlayingPending());
  EXPECT_NEAR(double(Fonora()->GetPositionMS()), 6000, 150);
  EXPECT_EQ(Buttons(), "00111") << "the playing pattern, as Play gives it";
  fForm->StopBtn()->click();
  fForm->PlayBtn()->click();
  EXPECT_LT(Fonora()->GetPositionMS(), 150) << "Play plays from the start";
  fForm->StopBtn()->click();

  RecordFor(1500);
  ASSERT_TRUE(WaitUntil([&] { return strip->overview() != nullptr && !strip->isLive(); }));
  const int64_t take = strip->durationMs();
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(xOf(take / 2), strip->height() / 2));
  ASSERT_EQ(Fonora()->GetState(), asPlaying);
  EXPECT_TRUE(Fonora()->PlayingPending());
  EXPECT_NEAR(double(Fonora()->GetPositionMS()), double(take / 2), 150);
  fForm->StopBtn()->click();
  EXPECT_TRUE(Fonora()->Pending()) << "hearing the take keeps it waiting";
}

TEST_F(MainFormTest, PlayNewTakePlaysThePendingTakeWhilePlayKeepsTheStoredOne) {
  WriteFile(Path("song.wav"), PcmWave(441000));  // ten seconds
  ImportAndPost(Path("song.wav"));
  const std::vector<std::string> stored = fForm->StatisticsLines();
  EXPECT_FALSE(fForm->PlayTakeBtn()->isVisible());
  RecordFor(1500);
  ASSERT_TRUE(fForm->PlayTakeBtn()->isVisible());
  EXPECT_TRUE(fForm->PlayTakeBtn()->isEnabled());

  // The strip: the take decoded from its finished file (not the meter's peaks), as long as
  // the take, and the note gives that length.
  RecordingInfo take;
  {
    std::unique_ptr<TStream> file = Fonora()->OpenPendingRecording();
    take = RecordingInfo::Read(file.get());
  }
  ASSERT_TRUE(take.Readable());
  ASSERT_TRUE(WaitUntil([&] { return fForm->Waveform()->overview() != nullptr; }));
  EXPECT_FALSE(fForm->Waveform()->isLive());
  EXPECT_TRUE(fForm->Waveform()->overview()->playable);
  EXPECT_NEAR(double(fForm->Waveform()->durationMs()), double(take.DurationByRate()), 2.0);
  // The length follows the note's text; the take's loudness may come after it once measured.
  EXPECT_TRUE(
      fForm->NoteLabel()->text().contains("not saved (post stores it, cancel drops it), " +
                                          SoundMonitor::timeText(fForm->Waveform()->durationMs())))
      << fForm->NoteLabel()->text().toStdString();

  fForm->PlayTakeBtn()->click();
  EXPECT_TRUE(Fonora()->PlayingPending());
  EXPECT_EQ(Buttons(), "00111") << "as Play sets them; export stays the stored recording's";
  EXPECT_FALSE(fForm->PlayTakeBtn()->isEnabled());
  const QString takeTotal = " / " + SoundMonitor::timeText(fForm->Waveform()->durationMs());
  ASSERT_TRUE(WaitUntil([&] { return fForm->ElapsedLabel()->text().endsWith(takeTotal); }))
      << fForm->ElapsedLabel()->text().toStdString();
  Screenshot(fForm.get(), "demo-play-new-take");
  EXPECT_EQ(fForm->StatisticsLines(), stored);
  fForm->StopBtn()->click();
  EXPECT_TRUE(fForm->PlayTakeBtn()->isVisible());
  EXPECT_TRUE(fForm->PlayTakeBtn()->isEnabled());

  fForm->PlayBtn()->click();
  EXPECT_FALSE(Fonora()->PlayingPending());
  ASSERT_TRUE(WaitUntil([&] { return fForm->ElapsedLabel()->text().endsWith(" / 0:10.0"); }))
      << fForm->ElapsedLabel()->text().toStdString();
  fForm->StopBtn()->click();

  Nav(DbNavigator::PostButton);
  EXPECT_FALSE(fForm->PlayTakeBtn()->isVisible());
  EXPECT_NE(fForm->StatisticsLines(), stored);
  EXPECT_EQ(int64_t(Fonora()->GetLength()), take.dataBytes);
}

// A take as a recording of this database killed after DataBytes of 22050 Hz 16-bit mono leaves
// it in the cache folder: zero sizes in its header, and its sidecar naming record Key.
std::string LeaveTake(const std::string& CacheHome, const std::string& Database, int64_t Key,
                      uint32_t DataBytes) {
  // The name is fixed, so a later check can find the same file again. The path of the sound file
  // is returned, and its sidecar has the same path with ".take" added.
  return recovery_test::LeaveKilledTake(CacheHome + "/fonora/__rec__.321", PcmWave(DataBytes),
                                        Database, Key);
}

// At start, after the About form has closed, a take an earlier run left behind is offered:
// Store puts it into its record, Save as... writes it as a WAVE file, Discard deletes it after
// asking, Later keeps it and asks again at the next start. Only the chosen action changes
// anything.
TEST_F(MainFormTest, RecordingsOfAnEarlierRunAreOfferedAfterTheAboutForm) {
  struct Case {
    const char* button;
    bool stored, saved, kept;
  };
  const Case cases[] = {
      {"Store", true, false, false},
      {"Save as\u2026", false, true, false},
      {"Discard", false, false, false},
      {"Later", false, false, true},
  };
  WriteFile(Path("song.wav"), PcmWave(44100));
  QTest::keyClicks(fForm->DBEdit1(), "first");
  ImportAndPost(Path("song.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    fForm.reset();
    const std::string take = LeaveTake(fDir, Path("demo.db"), 1, 66150);  // 1.5 seconds
    const std::string saved = Path("saved.wav");
    std::filesystem::remove(saved);

    std::vector<std::string> order;
    auto answered = AnswerModal([&](QWidget* About) {
      order.push_back(About->objectName().toStdString());
      static_cast<QDialog*>(About)->accept();
      AnswerModal([&](QWidget* W) {
        order.push_back(W->objectName().toStdString());
        auto* box = qobject_cast<QMessageBox*>(W);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), "Recovered 1 recording(s) from an earlier run");
        EXPECT_TRUE(box->informativeText().contains("0:01.5 long"))
            << box->informativeText().toStdString();
        EXPECT_TRUE(box->informativeText().contains("into record 1, replacing its recording of"))
            << box->informativeText().toStdString();
        if (std::string(c.button) == "Store") Screenshot(box, "demo-recovery-prompt");
        if (std::string(c.button) == "Save as\u2026") AnswerFileDialog(saved);
        if (std::string(c.button) == "Discard")
          AnswerModal([&](QWidget* Sure) {
            order.push_back(Sure->objectName().toStdString());
            qobject_cast<QMessageBox*>(Sure)->button(QMessageBox::Yes)->click();
          });
        for (QAbstractButton* b : box->buttons())
          if (b->text() == QString::fromUtf8(c.button)) b->click();
      });
    });
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    TAboutFrm about(fForm.get());
    fForm->SetAboutFrm(&about);
    fForm->show();
    ASSERT_TRUE(WaitUntil([&] { return *answered && order.size() >= 2; }));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(order[0], "AboutFrm");
    EXPECT_EQ(order[1], "RecoveryPrompt");
    if (std::string(c.button) == "Discard") {
      EXPECT_EQ(order.at(2), "DiscardTakesBox");
    }

    EXPECT_EQ(std::filesystem::exists(take), c.kept);
    EXPECT_EQ(std::filesystem::exists(take + ".take"), c.kept);
    EXPECT_EQ(std::filesystem::exists(saved), c.saved);
    if (c.saved) {
      const std::string file = ReadFile(saved);
      EXPECT_EQ(file.size(), 44u + 66150u);
      EXPECT_EQ(file.substr(40, 4), PcmWave(66150).substr(40, 4)) << "the data size filled in";
      EXPECT_EQ(file.substr(44), PcmWave(66150).substr(44));
    }
    fForm->Table1()->First();
    EXPECT_EQ(fForm->DBEdit1()->text(), "first");
    EXPECT_EQ(Fonora()->GetLength(), c.stored ? 66150 : 44100);
    if (c.stored) {
      EXPECT_EQ(fForm->NoteLabel()->text(), "Stored 1 recovered recording(s)");
      ImportAndPost(Path("song.wav"));  // back to the song for the next case
    }
    fForm->SetAboutFrm(nullptr);
  }
  // Later kept the take: the next start asks again. A discard asks first; refused, the take
  // stays.
  fForm.reset();
  std::vector<std::string> order;
  auto again = AnswerModal([&](QWidget* W) {
    order.push_back(W->objectName().toStdString());
    AnswerModal([&](QWidget* Sure) {
      order.push_back(Sure->objectName().toStdString());
      qobject_cast<QMessageBox*>(Sure)->button(QMessageBox::No)->click();
    });
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(W)->buttons())
      if (b->text() == "Discard") b->click();
  });
  fForm = std::make_unique<TMainFrm>(Path("demo.db"));
  fForm->show();
  ASSERT_TRUE(WaitUntil([&] { return *again && order.size() >= 2; }));
  ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
  EXPECT_EQ(order, (std::vector<std::string>{"RecoveryPrompt", "DiscardTakesBox"}));
  EXPECT_TRUE(std::filesystem::exists(fDir + "/fonora/__rec__.321"));
}

// The prompt names each take's song and length and says what Store would do: into its record
// while that record is as the take found it, replacing what it holds; else into a new record
// with the values kept for it, the song's name among them. Store as new record, and Store of a
// take whose record changed since, leave that record's recording as it was.
TEST_F(MainFormTest, RecoveryPromptSaysWhatStoreWouldReplace) {
  struct Case {
    const char* what;
    bool renameRecord;  // another edit of the record after the take began
    const char* button;
    const char* says;
    const char* recordName;
  };
  const Case cases[] = {
      {"record as found", false, "Store as new record",
       "into record 1, replacing its recording of 0:01.0", "first"},
      {"record changed since", true, "Store",
       "as a new record: record 1 was changed by another user since the take began",
       "first renamed"},
  };
  WriteFile(Path("song.wav"), PcmWave(44100));  // 1 second
  QTest::keyClicks(fForm->DBEdit1(), "first");
  ImportAndPost(Path("song.wav"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string take = LeaveTake(fDir, Path("demo.db"), 1, 66150);  // 1.5 seconds
    if (c.renameRecord) {
      fForm->Table1()->First();
      QTest::keyClicks(fForm->DBEdit1(), " renamed");
      Nav(DbNavigator::PostButton);
    }
    fForm.reset();
    QString text;
    auto answered = AnswerModal([&](QWidget* W) {
      auto* box = qobject_cast<QMessageBox*>(W);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->objectName(), "RecoveryPrompt");
      text = box->informativeText();
      Screenshot(box,
                 c.renameRecord ? "demo-recovery-prompt-changed" : "demo-recovery-prompt-as-new");
      for (QAbstractButton* b : box->buttons())
        if (b->text() == c.button) b->click();
    });
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    fForm->show();
    ASSERT_TRUE(WaitUntil([&] { return *answered; }));
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == nullptr; }));
    EXPECT_TRUE(text.contains("\u201cfirst\u201d")) << "the song: " << text.toStdString();
    EXPECT_TRUE(text.contains("0:01.5 long")) << text.toStdString();
    EXPECT_TRUE(text.contains(c.says)) << text.toStdString();

    EXPECT_FALSE(std::filesystem::exists(take));
    fForm->Table1()->First();
    EXPECT_EQ(fForm->DBEdit1()->text(), c.recordName);
    EXPECT_EQ(Fonora()->GetLength(), 44100) << "the record's recording untouched";
    fForm->Table1()->Last();
    EXPECT_EQ(fForm->DBEdit1()->text(), "first") << "the new record keeps the song's name";
    EXPECT_EQ(Fonora()->GetLength(), 66150);
  }
}

// ---- nothing lost by one key -------------------------------------------------------------

// The sidecars of kept takes in the cache folder.
std::vector<std::string> KeptTakes(const std::string& Dir) {
  std::vector<std::string> found;
  std::error_code e;
  for (const auto& f : std::filesystem::directory_iterator(Dir + "/fonora", e))
    if (f.path().extension() == ".take") found.push_back(f.path().string());
  return found;
}

// Esc drops a running or stopped take as the navigator's Cancel does, but the take is kept and
// the status bar offers Undo, which puts it back into its record unposted (a new record with
// its typed name); the next post stores it and clears what was kept.
TEST_F(MainFormTest, EscKeepsTheTakeAndUndoPutsItBack) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  for (const bool newRecord : {false, true}) {
    SCOPED_TRACE(newRecord ? "new record" : "stored record");
    if (newRecord) {
      Nav(DbNavigator::InsertButton);
      QTest::keyClicks(fForm->DBEdit1(), "fresh");
    }
    fForm->RecordBtn()->click();
    QTest::qWait(600);
    if (newRecord) fForm->StopBtn()->click();  // a stopped take, then a running one
    Press(fForm.get(), Qt::Key_Escape);
    EXPECT_EQ(fForm->StatusText(), "Cancelled!");
    EXPECT_EQ(Fonora()->GetState(), asIdle);
    EXPECT_FALSE(Fonora()->Pending());
    ASSERT_TRUE(fForm->UndoBtn()->isVisible());
    EXPECT_EQ(KeptTakes(fDir).size(), 1u);
    if (!newRecord) {
      EXPECT_EQ(Fonora()->GetLength(), 110250);
    }

    fForm->UndoBtn()->click();
    EXPECT_FALSE(fForm->UndoBtn()->isVisible());
    EXPECT_EQ(fForm->Table1()->State(), newRecord ? dsInsert : dsEdit);
    EXPECT_EQ(fForm->DBEdit1()->text().toStdString(), newRecord ? "fresh" : "");
    const int32_t take = Fonora()->GetLength();
    EXPECT_GT(take, 20000);
    EXPECT_NE(take, 110250);
    Screenshot(fForm.get(), newRecord ? "demo-undo-new-record" : "demo-undo-esc");
    Nav(DbNavigator::PostButton);
    EXPECT_EQ(Fonora()->GetLength(), take);
    EXPECT_TRUE(KeptTakes(fDir).empty());
    Nav(DbNavigator::FirstButton);
  }
}

// A move or Refresh while a take runs posts it over the record's recording: the earlier one is
// kept and Undo puts it back, keeping the newer one in turn (Undo again brings that back).
TEST_F(MainFormTest, APostingMoveOverAStoredRecordingCanBeUndone) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  QTest::keyClicks(fForm->DBEdit1(), "first");
  ImportAndPost(Path("song.wav"));
  Nav(DbNavigator::InsertButton);
  QTest::keyClicks(fForm->DBEdit1(), "second");
  Nav(DbNavigator::PostButton);
  const struct {
    const char* how;
    Qt::Key key;
  } steps[] = {{"PgDown", Qt::Key_PageDown}, {"Refresh", Qt::Key_unknown}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.how);
    Nav(DbNavigator::FirstButton);
    ASSERT_EQ(Fonora()->GetLength(), 110250);
    fForm->RecordBtn()->click();
    EXPECT_TRUE(
        fForm->NoteLabel()->text().startsWith("Recording over the stored recording (0:02.5)"))
        << fForm->NoteLabel()->text().toStdString();
    QTest::qWait(500);
    if (step.key != Qt::Key_unknown)
      Press(fForm.get(), step.key);
    else
      Nav(DbNavigator::RefreshButton);
    EXPECT_EQ(Fonora()->GetState(), asIdle);
    ASSERT_TRUE(fForm->UndoBtn()->isVisible());
    auto* undoNote = fForm->findChild<QLabel*>("UndoNote");
    EXPECT_TRUE(undoNote->text().contains("'first'"));
    // The whole line shows beside the button, in the fixed window.
    EXPECT_GE(undoNote->width(), undoNote->sizeHint().width());
    Screenshot(fForm.get(), "demo-undo-replaced");
    Nav(DbNavigator::FirstButton);
    const int32_t take = Fonora()->GetLength();
    EXPECT_NE(take, 110250);

    fForm->UndoBtn()->click();
    EXPECT_EQ(fForm->DBEdit1()->text().toStdString(), "first");
    EXPECT_EQ(Fonora()->GetLength(), 110250);
    ASSERT_TRUE(fForm->UndoBtn()->isVisible()) << "the newer recording is kept in turn";
    fForm->UndoBtn()->click();
    EXPECT_EQ(Fonora()->GetLength(), take);
    // Back to the song for the next step; nothing is left kept after a post.
    fForm->UndoBtn()->click();
    EXPECT_EQ(Fonora()->GetLength(), 110250);
    Nav(DbNavigator::EditButton);
    Nav(DbNavigator::PostButton);
    EXPECT_FALSE(fForm->UndoBtn()->isVisible());
    EXPECT_TRUE(KeptTakes(fDir).empty());
  }
}

// An import while a take runs drops the take as it always did, but keeps it for Undo.
TEST_F(MainFormTest, AnImportDuringARecordingCanBeUndone) {
  WriteFile(Path("song.wav"), PcmWave(8820));
  fForm->RecordBtn()->click();
  QTest::qWait(500);
  auto answered = AnswerFileDialog(Path("song.wav"));
  fForm->ImportBtn()->click();
  ASSERT_TRUE(*answered);
  EXPECT_EQ(Fonora()->GetState(), asIdle);
  EXPECT_EQ(Fonora()->GetLength(), 8820);
  ASSERT_TRUE(fForm->UndoBtn()->isVisible());
  fForm->UndoBtn()->click();
  EXPECT_GT(Fonora()->GetLength(), 8820);
  Nav(DbNavigator::PostButton);
  EXPECT_GT(Fonora()->GetLength(), 8820);
  EXPECT_TRUE(KeptTakes(fDir).empty());
}

// Where the take cannot be kept (the cache folder refuses it), Esc asks first, and the
// default answer keeps the take.
TEST_F(MainFormTest, EscAsksWhenTheTakeCannotBeKept) {
  ASSERT_EQ(fForm->Fonora()->RecordingType(), rtMemory);
  std::filesystem::create_directories(fDir + "/fonora");
  test::ReadOnlyFolder readOnly(fDir + "/fonora");
  if (!readOnly.Problem().empty()) GTEST_SKIP() << readOnly.Problem();
  fForm->RecordBtn()->click();
  QTest::qWait(300);
  ASSERT_FALSE(Fonora()->TakeKeepingProblem().empty());
  const TDataSetState editing = fForm->Table1()->State();
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "Yes" : "the default");
    std::string question;
    auto answered = AnswerModal([&](QWidget* W) {
      auto* box = qobject_cast<QMessageBox*>(W);
      ASSERT_NE(box, nullptr);
      question = box->text().toStdString();
      if (drop)
        box->button(QMessageBox::Yes)->click();
      else
        box->defaultButton()->click();
    });
    Press(fForm.get(), Qt::Key_Escape);
    ASSERT_TRUE(WaitUntil([&] { return *answered; }));
    EXPECT_EQ(question, "Drop the new recording? It cannot be kept for Undo.");
    EXPECT_EQ(Fonora()->GetState(), drop ? asIdle : asRecording);
    EXPECT_EQ(fForm->Table1()->State(), drop ? dsBrowse : editing);
    EXPECT_FALSE(fForm->UndoBtn()->isVisible());
  }
}

// A take whose journal can grow no more (the cache folder is full) is said at once in the status
// bar and the note; the recording goes on, the waiting take's note keeps saying it, and the
// post stores the whole take.
TEST_F(MainFormTest, ATakeNoLongerKeptAgainstACrashIsSaidAtOnce) {
  ASSERT_EQ(Fonora()->RecordingType(), rtMemory);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 8 * 1024;  // about 0.2 s of the stored format
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  fForm->RecordBtn()->click();
  const bool said =
      WaitUntil([&] { return fForm->StatusText().find("crash") != std::string::npos; });
  const int64_t at = Fonora()->GetPositionMS();
  QTest::qWait(800);  // more than one device buffer (375 ms)
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(said);
  EXPECT_EQ(fForm->StatusText(), "The take is no longer kept against a crash");
  const QString note = fForm->NoteLabel()->text();
  EXPECT_TRUE(note.startsWith("No longer kept against a crash after 0:00 (writing "))
      << note.toStdString();
  EXPECT_TRUE(note.endsWith("failed: File too large); the recording goes on"))
      << note.toStdString();
  EXPECT_GT(Fonora()->GetPositionMS(), at) << "the recording goes on";
  fForm->StopBtn()->click();
  EXPECT_TRUE(fForm->NoteLabel()->text().startsWith("New recording"));
  EXPECT_TRUE(fForm->NoteLabel()->text().contains("No longer kept against a crash after 0:00"))
      << fForm->NoteLabel()->text().toStdString();
  const int64_t length = Fonora()->OpenPendingRecording()->Size();
  Nav(DbNavigator::PostButton);
  EXPECT_EQ(fForm->StatusText(), "Finished!");
  EXPECT_EQ(Fonora()->GetLength() + 44, length);
  EXPECT_FALSE(fForm->NoteLabel()->text().contains("crash"));
}

// Pausing says so, and a waiting take stays noted (with "Play new take") through Play, Pause
// and Resume of the stored recording.
TEST_F(MainFormTest, PauseAndResumeKeepTheStateAndTheTakeNote) {
  WriteFile(Path("song.wav"), PcmWave(441000));
  ImportAndPost(Path("song.wav"));
  RecordFor(400);
  ASSERT_TRUE(fForm->NoteLabel()->text().startsWith("New recording"));
  fForm->PlayBtn()->click();
  EXPECT_EQ(fForm->StatusText(), "Playing data...");
  fForm->PauseBtn()->click();
  EXPECT_EQ(fForm->StatusText(), "Paused");
  fForm->PlayBtn()->click();  // resumes
  EXPECT_EQ(Fonora()->GetState(), asPlaying);
  EXPECT_EQ(fForm->StatusText(), "Playing data...");
  EXPECT_TRUE(fForm->NoteLabel()->text().startsWith("New recording"))
      << fForm->NoteLabel()->text().toStdString();
  EXPECT_TRUE(fForm->PlayTakeBtn()->isVisible());
  fForm->StopBtn()->click();
  EXPECT_TRUE(fForm->PlayTakeBtn()->isEnabled());
}

// A post that fails (the database locked by another writer) says that the new take is kept
// and how to get it stored; the note stays until a post succeeds.
TEST_F(MainFormTest, AFailedPostSaysTheTakeIsKept) {
  WriteFile(Path("song.wav"), PcmWave(44100));
  ImportAndPost(Path("song.wav"));
  fForm->Table1()->Close();
  fForm->Table1()->SetBusyTimeoutMS(100);
  fForm->Table1()->Open();
  RecordFor(400);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(Path("demo.db").c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::string shown, words;
  auto answered = AnswerModal([&](QWidget* W) {
    shown = qobject_cast<QMessageBox*>(W)->text().toStdString();
    words = qobject_cast<QMessageBox*>(W)->informativeText().toStdString();
    static_cast<QDialog*>(W)->accept();
  });
  Nav(DbNavigator::PostButton);
  ASSERT_TRUE(WaitUntil([&] { return *answered; }));
  QApplication::processEvents();
  EXPECT_NE(shown.find("locked"), std::string::npos) << shown;
  // The box itself says that the take is kept and how to get it stored.
  EXPECT_NE(words.find("The new recording is kept: post again, or export it."), std::string::npos)
      << words;
  EXPECT_EQ(fForm->StatusText(), "Not saved: the new recording is kept");
  const QString note = fForm->NoteLabel()->text();
  EXPECT_TRUE(note.contains("It is kept: post again, or export it"))
      << "[" << note.toStdString() << "]";
  QTest::keyClicks(fForm->DBEdit2(), "x");  // a field change keeps the note
  EXPECT_EQ(fForm->NoteLabel()->text(), note);

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  Nav(DbNavigator::PostButton);
  EXPECT_EQ(fForm->StatusText(), "Finished!");
  EXPECT_EQ(fForm->NoteLabel()->text(), "");
  EXPECT_NE(Fonora()->GetLength(), 44100);
}

// A take that cannot even be copied into the record (the record buffer spills into a full cache
// folder) fails the post before it begins: the box, the status bar and the note still say that
// the take is kept, and the next post stores it.
TEST_F(MainFormTest, APostThatCannotCopyTheTakeSaysItIsKept) {
  RecordFor(800);
  fForm->Table1()->SetBlobSpillThreshold(4 * 1024);
  ::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit small = old;
  small.rlim_cur = 8 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  std::string words;
  auto answered = AnswerModal([&](QWidget* W) {
    words = qobject_cast<QMessageBox*>(W)->informativeText().toStdString();
    static_cast<QDialog*>(W)->accept();
  });
  Nav(DbNavigator::PostButton);
  const bool shown = WaitUntil([&] { return *answered; });
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_TRUE(shown);
  QApplication::processEvents();
  EXPECT_NE(words.find("The new recording is kept: post again, or export it."), std::string::npos)
      << words;
  EXPECT_EQ(fForm->StatusText(), "Not saved: the new recording is kept");
  EXPECT_TRUE(fForm->NoteLabel()->text().contains("It is kept: post again, or export it"));
  EXPECT_TRUE(Fonora()->Pending());
  Nav(DbNavigator::PostButton);
  EXPECT_EQ(fForm->StatusText(), "Finished!");
  EXPECT_GT(Fonora()->GetLength(), 44100 / 2);
}

// Ctrl+Shift+R pauses the recording into the same take and goes on, from a text field too
// (where it edits nothing), and F1 lists it; Ctrl+R's recording is not touched.
TEST_F(MainFormTest, TheRecordingPausesOnItsKeyFromATextField) {
  fForm->RecordBtn()->click();
  ASSERT_TRUE(WaitUntil([&] { return fForm->PauseRecordingBtn()->isEnabled(); }));
  QTest::keyClicks(fForm->DBEdit1(), "song");
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_R));
  EXPECT_TRUE(Fonora()->RecordingPaused());
  EXPECT_TRUE(fForm->PauseRecordingBtn()->isChecked());
  EXPECT_EQ(fForm->DBEdit1()->text(), "song");
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_R));
  EXPECT_FALSE(Fonora()->RecordingPaused());
  EXPECT_EQ(Fonora()->GetState(), asRecording);
  fForm->StopBtn()->click();
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_R));
  EXPECT_EQ(Fonora()->GetState(), asIdle) << "nothing to pause: the key does nothing";
  EXPECT_TRUE(FormKeyboardHelp().contains("Ctrl+Shift+R: pause the recording"));
  EXPECT_TRUE(fForm->PauseRecordingBtn()->toolTip().endsWith("(Ctrl+Shift+R)"));
}

// The waiting take's note gives its loudness once measured (off the main thread), as db info
// gives a stored recording's; a new recording starts without it.
TEST_F(MainFormTest, TheWaitingTakesNoteGivesItsLoudness) {
  RecordFor(600);  // the virtual 440 Hz tone
  ASSERT_TRUE(WaitUntil([&] { return fForm->NoteLabel()->text().contains("LUFS"); }))
      << fForm->NoteLabel()->text().toStdString();
  const QString note = fForm->NoteLabel()->text();
  EXPECT_TRUE(note.startsWith("New recording")) << note.toStdString();
  std::unique_ptr<TStream> take = Fonora()->OpenPendingRecording();
  const RecordingInfo info = RecordingInfo::Read(take.get(), false, true);
  ASSERT_TRUE(info.loudness.has_value()) << info.loudnessProblem;
  EXPECT_TRUE(note.endsWith(", " + QString::fromStdString(LoudnessText(*info.loudness))))
      << note.toStdString();
  fForm->RecordBtn()->click();
  EXPECT_FALSE(fForm->NoteLabel()->text().contains("LUFS"));
  fForm->StopBtn()->click();
  Nav(DbNavigator::CancelButton);
}

// A new record, by + or Ctrl+N, puts the cursor into Song name, and Tab walks only through
// controls that show where the focus is.
TEST_F(MainFormTest, ANewRecordIsForTypingItsNameAndTabStopsAreVisible) {
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Ctrl+N" : "+");
    if (byKey)
      Press(fForm.get(), QKeyCombination(Qt::CTRL, Qt::Key_N));
    else
      Nav(DbNavigator::InsertButton);
    ASSERT_EQ(fForm->Table1()->State(), dsInsert);
    EXPECT_EQ(QApplication::focusWidget(), fForm->DBEdit1());
    QTest::keyClicks(QApplication::focusWidget(), "typed");
    EXPECT_EQ(fForm->DBEdit1()->text(), "typed");
    Nav(DbNavigator::CancelButton);
  }
  fForm->DBEdit1()->setFocus();
  std::set<QWidget*> seen;
  for (int i = 0; i < 40; ++i) {
    QWidget* w = QApplication::focusWidget();
    ASSERT_NE(w, nullptr);
    if (!seen.insert(w).second) break;  // round the chain once
    EXPECT_TRUE(w->isVisible() && w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(qobject_cast<QScrollArea*>(w), nullptr) << "a Tab stop without a focus frame";
    QTest::keyClick(w, Qt::Key_Tab);
  }
  EXPECT_GT(seen.size(), 5u);
}

// Every action has a key, and the keys work with the cursor in a text field without taking
// its editing keys: Ctrl+Home/End move between records, Ctrl+Delete deletes a word there.
TEST_F(MainFormTest, EveryActionHasAKeyThatWorksFromATextField) {
  WriteFile(Path("song.wav"), PcmWave(44100));
  QTest::keyClicks(fForm->DBEdit1(), "first");
  ImportAndPost(Path("song.wav"));
  Nav(DbNavigator::InsertButton);
  QTest::keyClicks(fForm->DBEdit1(), "second word");
  Nav(DbNavigator::PostButton);
  fForm->DBEdit1()->setFocus();

  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL, Qt::Key_Home));
  EXPECT_EQ(fForm->DBEdit1()->text(), "first");
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL, Qt::Key_End));
  EXPECT_EQ(fForm->DBEdit1()->text(), "second word");
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL, Qt::Key_Home));
  fForm->DBEdit1()->setFocus();
  // Dialogs: each key opens its control's dialog (cancelled here).
  const struct {
    QKeyCombination key;
    const char* dialog;
  } dialogs[] = {{QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_E), "ExportDlg"},
                 {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_I), "ImportDlg"},
                 {QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_K), ""}};
  for (const auto& d : dialogs) {
    SCOPED_TRACE(QKeySequence(d.key).toString().toStdString());
    std::string opened;
    auto answered = AnswerModal([&](QWidget* W) {
      opened = W->objectName().toStdString();
      static_cast<QDialog*>(W)->reject();
    });
    Press(fForm->DBEdit1(), d.key);
    ASSERT_TRUE(WaitUntil([&] { return *answered; }));
    if (*d.dialog) {
      EXPECT_EQ(opened, d.dialog);
    }
    fForm->DBEdit1()->setFocus();
  }

  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL, Qt::Key_End));
  Press(fForm->DBEdit1(), Qt::Key_F2);
  EXPECT_EQ(fForm->Table1()->State(), dsEdit);
  fForm->DBEdit1()->setFocus();
  fForm->DBEdit1()->setCursorPosition(0);
  Press(fForm->DBEdit1(), QKeyCombination(Qt::CTRL, Qt::Key_Delete));
  EXPECT_EQ(fForm->DBEdit1()->text(), "word") << "a word deleted, no delete question";
  EXPECT_EQ(fForm->Table1()->RecordCount(), 2);
  Nav(DbNavigator::CancelButton);
  Press(fForm->DBEdit1(), Qt::Key_F5);
  EXPECT_EQ(fForm->DBEdit1()->text(), "second word");

  // The new take's key plays it; the input choice's key goes to the input box.
  RecordFor(300);
  Press(fForm.get(), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_T));
  EXPECT_TRUE(Fonora()->PlayingPending());
  fForm->StopBtn()->click();
  if (fForm->DeviceBox()->isEnabled()) {
    Press(fForm.get(), QKeyCombination(Qt::CTRL | Qt::SHIFT, Qt::Key_D));
    EXPECT_EQ(QApplication::focusWidget(), fForm->DeviceBox());
    fForm->DeviceBox()->hidePopup();
  }
  const QString help = QString::fromStdString(FormKeyboardHelp().toStdString());
  for (const char* listed : {"Ctrl+Shift+E", "Ctrl+Shift+I", "Ctrl+Shift+K", "Ctrl+Shift+T",
                             "Ctrl+Shift+D", "F2", "F5", "Ctrl+Shift+Del"})
    EXPECT_TRUE(help.contains(listed)) << listed;
  Nav(DbNavigator::CancelButton);
}

}  // namespace
}  // namespace fonora::apptest
