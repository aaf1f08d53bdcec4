// SPDX-License-Identifier: MIT
// The sound widgets: the level meter's scale, clip indicator and fall to zero; waveform
// overviews of PCM and of files that are not recordings, their fingerprints and cache; the
// waveform strip's seeking by click, drag and keys; and the recorder widget recording into a
// real table, posting, playing and pausing.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstring>
#include <thread>

#include "codec/FormatText.h"
#include "db/DBTables.h"
#include "platform/sys/Thread.h"
#include "recovery/TakeFinder.h"
#include "session/RecordingInfo.h"
#include "widgets/LevelMeter.h"
#include "widgets/MainThreadWake.h"
#include "widgets/RecorderWidget.h"
#include "widgets/SoundMonitor.h"
#include "widgets/WaveformOverview.h"
#include "widgets/WaveformView.h"
#include "widgets/WidgetTestKit.h"

namespace fonora::widgettest {
namespace {

// A PCM WAVE file, 8000 Hz mono 16 bits, whose samples are Amplitude(t) (0..1) at full sign
// swing, Seconds long.
std::vector<uint8_t> PcmWave(double Seconds, const std::function<double(double)>& Amplitude) {
  // The sizes in the header are computed before any sample is written. Three seconds give 24000
  // frames, 48000 data bytes and, with the 44 header bytes, a file of 48044 bytes.
  const uint32_t frames = uint32_t(Seconds * 8000);
  const uint32_t data = frames * 2;
  std::vector<uint8_t> w;
  w.reserve(44 + data);
  auto bytes = [&](const char* s) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(s[i]));
  };
  // WAVE numbers are little-endian, so the low byte goes first whatever the host's byte order:
  // 8000, or 0x1F40, becomes 40 1F 00 00.
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(v >> 8));
  };
  bytes("RIFF");
  // The RIFF size leaves out the first eight bytes, the "RIFF" mark and the size itself, hence 36
  // and not 44.
  u32(36 + data);
  bytes("WAVE");
  bytes("fmt ");
  u32(16);
  // PCM, one channel, 8000 frames a second, 16000 bytes a second (8000 times 2), 2 bytes a frame,
  // 16 bits a sample. The rate, byte rate and frame size must be changed together.
  u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
  bytes("data");
  u32(data);
  for (uint32_t i = 0; i < frames; ++i) {
    const double t = i / 8000.0;
    // The sign flips with every sample, so even a very short stretch reaches the full amplitude
    // and its peak can be predicted exactly. A sine would make the peak depend on where the
    // stretch begins.
    const int sign = (i % 2) ? -1 : 1;
    u16(uint16_t(int16_t(sign * std::lround(Amplitude(t) * 32767))));
  }
  return w;
}

TEST(LevelMeterTest, ScaleIsInDecibelsOfFullScale) {
  struct Case {
    float Level, Position;
  } cases[] = {{0, 0},
               {1, 1},
               {2, 1},
               {0.5f, 0.875f},  // -6 dB of a 48 dB scale
               {std::pow(10.0f, -24 / 20.0f), 0.5f},
               {std::pow(10.0f, -60 / 20.0f), 0}};
  for (const Case& c : cases)
    EXPECT_NEAR(LevelMeter::scalePosition(c.Level), c.Position, 1e-3) << c.Level;
}

// The scale's figures never touch, whatever the font and the width: 0 and -48 always show,
// the others while there is room (all of them at a small font on a wide meter), and all lie
// inside the meter, under the bars.
TEST(LevelMeterTest, ScaleFiguresNeverTouchAtAnyFontOrWidth) {
  StartApp();
  for (const int points : {9, 16, 24}) {
    for (const int width : {120, 200, 330, 600}) {
      SCOPED_TRACE(testing::Message() << points << " pt, " << width << " px");
      LevelMeter m;
      QFont f = m.font();
      f.setPointSize(points);
      m.setFont(f);
      m.resize(width, m.minimumSizeHint().height());
      const auto labels = m.scaleLabels();
      ASSERT_GE(labels.size(), 2u);
      EXPECT_EQ(labels[0].first, "0");
      EXPECT_EQ(labels[1].first, "-48");
      for (size_t i = 0; i < labels.size(); ++i) {
        EXPECT_TRUE(m.rect().contains(labels[i].second)) << labels[i].first.toStdString();
        for (size_t j = i + 1; j < labels.size(); ++j)
          EXPECT_FALSE(labels[i].second.intersects(labels[j].second))
              << labels[i].first.toStdString() << " and " << labels[j].first.toStdString();
      }
      if (points == 9 && width == 600) {
        EXPECT_EQ(labels.size(), 7u);
      }
    }
  }
}

