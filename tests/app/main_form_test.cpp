// The main form as a user drives it: the window, the About form at start, the transport
// buttons through recording, playback, pause, resume, the end of playback and the recording
// limit, the statistics, posting and cancelling through the navigator, import and export
// through their dialogs, the compressor choice, and failures in message boxes. Sound comes
// from the virtual backend (a 440 Hz tone) and goes nowhere unless a test says otherwise.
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
#include <fstream>
#include <sstream>

#include "AboutFrmUnit.h"
#include "AppTestKit.h"
#include "widgets/DataControls.h"
#include "DBForm.h"
#include "widgets/LevelMeter.h"
#include "widgets/FormatChooser.h"
#include "component/Fonora.h"
#include "db/DBTables.h"

namespace fonora::apptest {
namespace {

// A PCM WAVE file: 22050 Hz, mono, 16 bits (44100 bytes a second), DataBytes of a ramp.
std::string PcmWave(uint32_t DataBytes) {
  std::string w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>(v >> (8 * i));
  };
  auto u16 = [&](uint16_t v) {
    w += static_cast<char>(v);
    w += static_cast<char>(v >> 8);
  };
  w += "RIFF";
  u32(36 + DataBytes);
  w += "WAVEfmt ";
  u32(16);
  u16(1), u16(1), u32(22050), u32(44100), u16(2), u16(16);
  w += "data";
  u32(DataBytes);
  for (uint32_t i = 0; i < DataBytes; ++i) w += static_cast<char>(i * 7);
  return w;
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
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
    fForm = std::make_unique<TMainFrm>(Path("demo.db"));
    fForm->show();
    QApplication::processEvents();
  }
  void TearDown() override {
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
  void Nav(DbNavigator::NavigateButton B) { fForm->DBNavigator()->Button(B)->click(); }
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
    Nav(DbNavigator::nbPost);
  }
  // Records for about Ms milliseconds, through the Record and Stop buttons.
  void RecordFor(int Ms) {
    fForm->RecordBtn()->click();
    ASSERT_EQ(Fonora()->GetState(), asRecording);
    QTest::qWait(Ms);
    fForm->StopBtn()->click();
  }

  std::unique_ptr<TMainFrm> fForm;
};

TEST_F(MainFormTest, WindowIsAFixedFonoraDemoOf521By404) {
  EXPECT_EQ(fForm->windowTitle(), "Fonora Demo");
  EXPECT_EQ(fForm->size(), QSize(521, 404));
  EXPECT_EQ(fForm->minimumSize(), fForm->maximumSize()) << "not resizable";
  EXPECT_FALSE(fForm->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(fForm->windowFlags() & Qt::WindowMinimizeButtonHint);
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
  EXPECT_EQ(compressor.rfind("PCM, ", 0), 0u) << compressor;
  // The stored properties come from the form file.
  EXPECT_EQ(Fonora()->DataField(), "Voice");
  EXPECT_EQ(Fonora()->BufferSizeMS(), 2500);
  EXPECT_TRUE(Fonora()->Multithreaded());
  EXPECT_EQ(fForm->Table1()->TableName(), "db");
  EXPECT_TRUE(fForm->Table1()->Active());
}

TEST_F(MainFormTest, AboutFormIsModalOverTheMainFormAtStart) {
  fForm.reset();
  TMainFrm form(Path("demo.db"));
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
  Nav(DbNavigator::nbPost);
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
  Nav(DbNavigator::nbPost);
  EXPECT_GT(Fonora()->GetDuration(), 200);
  EXPECT_FALSE(std::filesystem::exists(file)) << "stored, then deleted";
}

TEST_F(MainFormTest, StatisticsOfAStoredRecording) {
  EXPECT_TRUE(fForm->StatisticsLines().empty()) << "an empty field";
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  std::string format;
  ASSERT_TRUE(Fonora()->GetFormatText(format));
  EXPECT_EQ(fForm->StatisticsLines(),
            (std::vector<std::string>{"Length: 107.666015625 KB", "Time: 2.5 sec", format}));
  EXPECT_EQ(Buttons(), "11001");

  WriteFile(Path("notes.txt"), "no sound in here");
  ImportAndPost(Path("notes.txt"));
  EXPECT_EQ(fForm->StatisticsLines(), std::vector<std::string>{"unknown format"});
  EXPECT_EQ(Buttons(), "11001") << "the field holds data, even if unplayable";
}

TEST_F(MainFormTest, CancelAfterRecordingKeepsTheStoredSound) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  RecordFor(400);
  Nav(DbNavigator::nbCancel);
  EXPECT_EQ(fForm->StatusText(), "Cancelled!");
  EXPECT_FALSE(Fonora()->Pending());
  EXPECT_EQ(Fonora()->GetLength(), 110250);
  EXPECT_EQ(fForm->StatisticsLines().front(), "Length: 107.666015625 KB");
  EXPECT_EQ(Buttons(), "11001");
}

