// The main thread's call queue woken from Qt's event loop (see MainThreadWake.h).
#include "widgets/MainThreadWake.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/sys/Thread.h"
#include "widgets/Guarded.h"

namespace fonora {

MainThreadWake::MainThreadWake() : fPosted(std::make_shared<std::atomic<bool>>(false)) {
  QPointer<QCoreApplication> app = QCoreApplication::instance();
  std::shared_ptr<std::atomic<bool>> posted = fPosted;
  SetWakeMainThread([app, posted] {
    if (app.isNull() || posted->exchange(true)) return;
    QMetaObject::invokeMethod(
        app.data(),
        [posted] {
          posted->store(false);
          Guarded([] { CheckSynchronize(0); });
        },
        Qt::QueuedConnection);
  });
  // Calls queued before the wake existed.
  QMetaObject::invokeMethod(
      app.data(), [] { Guarded([] { CheckSynchronize(0); }); }, Qt::QueuedConnection);
}

MainThreadWake::~MainThreadWake() { SetWakeMainThread(nullptr); }

}  // namespace fonora