TEST(LevelMeterTest, ClipLightsAtFullScaleAndStaysUntilClickedOrReset) {
  StartApp();
  LevelMeter m;
  m.resize(300, m.sizeHint().height());
  QSignalSpy spy(&m, &LevelMeter::clippedChanged);
  m.setLevels({0.5f, 0.99f});
  EXPECT_FALSE(m.clipped());
  m.setLevels({0.2f, 1.0f});
  EXPECT_TRUE(m.clipped());
  m.setLevels({});
  EXPECT_TRUE(m.levels().empty()) << "stopped: the bars fall to zero";
  EXPECT_TRUE(m.clipped()) << "the clip stays visible after the stop";
  QTest::mouseClick(&m, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(m.clipped()) << "a click on the bars does not clear it";
  QTest::mouseClick(&m, Qt::LeftButton, {}, QPoint(m.width() - 4, 4));
  EXPECT_FALSE(m.clipped());
  m.setLevels({1.0f});
  m.reset();
  EXPECT_FALSE(m.clipped());
  EXPECT_EQ(spy.count(), 4);
}

TEST(WaveformOverviewTest, PeaksFollowTheSoundAndTheDurationIsRead) {
  // Loud in the first second, silent in the second, half scale in the third, and in the fourth
  // a click at full scale every hundredth sample (peak 1, root mean square 0.1).
  const auto wave = PcmWave(4, [](double t) {
    if (t >= 3) return std::lround(t * 8000) % 100 == 0 ? 1.0 : 0.0;
    return t < 1 ? 1.0 : t < 2 ? 0.0 : 0.5;
  });
  const WaveformOverview o = computeWaveformOverview(wave, 40);
  ASSERT_TRUE(o.playable) << o.problem;
  EXPECT_EQ(o.durationMs, 4000);
  ASSERT_EQ(o.peaks.size(), 40u);
  ASSERT_EQ(o.rms.size(), 40u);
  const struct {
    size_t stretch;
    double peak, rms;
  } expected[] = {{5, 1.0, 1.0}, {15, 0.0, 0.0}, {25, 0.5, 0.5}, {35, 1.0, 0.1}};
  for (const auto& e : expected) {
    EXPECT_NEAR(o.peaks[e.stretch], e.peak, 1e-3) << e.stretch;
    EXPECT_NEAR(o.rms[e.stretch], e.rms, 1e-3) << e.stretch;
  }
}

TEST(WaveformOverviewTest, BytesThatAreNoRecordingSayWhy) {
  struct Case {
    std::vector<uint8_t> Bytes;
    std::string Problem;
  } cases[] = {{{}, "The field is empty"}, {{'h', 'e', 'l', 'l', 'o'}, "Not a readable WAVE file"}};
  for (const Case& c : cases) {
    const WaveformOverview o = computeWaveformOverview(c.Bytes, 100);
    EXPECT_FALSE(o.playable);
    EXPECT_EQ(o.problem, c.Problem);
  }
}

TEST(WaveformOverviewTest, FingerprintsTellTakesOfTheSameLengthApart) {
  auto print = [](const std::vector<uint8_t>& Bytes) {
    TMemoryStream m;
    m.WriteBuffer(Bytes.data(), int32_t(Bytes.size()));
    return waveFingerprint(&m);
  };
  const auto a = PcmWave(4, [](double) { return 0.3; });
  auto b = a;
  b[b.size() / 2 + 1] ^= 0x40;  // one sample in the middle differs
  const auto c = PcmWave(4, [](double) { return 0.3; });
  EXPECT_EQ(print(a), print(c));
  EXPECT_NE(print(a), print(b));
  EXPECT_NE(print(a), print(PcmWave(2, [](double) { return 0.3; })));

  auto overview = std::make_shared<WaveformOverview>();
  overview->durationMs = 4000;
  storeCachedOverview(print(a), overview);
  EXPECT_EQ(findCachedOverview(print(c)), overview);
  EXPECT_EQ(findCachedOverview(print(b)), nullptr);
}

class WaveformViewTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    auto o = std::make_shared<WaveformOverview>();
    o->playable = true;
    o->durationMs = 20000;
    o->peaks.assign(200, 0.5f);
    fView = std::make_unique<WaveformView>();
    fView->resize(402, 40);  // a plot of 400 pixels: 50 ms a pixel
    fView->showOverview(o);
    fView->show();
  }
  void TearDown() override {
    fView.reset();
    WidgetTest::TearDown();
  }
  std::unique_ptr<WaveformView> fView;
};

