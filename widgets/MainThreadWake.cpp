// SPDX-License-Identifier: MIT
// The main thread's call queue woken from Qt's event loop (see MainThreadWake.h).
#include "widgets/MainThreadWake.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/sys/Thread.h"
#include "widgets/Guarded.h"

namespace fonora {
namespace {
int gHolds = 0;          // main thread only
bool gDeferred = false;  // a wake came while held

void RunQueue() {
  if (gHolds > 0) {
    gDeferred = true;
    return;
  }
  guarded([] { CheckSynchronize(0); });
}
}  // namespace

MainThreadWake::MainThreadWake() : fPosted(std::make_shared<std::atomic<bool>>(false)) {
  QPointer<QCoreApplication> app = QCoreApplication::instance();
  std::shared_ptr<std::atomic<bool>> posted = fPosted;
  SetWakeMainThread([app, posted] {
    if (app.isNull() || posted->exchange(true)) return;
    QMetaObject::invokeMethod(
        app.data(),
        [posted] {
          posted->store(false);
          RunQueue();
        },
        Qt::QueuedConnection);
  });
  // Calls queued before the wake existed.
  QMetaObject::invokeMethod(
      app.data(), [] { RunQueue(); }, Qt::QueuedConnection);
}

MainThreadHold::MainThreadHold() { ++gHolds; }

MainThreadHold::~MainThreadHold() {
  if (--gHolds > 0 || !gDeferred) return;
  gDeferred = false;
  if (QCoreApplication* app = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        app, [] { RunQueue(); }, Qt::QueuedConnection);
}

MainThreadWake::~MainThreadWake() { SetWakeMainThread(nullptr); }

}  // namespace fonora