TEST_F(MainFormTest, MovingToAnotherRecordStoresTheRecording) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  Nav(DbNavigator::nbInsert);
  QTest::keyClicks(fForm->DBEdit1(), "second");
  Nav(DbNavigator::nbPost);
  Nav(DbNavigator::nbFirst);
  // Still recording when the user moves on: the move posts, the post stores.
  fForm->RecordBtn()->click();
  QTest::qWait(500);
  Nav(DbNavigator::nbNext);
  EXPECT_EQ(fForm->DBEdit1()->text(), "second");
  EXPECT_EQ(Fonora()->GetState(), asIdle);
  Nav(DbNavigator::nbFirst);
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
  EXPECT_EQ(ReadFile(Path("out.wav")), song);

  // Exporting over an existing file asks first; "No" keeps the file.
  for (bool replace : {false, true}) {
    WriteFile(Path("out.wav"), "older");
    std::string question;
    auto answered = AnswerModal([&](QWidget* w) {
      auto* dlg = qobject_cast<QFileDialog*>(w);
      ASSERT_NE(dlg, nullptr);
      dlg->selectFile(QString::fromStdString(Path("out.wav")));
      auto asked = AnswerModal([&](QWidget* box) {
        auto* b = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(b, nullptr);
        question = b->text().toStdString();
        b->button(replace ? QMessageBox::Yes : QMessageBox::No)->click();
      });
      static_cast<QDialog*>(dlg)->accept();  // as the Save/Open button does
      EXPECT_TRUE(*asked);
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
    initial = dlg->TagBox()->currentText().toStdString();
    const int gsm = dlg->TagBox()->findText("GSM 6.10");
    ASSERT_GE(gsm, 0);
    dlg->TagBox()->setCurrentIndex(gsm);
    ASSERT_GT(dlg->FormatList()->count(), 0);
    dlg->FormatList()->setCurrentRow(0);
    dlg->Buttons()->button(QDialogButtonBox::Ok)->click();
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
    qobject_cast<FormatChooserDialog*>(w)->Buttons()->button(QDialogButtonBox::Cancel)->click();
  });
  fForm->CompBtn()->click();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(fForm->CompInfo()->text(), before);

  // A recording afterwards is stored as GSM 6.10.
  RecordFor(400);
  Nav(DbNavigator::nbPost);
  std::string format;
  ASSERT_TRUE(Fonora()->GetFormatText(format));
  EXPECT_EQ(format.rfind("GSM 6.10, ", 0), 0u) << format;
}

TEST_F(MainFormTest, ADatabaseThatCannotBeOpenedIsRefusedWithItsReason) {
  WriteFile(Path("notes.db"), std::string(4096, 'x'));
  for (const std::string& name : {Path("missing/dir/demo.db"), Path("notes.db")}) {
    std::string message;
    try {
      TMainFrm form(name);
    } catch (const std::exception& e) {
      message = e.what();
    }
    EXPECT_FALSE(message.empty()) << name;
  }
  EXPECT_EQ(ReadFile(Path("notes.db")), std::string(4096, 'x')) << "left as it was";
}

