// SPDX-License-Identifier: MIT
// The demo's window for long database steps: it shows only once a step lasts about a second,
// with the step's progress; the sound devices' reports wait until the step ends; Cancel reaches
// the step, whose failure reaches the caller.
#include <gtest/gtest.h>

#include <QProgressDialog>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <thread>

#include "AppTestKit.h"
#include "DatabaseProgress.h"
#include "platform/rtl/SysUtils.h"
#include "platform/sys/Thread.h"

namespace fonora::apptest {
namespace {

using Clock = std::chrono::steady_clock;

class DatabaseProgressTest : public AppTest {};

TEST_F(DatabaseProgressTest, ALongStepShowsItsProgressHoldsReportsAndCancels) {
  TLongStep step;
  step.What = "Posting the record to table db";
  step.Total = 1000;
  std::atomic<bool> cancelled{false}, delivered{false}, deliveredDuringStep{false};
  step.Cancel = [&] { cancelled = true; };
  const auto start = Clock::now();
  std::chrono::milliseconds shownAfter{-1};
  int shownValue = -1;
  QString shownText;
  auto answered = AnswerModal([&](QWidget* w) {
    auto* window = qobject_cast<QProgressDialog*>(w);
    ASSERT_NE(window, nullptr);
    shownAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    shownValue = window->value();
    shownText = window->labelText();
    Screenshot(window, "database_progress");
    auto* button = window->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    button->click();
  });
  std::thread reporter;
  std::string error;
  try {
    RunLongStep(step, [&] {
      step.Done = 500;
      // A device thread's report to the main thread, queued while the step runs.
      reporter = std::thread([&] { TThread::Synchronize(nullptr, [&] { delivered = true; }); });
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      while (!cancelled && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      deliveredDuringStep = delivered.load();
      throw Exception("Cannot post the record to table db: cancelled; nothing was changed");
    });
  } catch (const Exception& e) {
    error = e.Message();
  }
  EXPECT_TRUE(*answered);
  EXPECT_GE(shownAfter.count(), kDatabaseProgressDelayMS - 50);
  EXPECT_EQ(shownValue, 50);
  EXPECT_TRUE(shownText.startsWith("Posting the record to table db")) << shownText.toStdString();
  EXPECT_TRUE(cancelled);
  EXPECT_NE(error.find("cancelled"), std::string::npos) << error;
  EXPECT_FALSE(deliveredDuringStep);
  // Once the step has ended, the held report runs.
  EXPECT_TRUE(WaitUntil([&] { return delivered.load(); }));
  reporter.join();

  // A short step shows nothing and runs through.
  bool ran = false;
  RunLongStep(step, [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace fonora::apptest
