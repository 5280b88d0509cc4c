// The browser's Busy covers the map's own requests after the load event: the window keeps
// "Save Image" disabled on it, so it must stay true until every late tile has arrived, and
// the status text says meanwhile that map detail is still loading.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "mapview/network_watch.h"
#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {

TEST(BrowserReady, BusyUntilTheLastLateTileHasArrived) {
  BrowserPage page;
  // What the window would see at the moment Busy first turns false.
  int answeredWhenFree = -1;
  QString statusWhenFree;
  const auto look = [&] {
    if (answeredWhenFree < 0 && page.wb->HasDocument() && !page.wb->Busy()) {
      answeredWhenFree = page.server.TilesAnswered();
      statusWhenFree = page.wb->StatusText();
    }
  };
  QTimer poll;  // the window polls Busy on its watch timer the same way
  QObject::connect(&poll, &QTimer::timeout, look);
  poll.start(10);
  page.Load(640, 480, QStringLiteral("/late?cols=4&rows=3&slow=1500"));
  EXPECT_EQ(page.wb->ReadyState(), READYSTATE_COMPLETE);  // the load events stay as they were
  EXPECT_TRUE(page.wb->Busy());
  EXPECT_EQ(page.wb->StatusText(), "Map detail is still loading...");
  // The wait may see the change first: it looks the same way.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        look();
        return !page.wb->Busy();
      },
      30000))
      << "open: " << page.wb->Network().OpenUrls().join(' ').toStdString();
  EXPECT_EQ(answeredWhenFree, 12);
  EXPECT_EQ(DrawnTiles(page.wb->page()), 12);
  EXPECT_EQ(statusWhenFree, "Done");

  // A request the map makes later (the user pans) makes the browser busy again.
  page.wb->page()->runJavaScript(
      QStringLiteral("fetch('/tile?kind=json&c=000000&delay=600').then(r=>r.json())"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return page.wb->Busy(); }, 5000));
  EXPECT_EQ(page.wb->StatusText(), "Map detail is still loading...");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.wb->Busy(); }, 10000));
  EXPECT_EQ(page.wb->StatusText(), "Done");
}

TEST(BrowserReady, FailedLoadKeepsItsMessage) {
  BrowserPage page;
  QSignalSpy complete(page.wb, &TWebBrowser::OnDocumentComplete);
  page.wb->Navigate(QStringLiteral("http://127.0.0.1:1/unreachable"));
  ASSERT_TRUE(complete.wait(30000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.wb->Busy(); }, 10000));
  EXPECT_TRUE(page.wb->StatusText().startsWith("Cannot open page"))
      << page.wb->StatusText().toStdString();
}

}  // namespace
