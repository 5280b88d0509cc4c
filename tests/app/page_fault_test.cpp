// The window when the page cannot be completed: parts of the map that never arrive, and a
// renderer that dies.
#include <signal.h>

#include "app_fixture.h"
#include "mapview/network_watch.h"

using namespace orv;
using namespace orv::test;

// One image that never arrives holds the load back for ever: once the bound has passed the
// window says how much did not load, and Save Image is enabled again.
TEST(PageFault, PartsThatNeverArriveEndTheWaitWithACount) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  f.wb->Navigate(QStringLiteral("http://127.0.0.1:%1/probe/stalled").arg(app.server.Port()));
  const int boundMs = f.wb->Network().RequestBoundMs();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.wb->Busy(); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.wb->Busy(); }, boundMs + 15000))
      << f.wb->StatusText().toStdString();
  EXPECT_TRUE(f.wb->StatusText().contains("1 part(s) of the map did not load"))
      << f.wb->StatusText().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return f.btnSaveImage->isEnabled(); }, 5000));
  EXPECT_EQ(f.wb->Network().FailedUrls().size(), 1);
}

// A renderer that dies is told, and the page is offered again.
TEST(PageFault, ADeadRendererIsToldAndThePageLoadedAgain) {
  App app;
  app.WriteSettings();
  TMainForm& f = app.Start();
  app.Go();
  QString asked;
  f.AskToReload = [&](const QString& why) {
    asked = why;
    return true;
  };
  const qint64 renderer = f.wb->page()->renderProcessPid();
  ASSERT_GT(renderer, 0);
  ::kill(static_cast<pid_t>(renderer), SIGKILL);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !asked.isEmpty(); }, 10000));
  EXPECT_TRUE(asked.contains("renderer")) << asked.toStdString();
  // Loaded again, in a new renderer, and ready to save.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return f.wb->page()->renderProcessPid() != renderer && !f.wb->Busy() &&
               f.wb->PageFault().isEmpty() && f.btnSaveImage->isEnabled();
      },
      20000));
}