TEST_F(WaveformViewTest, ClicksDragsAndKeysAskToSeek) {
  struct Case {
    const char* What;
    std::function<void(WaveformView&)> Do;
    std::vector<qint64> Asked;
  } cases[] = {
      {"click at a quarter",
       [](WaveformView& v) { QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(101, 20)); },
       {5000}},
      {"click at the left end",
       [](WaveformView& v) { QTest::mouseClick(&v, Qt::LeftButton, {}, QPoint(0, 20)); },
       {0}},
      {"drag",
       [](WaveformView& v) {
         QTest::mousePress(&v, Qt::LeftButton, {}, QPoint(201, 20));
         QMouseEvent move(QEvent::MouseMove, QPointF(301, 20), v.mapToGlobal(QPointF(301, 20)),
                          Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
         QApplication::sendEvent(&v, &move);
         QTest::mouseRelease(&v, Qt::LeftButton, {}, QPoint(301, 20));
       },
       {10000, 15000}},
      {"Right from 3 s",
       [](WaveformView& v) {
         v.setPositionMs(3000);
         QTest::keyClick(&v, Qt::Key_Right);
       },
       {8000}},
      {"Left from 3 s stops at 0",
       [](WaveformView& v) {
         v.setPositionMs(3000);
         QTest::keyClick(&v, Qt::Key_Left);
       },
       {0}},
      {"Right from 18 s stops at the end",
       [](WaveformView& v) {
         v.setPositionMs(18000);
         QTest::keyClick(&v, Qt::Key_Right);
       },
       {20000}},
  };
  for (const Case& c : cases) {
    for (bool enabled : {false, true}) {
      fView->setSeekEnabled(enabled);
      QSignalSpy spy(fView.get(), &WaveformView::seekRequested);
      c.Do(*fView);
      std::vector<qint64> asked;
      for (const auto& args : spy) asked.push_back(args.at(0).toLongLong());
      EXPECT_EQ(asked, enabled ? c.Asked : std::vector<qint64>{})
          << c.What << " enabled=" << enabled;
    }
  }
}

TEST_F(WaveformViewTest, ALiveTakeGrowsAndTakesNoSeeks) {
  fView->setSeekEnabled(true);
  fView->beginLive();
  EXPECT_EQ(fView->overview(), nullptr);
  for (int i = 1; i <= 10; ++i) fView->appendLive(0.1f * i, i * 50);
  EXPECT_TRUE(fView->isLive());
  EXPECT_EQ(fView->durationMs(), 500);
  QSignalSpy spy(fView.get(), &WaveformView::seekRequested);
  QTest::mouseClick(fView.get(), Qt::LeftButton, {}, QPoint(100, 20));
  EXPECT_EQ(spy.count(), 0);
  fView->clear();
  EXPECT_FALSE(fView->isLive());
}

