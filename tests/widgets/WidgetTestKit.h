// SPDX-License-Identifier: MIT
// The widget tests' kit: one QApplication on the offscreen platform (with the virtual sound
// backend), waiting on conditions while Qt's event loop runs, answering modal dialogs, a
// private directory per test, and screenshots into the build directory. The demo's GUI tests
// build on it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "component/FormClasses.h"
#include "component/WaveFormatEditor.h"
#include "platform/sys/Thread.h"
#include "support/Wait.h"
#include "threads/TVxVCLSyncThread.h"

namespace fonora::widgettest {

// Whether WaitUntil runs the main thread's call queue itself: true unless application
// services (which wake it from Qt's event loop) were installed.
inline bool& PumpMainThreadCalls() {
  static bool pump = true;
  return pump;
}

// The test program's QApplication, made on first use (after the environment is set) and kept
// until the program ends; Services runs once after it is made (application services that
// wake the main thread's call queue from Qt's event loop).
inline QApplication* StartApp(void (*Services)() = nullptr) {
  static QApplication* app = [Services] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("FONORA_AUDIO", "virtual", 0);
    ::setenv("FONORA_VIRTUAL_INPUT", "tone:440", 0);
    ::setenv("FONORA_VIRTUAL_OUTPUT", "null", 0);
    static int argc = 1;
    static char name[] = "fonora-gui-test";
    static char* argv[] = {name, nullptr};
    InitializeWaveFormatProperties();
    RegisterFormClasses();
    auto* a = new QApplication(argc, argv);
    if (Services) {
      Services();
      PumpMainThreadCalls() = false;
    }
    return a;
  }();
  return app;
}

// Runs Qt's event loop (and so the main thread's call queue) until Done() or the timeout.
inline bool WaitUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Timeout = test::kWaitTimeout) {
  return test::WaitUntil(Done, Timeout, [] {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    QApplication::sendPostedEvents();
    if (PumpMainThreadCalls()) CheckSynchronize(0);
  });
}

// Answers the next modal window that appears (checked every few milliseconds, for the one wait
// timeout): Answer receives it and must close it. Returns a flag that turns true once it was
// answered.
inline std::shared_ptr<bool> AnswerModal(std::function<void(QWidget*)> Answer) {
  constexpr auto TimeoutMs = test::kWaitTimeout.count();
  auto answered = std::make_shared<bool>(false);
  auto timer = new QTimer(QCoreApplication::instance());
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(timer, &QTimer::timeout, [timer, answered, started, Answer, TimeoutMs] {
    QWidget* w = QApplication::activeModalWidget();
    if (w != nullptr && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      *answered = true;
      Answer(w);
    } else if (started->elapsed() > TimeoutMs) {
      timer->stop();
      timer->deleteLater();
    }
  });
  timer->start(5);
  return answered;
}

// Writes a picture of the widget (its window contents) into the build directory.
inline std::string Screenshot(QWidget* W, const std::string& Name) {
  const std::string path = std::string(FONORA_BUILD_DIR) + "/" + Name + ".png";
  W->grab().save(QString::fromStdString(path), "PNG");
  return path;
}

// A PCM WAVE file, mono 16 bits at Rate Hz, of Ms milliseconds of a 1 kHz sine whose peak is
// Amplitude of full scale (0: silence).
inline std::string ToneWave(int Ms, double Amplitude, uint32_t Rate) {
  const uint32_t frames = uint32_t(Ms) * Rate / 1000;
  std::string w = "RIFF....WAVEfmt ";
  auto put = [&w](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(char(v >> (8 * i)));
  };
  put(16, 4), put(1, 2), put(1, 2), put(Rate, 4), put(Rate * 2, 4), put(2, 2), put(16, 2);
  w += "data";
  put(frames * 2, 4);
  for (uint32_t i = 0; i < frames; ++i)
    put(uint32_t(int32_t(std::lround(32767 * Amplitude * std::sin(2 * M_PI * 1000 * i / Rate)))),
        2);
  const uint32_t riff = uint32_t(w.size() - 8);
  for (int i = 0; i < 4; ++i) w[size_t(4 + i)] = char(riff >> (8 * i));
  return w;
}

// A silent PCM WAVE file, 8000 Hz mono 16 bits, of Ms milliseconds.
inline std::string SilentWave(int Ms) { return ToneWave(Ms, 0, 8000); }

// Keeps the delivery thread running and gives each test a private directory, which is also
// the cache directory (temporary recordings) and the data directory.
class WidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartApp();
    char tmpl[] = "/tmp/fonora-widgets-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    fDir = tmpl;
    ::setenv("XDG_CACHE_HOME", fDir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (fDir + "/data").c_str(), 1);
    fSync = std::make_unique<TVxSyncThreadScope>();
  }
  void TearDown() override {
    // Nothing of a test may outlive it: no window, no dialog, no queued delivery.
    for (QWidget* w : QApplication::topLevelWidgets()) w->close();
    QApplication::processEvents();
    fSync.reset();
    std::filesystem::remove_all(fDir);
  }
  std::string Path(const std::string& Name) const { return fDir + "/" + Name; }

  std::string fDir;
  std::unique_ptr<TVxSyncThreadScope> fSync;
};

}  // namespace fonora::widgettest
