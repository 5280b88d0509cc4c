#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {
// Closes every dialog that shows up and counts them.
struct DialogWatcher {
  int seen = 0;
  QTimer timer;
  DialogWatcher() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
          ++seen;
          d->reject();
        }
    });
    timer.start(20);
  }
};
}  // namespace

TEST(WebBrowser, StateAndEventsOfALoad) {
  BrowserPage page;
  EXPECT_FALSE(page.wb->HasDocument());
  EXPECT_FALSE(page.wb->Busy());
  EXPECT_EQ(page.wb->ReadyState(), READYSTATE_UNINITIALIZED);
  page.wb->Stop();  // harmless with nothing pending

  QSignalSpy status(page.wb, &TWebBrowser::OnStatusTextChange);
  QSignalSpy download(page.wb, &TWebBrowser::OnDownloadComplete);
  page.server.SetDelayMs(600);
  const QString url = page.server.MapTemplate().replace("%s", "x").replace("%d", "1");
  page.wb->Navigate(url);
  ASSERT_TRUE(status.wait(5000));
  EXPECT_TRUE(page.wb->Busy());
  EXPECT_EQ(page.wb->ReadyState(), READYSTATE_LOADING);
  EXPECT_EQ(page.wb->StatusText(), "Opening page " + url + "...");
  ASSERT_TRUE(download.wait(10000));
  EXPECT_EQ(page.wb->ReadyState(), READYSTATE_COMPLETE);
  EXPECT_TRUE(page.wb->HasDocument());
  // Busy until the page's network has stayed quiet for a settle time after the load.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.wb->Busy(); }, 5000));
  EXPECT_EQ(page.wb->StatusText(), "Done");
}

TEST(WebBrowser, SilentShowsNoDialogs) {
  BrowserPage page;
  DialogWatcher watcher;
  page.wb->SetSilent(true);
  page.Load(640, 480, "/dialogs");
  // The script ran to its end past every dialog it asked for.
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.wb->page()->title() == "asked"; }, 5000));
  EXPECT_EQ(watcher.seen, 0);

  page.wb->SetSilent(false);  // without it the engine asks: the watcher sees the dialogs
  page.Load(640, 480, "/dialogs?again");
  EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.seen == 3; }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.wb->page()->title() == "asked"; }, 5000));
  EXPECT_EQ(watcher.seen, 3);
}