TEST_F(MainFormTest, RealtimeCheckBoxSetsTheComponent) {
  fForm->RealComp()->click();
  EXPECT_TRUE(Fonora()->CompressionRealtime());
  fForm->RealComp()->click();
  EXPECT_FALSE(Fonora()->CompressionRealtime());
}

TEST_F(MainFormTest, RefusedRecordingIsShownAndChangesNothing) {
  Fonora()->SetDeviceID(7);  // no such input device
  std::string shown;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->accept();
  });
  fForm->RecordBtn()->click();
  EXPECT_TRUE(*answered);
  EXPECT_EQ(shown, "Could not start recording!");
  EXPECT_EQ(Buttons(), "10000");
  EXPECT_EQ(Fonora()->GetState(), asIdle);
}

TEST_F(MainFormTest, DeviceFailureDuringPlaybackIsShownAndTheButtonsReturn) {
  WriteFile(Path("song.wav"), PcmWave(441000));  // ten seconds
  ImportAndPost(Path("song.wav"));
  ::setenv("FONORA_VIRTUAL_OUTPUT", "file:/dev/full", 1);  // the "device" fills up at once
  std::string shown;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    ASSERT_NE(box, nullptr);
    shown = box->text().toStdString();
    box->accept();
  });
  fForm->PlayBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return *answered; }));
  EXPECT_FALSE(shown.empty());
  EXPECT_TRUE(WaitUntil([&] { return Buttons() == "11001"; }, 3000)) << Buttons();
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
  Nav(DbNavigator::nbPost);
  EXPECT_TRUE(busy);
  EXPECT_TRUE(WaitUntil([] { return QApplication::overrideCursor() == nullptr; }, 1000));
}

TEST_F(MainFormTest, ScreenshotsIdleAndRecordingWithTheMeter) {
  WriteFile(Path("song.wav"), PcmWave(110250));
  ImportAndPost(Path("song.wav"));
  QTest::keyClicks(fForm->DBEdit1(), "Morning song");
  QTest::keyClicks(fForm->DBEdit2(), "first take");
  Nav(DbNavigator::nbPost);
  QApplication::processEvents();
  Screenshot(fForm.get(), "demo-main-idle");
  EXPECT_TRUE(fForm->Meter()->Levels().empty());
  EXPECT_EQ(Fonora()->GetPositionMS(), -1) << "nothing runs";

  fForm->RecordBtn()->click();
  // The tone is stereo: two bars, well above silence; the time runs.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const auto& l = fForm->Meter()->Levels();
        return l.size() == 2 && l[0] > 0.1f && l[1] > 0.1f &&
               fForm->ElapsedLabel()->text().startsWith("0:01");
      },
      5000))
      << fForm->ElapsedLabel()->text().toStdString();
  Screenshot(fForm.get(), "demo-main-recording");
  fForm->StopBtn()->click();
  EXPECT_TRUE(fForm->Meter()->Levels().empty()) << "the meter clears when stopped";
  EXPECT_TRUE(fForm->ElapsedLabel()->text().isEmpty());

  // Playback: the position holds while paused.
  Nav(DbNavigator::nbPost);
  fForm->PlayBtn()->click();
  EXPECT_TRUE(WaitUntil([&] { return Fonora()->GetPositionMS() > 200; }, 3000));
  fForm->PauseBtn()->click();
  const int64_t paused = Fonora()->GetPositionMS();
  QTest::qWait(300);
  EXPECT_EQ(Fonora()->GetPositionMS(), paused);
  EXPECT_FALSE(fForm->Meter()->Levels().empty()) << "the meter stays while paused";
  fForm->StopBtn()->click();
}

}  // namespace
}  // namespace fonora::apptest
