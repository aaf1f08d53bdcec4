// SPDX-License-Identifier: MIT
// Figures of the demo on the virtual sound backend, measured through its buttons on the
// offscreen Qt platform:
//   - Record: from the click to the input device running (the click returns once the device
//     has started), and Play: from the click to the first buffers queued (likewise);
//   - how late Qt's event loop runs a 10 ms timer while a recording is compressed to MP3 in
//     real time (input paced by the clock);
//   - how long posting a 100 MB recording takes (input as fast as it comes, stored as PCM).
// Usage: bench_demo_latency [--post-mb N]   (default 100)
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "DBForm.h"
#include "DemoApplication.h"
#include "acm/Acm.h"
#include "acm/AcmChooser.h"
#include "component/Fonora.h"
#include "component/FormClasses.h"
#include "component/WaveFormatEditor.h"
#include "formats/UVxWaveFormat.h"
#include "platform/sys/Thread.h"
#include "threads/TVxVCLSyncThread.h"
#include "widgets/DataControls.h"

using namespace fonora;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Runs Qt's event loop for Ms milliseconds.
void Spin(int Ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < Ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool SpinUntil(const std::function<bool()>& Done, int TimeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!Done()) {
    if (t.elapsed() > TimeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Picks MPEG Layer-3 at 44100 Hz stereo in the format-choice dialog.
class TMp3Chooser : public AcmFormatChooser {
 public:
  bool Choose(const AcmChoiceRequest& Request, AcmChoiceAnswer& Answer) override {
    for (size_t t = 0; t < Request.tags.size(); ++t) {
      if (Request.tags[t].formatTag != WAVE_FORMAT_MPEGLAYER3) continue;
      for (size_t f = 0; f < Request.tags[t].formats.size(); ++f) {
        const std::string& n = Request.tags[t].formats[f].name;
        if (n.find("44,100") != std::string::npos && n.find("Stereo") != std::string::npos) {
          Answer.tag = int(t);
          Answer.format = int(f);
          return true;
        }
      }
    }
    return false;
  }
};

void Report(const char* What, std::vector<double> V) {
  std::sort(V.begin(), V.end());
  std::printf("%-44s median %7.2f ms   max %7.2f ms   (%zu runs)\n", What, V[V.size() / 2],
              V.back(), V.size());
}

}  // namespace

int main(int argc, char** argv) {
  int postMb = 100;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--post-mb") postMb = std::atoi(argv[i + 1]);
  char tmpl[] = "/tmp/fonora-bench-demo-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("FONORA_AUDIO", "virtual", 1);
  setenv("FONORA_VIRTUAL_INPUT", "tone:440", 1);
  setenv("FONORA_VIRTUAL_OUTPUT", "null", 1);
  setenv("FONORA_VIRTUAL_PACE", "realtime", 1);
  setenv("XDG_CACHE_HOME", dir.c_str(), 1);

  TVxSyncThreadScope delivery;
  InitializeWaveFormatProperties();
  RegisterFormClasses();
  QApplication app(argc, argv);
  int status = 0;
  {
    TDemoApplication services;
    TMainFrm form(dir + "/bench.db");
    form.show();
    Spin(100);
    TVxFonora* fonora = form.Fonora();

    // Click to device running / first buffers queued.
    std::vector<double> rec, play;
    for (int i = 0; i < 10; ++i) {
      auto t0 = Clock::now();
      form.RecordBtn()->click();
      rec.push_back(Ms(Clock::now() - t0));
      Spin(300);
      form.StopBtn()->click();
      form.DBNavigator()->button(DbNavigator::PostButton)->click();
      t0 = Clock::now();
      form.PlayBtn()->click();
      play.push_back(Ms(Clock::now() - t0));
      Spin(50);
      form.StopBtn()->click();
    }
    Report("Record click -> input device running", rec);
    Report("Play click -> first buffers queued", play);

    // Event-loop latency while recording with real-time MP3 compression.
    TMp3Chooser mp3;
    AcmFormatChooser* before = AcmSetFormatChooser(&mp3);
    form.CompBtn()->click();
    AcmSetFormatChooser(before);
    std::printf("compressor: %s\n", form.CompInfo()->text().toStdString().c_str());
    form.RealComp()->click();
    form.RecordBtn()->click();
    std::vector<double> late;
    QTimer timer;
    auto last = Clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = Clock::now();
      late.push_back(std::max(0.0, Ms(now - last) - 10.0));
      last = now;
    });
    timer.start(10);
    QElapsedTimer run;
    run.start();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    timer.stop();
    form.StopBtn()->click();
    form.DBNavigator()->button(DbNavigator::PostButton)->click();
    std::string format;
    fonora->GetFormatText(format);
    Report("10 ms timer lateness, recording MP3 realtime", late);
    std::printf("  stored: %s, %.0f ms\n", format.c_str(), fonora->GetDuration());
    form.RealComp()->click();

    // Posting a large recording: 44.1 kHz stereo 16-bit in and out, input as fast as it comes.
    setenv("FONORA_VIRTUAL_PACE", "fast", 1);
    fonora->OutputFormat()->WaveFormat()->Assign(TVxWaveFormat::CreatePCM16(44100, 2).get());
    const int64_t bytes = int64_t(postMb) * 1024 * 1024;
    fonora->SetMaxRecordingTime(int32_t(bytes * 1000 / 176400));
    form.DBNavigator()->button(DbNavigator::InsertButton)->click();
    const auto r0 = Clock::now();
    form.RecordBtn()->click();
    if (!SpinUntil([&] { return fonora->GetState() == asIdle; }, 600000)) {
      std::printf("the recording did not reach its limit\n");
      status = 1;
    }
    const double recorded = Ms(Clock::now() - r0);
    const auto p0 = Clock::now();
    form.DBNavigator()->button(DbNavigator::PostButton)->click();
    const double posted = Ms(Clock::now() - p0);
    std::printf(
        "post of a %d MB recording (%d bytes stored)       %8.0f ms   (recorded in %.0f ms)\n",
        postMb, fonora->GetLength(), posted, recorded);
    form.close();
  }
  std::filesystem::remove_all(dir);
  return status;
}