// While nothing plays, a click on a shown recording asks to play from the time under it (only
// the press: a drag does not ask again); keys and a live take ask nothing, and while seeking is
// on a click seeks instead.
TEST_F(WaveformViewTest, AClickOnAStoppedRecordingAsksToPlayFromThere) {
  EXPECT_EQ(fView->cursor().shape(), Qt::ArrowCursor) << "nobody plays on request yet";
  QSignalSpy play(fView.get(), &WaveformView::playRequested);
  QSignalSpy seek(fView.get(), &WaveformView::seekRequested);
  EXPECT_EQ(fView->cursor().shape(), Qt::PointingHandCursor);
  QTest::mouseClick(fView.get(), Qt::LeftButton, {}, QPoint(101, 20));
  QTest::mouseClick(fView.get(), Qt::LeftButton, {}, QPoint(0, 20));
  QTest::mousePress(fView.get(), Qt::LeftButton, {}, QPoint(301, 20));
  QMouseEvent move(QEvent::MouseMove, QPointF(351, 20), fView->mapToGlobal(QPointF(351, 20)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(fView.get(), &move);
  QTest::mouseRelease(fView.get(), Qt::LeftButton, {}, QPoint(351, 20));
  QTest::keyClick(fView.get(), Qt::Key_Right);
  std::vector<qint64> asked;
  for (const auto& args : play) asked.push_back(args.at(0).toLongLong());
  EXPECT_EQ(asked, (std::vector<qint64>{5000, 0, 15000}));
  EXPECT_EQ(seek.count(), 0);

  fView->setSeekEnabled(true);
  QTest::mouseClick(fView.get(), Qt::LeftButton, {}, QPoint(101, 20));
  EXPECT_EQ(play.count(), 3);
  EXPECT_EQ(seek.count(), 1);
  fView->setSeekEnabled(false);
  fView->beginLive();
  fView->appendLive(0.5f, 50);
  QTest::mouseClick(fView.get(), Qt::LeftButton, {}, QPoint(101, 20));
  EXPECT_EQ(play.count(), 3) << "a live take plays nothing";
}

// A long take fed straight to the strip (ten minutes at 20 peaks a second: a loud second, then
// half a second of quiet, over and over) is no solid bar: the strip shows the last minute,
// newest at the right, and the quiet half-seconds stay visible as short columns. Drawn as the
// whole take in the strip, each column would hold a loud second.
TEST_F(WaveformViewTest, ALongLiveTakeStaysReadable) {
  fView->beginLive();
  constexpr int kPeaks = WaveformView::kLivePeaksPerSecond * 600;
  for (int i = 0; i < kPeaks; ++i) fView->appendLive(i % 30 < 20 ? 0.95f : 0.03f, i * 50);
  const QImage image = fView->grab().toImage();
  const QRect plot = fView->rect().adjusted(1, 1, -1, -1);
  auto isSolid = [&](int x) {
    int painted = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
      if (image.pixelColor(x, y) == QColor(200, 40, 40)) ++painted;
    return painted >= plot.height() * 8 / 10;
  };
  int solid = 0;
  for (int x = plot.left(); x <= plot.right(); ++x) solid += isSolid(x) ? 1 : 0;
  // 3 peaks a column: the take's last half-second of quiet is the last 3 columns, its last loud
  // second just before them.
  EXPECT_FALSE(isSolid(plot.right()));
  EXPECT_TRUE(isSolid(plot.right() - 4)) << "the newest sound is at the right";
  EXPECT_LT(solid, plot.width() * 8 / 10) << "a solid bar: " << solid << " of " << plot.width();
  EXPECT_GT(solid, plot.width() * 4 / 10) << "the loud seconds are drawn";
  Screenshot(fView.get(), "waveform-long-live-take");
}

// A long stored take's overview (1024 stretches, each with a loud moment; loud speech for 20
// stretches, then a pause for 10): the peaks fill nearly every column, but the darker root mean
// square inside them shows where the take runs loud and where it pauses.
TEST_F(WaveformViewTest, ALongStoredTakeShowsWhereItRunsLoudInsideItsPeaks) {
  auto o = std::make_shared<WaveformOverview>();
  o->playable = true;
  o->durationMs = 30 * 60 * 1000;
  for (int i = 0; i < WaveformView::kBuckets; ++i) {
    o->peaks.push_back(0.95f);
    o->rms.push_back(i % 30 < 20 ? 0.6f : 0.02f);
  }
  fView->showOverview(o);
  const QImage image = fView->grab().toImage();
  const QRect plot = fView->rect().adjusted(1, 1, -1, -1);
  int loud = 0, quiet = 0;
  for (int x = plot.left(); x <= plot.right(); ++x) {
    int level = 0;
    for (int y = plot.top(); y <= plot.bottom(); ++y)
      if (image.pixelColor(x, y) == QColor(30, 110, 200)) ++level;
    if (level >= plot.height() / 2) ++loud;
    if (level <= plot.height() / 10) ++quiet;
  }
  EXPECT_GT(loud, plot.width() / 3) << "the speech shows";
  EXPECT_GT(quiet, plot.width() / 8) << "the pauses show";
  Screenshot(fView.get(), "waveform-long-stored-take");
}

// A table "songs" (Name, Voice) with one record, and a recorder widget bound to Voice.
class RecorderWidgetTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    ::setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
    TTable t;
    t.SetDatabaseName(Path("songs.db"));
    t.SetTableName("songs");
    t.FieldDefs().Add("Name", ftString, 100);
    t.FieldDefs().Add("Voice", ftBlob);
    t.CreateTable();
    fTable = std::make_unique<TTable>();
    fTable->SetDatabaseName(Path("songs.db"));
    fTable->SetTableName("songs");
    fSource = std::make_unique<TDataSource>();
    fSource->SetDataSet(fTable.get());
    fTable->Open();
    fTable->Append();
    fTable->FieldByName("Name")->SetAsString("first");
    fTable->Post();
    fRecorder = std::make_unique<RecorderWidget>();
    fRecorder->setDataSource(fSource.get());
    fRecorder->setDataField("Voice");
    fRecorder->show();
  }
  void TearDown() override {
    fRecorder.reset();
    fSource.reset();
    fTable.reset();
    WidgetTest::TearDown();
  }
  // Record, Play, Pause, Stop enabled, as four 0/1.
  std::string Enabled() const {
    std::string s;
    for (QPushButton* b : {fRecorder->recordButton(), fRecorder->playButton(),
                           fRecorder->pauseButton(), fRecorder->stopButton()})
      s += b->isEnabled() ? '1' : '0';
    return s;
  }
  std::unique_ptr<TTable> fTable;
  std::unique_ptr<TDataSource> fSource;
  std::unique_ptr<RecorderWidget> fRecorder;
};

