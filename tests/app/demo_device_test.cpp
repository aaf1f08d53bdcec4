// SPDX-License-Identifier: MIT
// The demo on a real display server and real sound devices: Xvfb, PortAudio and a private
// PulseAudio server with a null sink (its monitor is the input). Record two seconds, post,
// play to the end, as a user would with the buttons and the navigator.
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "AppTestKit.h"
#include "DBForm.h"
#include "component/Fonora.h"
#include "widgets/DataControls.h"

namespace fonora::apptest {
namespace {

class DemoDeviceTest : public AppTest {};

TEST_F(DemoDeviceTest, RecordTwoSecondsPostAndPlayToTheEnd) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "runs on the X server xvfb-run starts";
  ASSERT_STREQ(getenv("FONORA_AUDIO"), "portaudio");
  TMainFrm form(Path("demo.db"));
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

  form.RecordBtn()->click();
  ASSERT_EQ(form.Fonora()->GetState(), asRecording);
  QTest::qWait(2000);
  form.StopBtn()->click();
  form.DBNavigator()->button(DbNavigator::PostButton)->click();
  EXPECT_EQ(form.StatusText(), "Finished!");
  const float ms = form.Fonora()->GetDuration();
  EXPECT_GT(ms, 1800);
  EXPECT_LT(ms, 2600);
  ASSERT_EQ(form.StatisticsLines().size(), 3u);
  EXPECT_TRUE(form.PlayBtn()->isEnabled());

  form.PlayBtn()->click();
  EXPECT_EQ(form.Fonora()->GetState(), asPlaying);
  EXPECT_TRUE(WaitUntil([&] { return form.StatusText() == "Playing done!"; }));
  EXPECT_EQ(form.Fonora()->GetState(), asIdle);
  EXPECT_TRUE(form.RecordBtn()->isEnabled());
  EXPECT_FALSE(form.StopBtn()->isEnabled());
}

}  // namespace
}  // namespace fonora::apptest
