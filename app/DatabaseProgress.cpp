// SPDX-License-Identifier: MIT
// The demo's progress window for long database steps (see DatabaseProgress.h).
#include "DatabaseProgress.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "widgets/MainThreadWake.h"

namespace fonora {

// Runs a long step's body on a worker thread while the main thread keeps handling events, and
// shows a modal progress window once the step outlasts the delay. The main thread polls for the
// end, then joins the worker and rethrows what the body threw. The scope object at the end
// installs this function as the long-step runner and removes it again.
void RunWithDatabaseProgress(TLongStep& Step, const std::function<void()>& Body) {
  QCoreApplication* app = QCoreApplication::instance();
  // Widgets belong to the application's thread, so without an application or on another thread the
  // body simply runs in place.
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    Body();
    return;
  }
  MainThreadHold hold;
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      Body();
    } catch (...) {
      // An exception leaving the thread function would terminate the program, so it is carried
      // over to the caller.
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> l(lock);
    done = true;
    ended.notify_all();
  });
  QElapsedTimer clock;
  clock.start();
  std::unique_ptr<QProgressDialog> window;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(lock);
      // Waits at most 20 ms per pass, so events are still handled while the body runs.
      if (ended.wait_for(l, std::chrono::milliseconds(20), [&] { return done; })) break;
    }
    if (!window && clock.elapsed() >= kDatabaseProgressDelayMS) {
      window = std::make_unique<QProgressDialog>(QString::fromStdString(Step.What + "..."),
                                                 Step.Cancel ? QString("Cancel") : QString(), 0,
                                                 100, QApplication::activeWindow());
      window->setObjectName("DatabaseProgress");
      window->setWindowTitle("Fonora Demo");
      window->setWindowModality(Qt::ApplicationModal);
      window->setMinimumDuration(0);
      window->setAutoClose(false);
      window->setAutoReset(false);
      QObject::connect(window.get(), &QProgressDialog::canceled, [&Step, w = window.get()] {
        w->setLabelText(QString::fromStdString(Step.What + ": cancelling..."));
        // Only requests the cancel; the loop goes on until the body returns or throws.
        if (Step.Cancel) Step.Cancel();
      });
      window->show();
    }
    if (window) {
      const int64_t total = Step.Total, part = Step.Done;
      if (total > 0) {
        window->setMaximum(100);
        // Done 50 of 200 shows 25; a count past the total stays at 100.
        window->setValue(static_cast<int>(std::min<int64_t>(100, part * 100 / total)));
      } else {
        window->setMaximum(0);  // busy: the step's size is not known
      }
    }
    // Before the window shows, no input reaches the form; then the modal window keeps it.
    QCoreApplication::processEvents(window ? QEventLoop::AllEvents
                                           : QEventLoop::ExcludeUserInputEvents);
  }
  // Joined before the rethrow, since destroying a joinable thread terminates the program.
  worker.join();
  window.reset();
  if (error) std::rethrow_exception(error);
}

DatabaseProgressScope::DatabaseProgressScope() { SetLongStepRunner(RunWithDatabaseProgress); }

DatabaseProgressScope::~DatabaseProgressScope() { SetLongStepRunner(nullptr); }

}  // namespace fonora