TEST_F(RecorderWidgetTest, RecordStopPostPlayPauseResume) {
  EXPECT_EQ(Enabled(), "1000") << "an empty field";
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Stopped");
  fRecorder->recordButton()->click();
  EXPECT_EQ(Enabled(), "0001");
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Recording");
  EXPECT_TRUE(fRecorder->waveform()->isLive());
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetPositionMS() >= 1200; }));
  ASSERT_TRUE(WaitUntil([&] { return !fRecorder->meter()->levels().empty(); }));
  fRecorder->stopButton()->click();
  EXPECT_TRUE(fRecorder->meter()->levels().empty()) << "the meter falls to zero on stop";
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Stopped");
  fTable->Post();
  EXPECT_EQ(Enabled(), "1100") << "a stored recording";
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->waveform()->overview() != nullptr; }));
  EXPECT_TRUE(fRecorder->waveform()->overview()->playable);
  EXPECT_GE(fRecorder->waveform()->durationMs(), 1200);

  fRecorder->playButton()->click();
  EXPECT_EQ(Enabled(), "0011");
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Playing");
  EXPECT_TRUE(fRecorder->waveform()->isSeekEnabled());
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->timeLabel()->text().contains(" / "); }));
  fRecorder->pauseButton()->click();
  EXPECT_EQ(Enabled(), "0101");
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Paused");
  EXPECT_TRUE(fRecorder->meter()->levels().empty()) << "the meter falls to zero on pause";
  fRecorder->playButton()->click();
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Playing");
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetState() == asIdle; }));
  ASSERT_TRUE(WaitUntil([&] { return Enabled() == "1100"; }));
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Stopped");
  Screenshot(fRecorder.get(), "recorder-widget-stored");
}

// The toggle pauses a recording into the same take; a loss of sound shows until the take is
// posted.
TEST_F(RecorderWidgetTest, PauseRecordingAndTheLossOfSoundShowBesideTheButtons) {
  ::setenv("FONORA_VIRTUAL_DROP", "120@300", 1);
  QSignalSpy lost(fRecorder.get(), &RecorderWidget::soundLost);
  EXPECT_FALSE(fRecorder->pauseRecordingButton()->isEnabled());
  fRecorder->recordButton()->click();
  EXPECT_TRUE(fRecorder->pauseRecordingButton()->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return lost.count() == 1; }));
  EXPECT_EQ(lost.at(0).at(0).toString(), "Sound lost: 120 ms at 0:00");
  EXPECT_EQ(fRecorder->soundLossText(), "Sound lost: 120 ms at 0:00");
  EXPECT_TRUE(fRecorder->soundLossLabel()->isVisibleTo(fRecorder.get()));
  fRecorder->pauseRecordingButton()->click();
  EXPECT_TRUE(fRecorder->recordingPaused());
  EXPECT_TRUE(fRecorder->pauseRecordingButton()->isChecked());
  EXPECT_EQ(fRecorder->component()->GetState(), asRecording);
  Screenshot(fRecorder.get(), "recorder-widget-paused-with-loss");
  fRecorder->setRecordingPaused(false);
  EXPECT_FALSE(fRecorder->pauseRecordingButton()->isChecked());
  fRecorder->stopButton()->click();
  EXPECT_FALSE(fRecorder->pauseRecordingButton()->isEnabled());
  EXPECT_EQ(fRecorder->soundLossText(), "Sound lost: 120 ms at 0:00") << "until the post";
  fTable->Post();
  EXPECT_EQ(fRecorder->soundLossText(), "");
  EXPECT_FALSE(fRecorder->soundLossLabel()->isVisibleTo(fRecorder.get()));
  ::unsetenv("FONORA_VIRTUAL_DROP");
}

