// SPDX-License-Identifier: MIT
// The GUI tests' kit: the widget tests' kit (offscreen QApplication, waiting on conditions,
// answering modal dialogs, a private directory per test, screenshots) with the demo's
// application services installed on the QApplication.
#pragma once

#include "DemoApplication.h"
#include "widgets/WidgetTestKit.h"

namespace fonora::apptest {

using widgettest::AnswerModal;
using widgettest::Screenshot;
using widgettest::WaitUntil;

// The test program's QApplication with the demo's application services, which live as long
// as the program.
inline QApplication* App() {
  return widgettest::StartApp([] { new TDemoApplication; });
}

class AppTest : public widgettest::WidgetTest {
 protected:
  void SetUp() override {
    App();
    WidgetTest::SetUp();
  }
};

}  // namespace fonora::apptest