// The two options set the component's start on sound and trimming, with their signals; a take
// that waits for sound says so in the state label until the sound comes, and the options stay
// as they are while it records.
TEST_F(RecorderWidgetTest, StartOnSoundAndTrimSilenceAreOptionsOfTheRecorder) {
  QSignalSpy start(fRecorder.get(), &RecorderWidget::startOnSoundChanged);
  QSignalSpy trim(fRecorder.get(), &RecorderWidget::trimSilenceChanged);
  fRecorder->startOnSoundCheckBox()->click();
  fRecorder->trimSilenceCheckBox()->click();
  EXPECT_TRUE(fRecorder->component()->StartOnSound());
  EXPECT_TRUE(fRecorder->component()->TrimSilence());
  EXPECT_EQ(start.count(), 1);
  EXPECT_EQ(trim.count(), 1);
  EXPECT_TRUE(fRecorder->property("startOnSound").toBool());
  fRecorder->setProperty("startThresholdDb", -30.0);
  EXPECT_EQ(fRecorder->component()->StartThresholdDb(), -30);

  for (const char* input : {"silence", "tone:440"}) {
    SCOPED_TRACE(input);
    ::setenv("FONORA_VIRTUAL_INPUT", input, 1);
    fRecorder->recordButton()->click();
    EXPECT_FALSE(fRecorder->startOnSoundCheckBox()->isEnabled()) << "read when a take starts";
    EXPECT_EQ(fRecorder->stateLabel()->text(), "Waiting for sound…");
    EXPECT_TRUE(fRecorder->waitingForSound());
    if (std::string(input) == "tone:440") {
      ASSERT_TRUE(WaitUntil([&] { return fRecorder->stateLabel()->text() == "Recording"; }));
      EXPECT_FALSE(fRecorder->waitingForSound());
    } else {
      Screenshot(fRecorder.get(), "recorder-widget-waiting-for-sound");
    }
    fRecorder->stopButton()->click();
    EXPECT_TRUE(fRecorder->startOnSoundCheckBox()->isEnabled());
    EXPECT_TRUE(fRecorder->startOnSoundCheckBox()->isChecked());
    fTable->Cancel();
  }
  fRecorder->setStartOnSound(false);
  EXPECT_FALSE(fRecorder->startOnSoundCheckBox()->isChecked());
  EXPECT_EQ(start.count(), 2);
}

TEST_F(RecorderWidgetTest, ReadOnlyTableRecordsNothing) {
  fRecorder->setDataSource(nullptr);
  fTable->Close();
  fTable->SetReadOnly(true);
  fTable->Open();
  fRecorder->setDataSource(fSource.get());
  EXPECT_EQ(Enabled(), "0000");
}

// A stopped take is drawn from its decoded file, not from the meter's peaks, and stays drawn
// while the record is edited; the post then shows what is stored.
TEST_F(RecorderWidgetTest, AStoppedTakeIsDrawnDecodedUntilItIsStored) {
  fRecorder->recordButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetPositionMS() >= 800; }));
  fRecorder->stopButton()->click();
  ASSERT_TRUE(fRecorder->component()->Pending());
  float takeMs = -1;
  {
    std::unique_ptr<TStream> take = fRecorder->component()->OpenPendingRecording();
    takeMs = RecordingInfo::Read(take.get()).DurationByRate();
  }
  WaveformView* view = fRecorder->waveform();
  ASSERT_TRUE(WaitUntil([&] { return view->overview() != nullptr; }));
  EXPECT_FALSE(view->isLive());
  EXPECT_TRUE(view->overview()->playable);
  EXPECT_NEAR(double(view->durationMs()), double(takeMs), 2.0);
  const auto shown = view->overview();
  fTable->FieldByName("Name")->SetAsString("renamed");
  EXPECT_EQ(view->overview(), shown) << "an edit keeps the pending take drawn";
  fTable->Post();
  ASSERT_FALSE(fRecorder->component()->Pending());
  ASSERT_TRUE(WaitUntil([&] { return view->overview() != nullptr; }));
  EXPECT_EQ(view->overview(), shown) << "the stored take is the one decoded before (cached)";
}

// The format label shows the format takes are stored in, set through the widget or on the
// component, and a take recorded then is stored in it.
TEST_F(RecorderWidgetTest, TheFormatLabelFollowsTheOutputFormat) {
  EXPECT_TRUE(fRecorder->formatLabel()->text().startsWith("PCM, ")) << "the default";
  fRecorder->setOutputFormat(*ParseFormatText("ima-adpcm:22050:1"));
  EXPECT_EQ(fRecorder->formatLabel()->text(), "IMA ADPCM, 22,050 Hz, 4 Bit, Mono");
  fRecorder->recordButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetPositionMS() >= 300; }));
  fRecorder->stopButton()->click();
  fTable->Post();
  std::string stored;
  ASSERT_TRUE(fRecorder->component()->GetFormatText(stored));
  EXPECT_EQ(QString::fromStdString(stored), fRecorder->formatLabel()->text());
  EXPECT_LE(fRecorder->formatLabel()->sizeHint().width(), fRecorder->formatLabel()->width())
      << "the longer name fits";
  Screenshot(fRecorder.get(), "recorder-widget-ima");

  fRecorder->component()->OutputFormat()->WaveFormat()->Assign(
      ParseFormatText("pcm:8000:8:1").get());
  fRecorder->playButton()->click();
  EXPECT_EQ(fRecorder->formatLabel()->text(), "PCM, 8,000 Hz, 8 Bit, Mono")
      << "a format set on the component shows by the next action";
  fRecorder->stopButton()->click();
}

// A stopped take can be heard before it is stored: Play plays it (paused and resumed as any
// playback), and the post then stores it.
TEST_F(RecorderWidgetTest, PlayPlaysTheWaitingTake) {
  fRecorder->recordButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetPositionMS() >= 700; }));
  fRecorder->stopButton()->click();
  ASSERT_TRUE(fRecorder->component()->Pending());
  EXPECT_EQ(Enabled(), "1100") << "Play is offered for the waiting take";
  fRecorder->playButton()->click();
  EXPECT_TRUE(fRecorder->component()->PlayingPending());
  EXPECT_EQ(fRecorder->stateLabel()->text(), "Playing");
  ASSERT_TRUE(WaitUntil([&] { return fRecorder->timeLabel()->text().contains(" / "); }))
      << "the time of the take's playback shows";
  EXPECT_EQ(Enabled(), "0011");
  fRecorder->pauseButton()->click();
  EXPECT_EQ(Enabled(), "0101");
  fRecorder->playButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return Enabled() == "1100"; }));
  EXPECT_TRUE(fRecorder->component()->Pending()) << "hearing the take keeps it waiting";
  fTable->Post();
  EXPECT_GT(fRecorder->component()->GetLength(), 0);
}

// A click on the stopped strip plays from the time under it: the stored recording through the
// component's PlayFromMS, and a take waiting to be stored likewise; Play still plays from the
// start.
TEST_F(RecorderWidgetTest, AClickOnTheStoppedWaveformPlaysFromThere) {
  fTable->Edit();
  fTable->FieldByName("Voice")->SetAsString(SilentWave(4000));
  fTable->Post();
  WaveformView* strip = fRecorder->waveform();
  ASSERT_TRUE(WaitUntil([&] { return strip->overview() != nullptr; }));
  ASSERT_EQ(strip->durationMs(), 4000);
  // The time under a column: plot = the strip less its one-pixel frame.
  auto xOf = [&](int64_t ms) { return 1 + int(ms * (strip->width() - 2) / strip->durationMs()); };
  TVxFonora* fonora = fRecorder->component();
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(xOf(3000), strip->height() / 2));
  ASSERT_EQ(fonora->GetState(), asPlaying);
  EXPECT_FALSE(fonora->PlayingPending());
  EXPECT_NEAR(double(fonora->GetPositionMS()), 3000, 150);
  EXPECT_EQ(Enabled(), "0011");
  fRecorder->stopButton()->click();
  fRecorder->playButton()->click();
  EXPECT_LT(fonora->GetPositionMS(), 150) << "Play plays from the start";
  fRecorder->stopButton()->click();

  fRecorder->recordButton()->click();
  ASSERT_TRUE(WaitUntil([&] { return fonora->GetPositionMS() >= 1500; }));
  fRecorder->stopButton()->click();
  ASSERT_TRUE(fonora->Pending());
  ASSERT_TRUE(WaitUntil([&] { return strip->overview() != nullptr && !strip->isLive(); }));
  const int64_t take = strip->durationMs();
  QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(xOf(take / 2), strip->height() / 2));
  ASSERT_EQ(fonora->GetState(), asPlaying);
  EXPECT_TRUE(fonora->PlayingPending());
  EXPECT_NEAR(double(fonora->GetPositionMS()), double(take / 2), 150);
  fRecorder->stopButton()->click();
  EXPECT_TRUE(fonora->Pending()) << "hearing the take keeps it waiting";
}

// Closing the window with a take running or waiting leaves it where the recovery offer finds
// it (the take and its sidecar in the cache folder), as a crash would.
TEST_F(RecorderWidgetTest, AGuardedCloseLeavesTheTakeForRecovery) {
  for (const bool stopped : {true, false}) {
    SCOPED_TRACE(stopped ? "a waiting take" : "a running recording");
    fRecorder->installCloseGuard();
    fTable->Append();
    fRecorder->recordButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return fRecorder->component()->GetPositionMS() >= 500; }));
    if (stopped) fRecorder->stopButton()->click();
    fRecorder->close();
    EXPECT_EQ(fRecorder->component()->GetState(), asIdle);
    EXPECT_FALSE(fRecorder->component()->Pending());
    TakeSearch found = TakeSearch::In({DefaultTakeFolder()});
    ASSERT_EQ(found.takes.size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(found.takes[0]->TakePath()));
    EXPECT_TRUE(std::filesystem::exists(found.takes[0]->SidecarPath()));
    found.takes[0]->Remove();
    fTable->Cancel();
    fRecorder->show();
  }
}

// While a MainThreadWake lives, a call queued from another thread runs from Qt's event loop
// alone (nothing here runs the queue itself).
TEST(MainThreadWakeTest, CallsFromOtherThreadsRunWhileQtsLoopIsIdle) {
  StartApp();
  MainThreadWake wake;
  std::atomic<bool> ran{false}, returned{false};
  std::thread t([&] {
    // Synchronize holds the worker until the main thread has run the call. So "returned" is set
    // only after "ran", and the loop below may end on it.
    TThread::Synchronize(nullptr, [&] { ran = GetCurrentThreadId() == MainThreadID(); });
    returned = true;
  });
  QElapsedTimer waited;
  waited.start();
  // A plain loop instead of WaitUntil, which may call CheckSynchronize and would then run the
  // queued call even if the wake did nothing.
  while (!returned && waited.elapsed() < 5000)
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(ran);
}

TEST(SoundMonitorTest, TimeAndStateTexts) {
  struct Case {
    int64_t Ms;
    const char* Text;
  } cases[] = {{-5, "0:00.0"},          {0, "0:00.0"},
               {1400, "0:01.4"},        {3699, "0:03.6"},
               {61050, "1:01.0"},       {600000, "10:00.0"},
               {3599999, "59:59.9"},    {3600000, "1:00:00.0"},
               {22489500, "6:14:49.5"}, {int64_t(100) * 3600000 + 61000, "100:01:01.0"}};
  for (const Case& c : cases) EXPECT_EQ(SoundMonitor::timeText(c.Ms), c.Text);
  EXPECT_EQ(SoundMonitor::stateText(asRecording), "Recording");
  EXPECT_EQ(SoundMonitor::stateText(asPlaying), "Playing");
  EXPECT_EQ(SoundMonitor::stateText(asPaused), "Paused");
  EXPECT_EQ(SoundMonitor::stateText(asIdle), "Stopped");
}

}  // namespace
}  // namespace fonora::widgettest
