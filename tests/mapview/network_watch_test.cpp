// The network watch with the real engine against the local server's pages: quiet comes
// only once every late tile has arrived and been drawn, soon after the load on a page
// without late requests, and not while a new request is open.
#include "mapview/network_watch.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {

TEST(NetworkWatch, QuietOnlyAfterTheLastSlowTile) {
  BrowserPage page;
  TNetworkWatch watch(page.wb->page(), 300);
  // When quiet first comes: how many tiles the server had answered, and how many the page
  // had drawn.
  int answeredAtQuiet = -1;
  QObject::connect(&watch, &TNetworkWatch::QuietChanged, [&](bool quiet) {
    if (quiet && answeredAtQuiet < 0) answeredAtQuiet = page.server.TilesAnswered();
  });
  page.Load(640, 480, QStringLiteral("/late?cols=4&rows=3&slow=1500"));
  EXPECT_FALSE(watch.Quiet());  // the tiles start only after the load event
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Quiet(); }, 30000))
      << "open: " << watch.OpenUrls().join(' ').toStdString();
  EXPECT_EQ(answeredAtQuiet, 12);
  EXPECT_EQ(DrawnTiles(page.wb->page()), 12);
  EXPECT_EQ(watch.OpenRequests(), 0);

  // A request made after quiet is counted until it ends.
  QSignalSpy changes(&watch, &TNetworkWatch::QuietChanged);
  page.wb->page()->runJavaScript(
      QStringLiteral("fetch('/tile?kind=json&c=000000&delay=800').then(r=>r.json())"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !watch.Quiet(); }, 5000));
  EXPECT_EQ(watch.OpenRequests(), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Quiet(); }, 10000));
  EXPECT_EQ(page.server.TilesAnswered(), 13);
  EXPECT_EQ(changes.count(), 2);
}

TEST(NetworkWatch, PageWithoutLateRequestsIsQuietSoonAfterLoad) {
  BrowserPage page;
  TNetworkWatch watch(page.wb->page(), 200);
  page.Load(640, 480);
  EXPECT_TRUE(watch.Loaded());
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Quiet(); }, 5000))
      << "open: " << watch.OpenUrls().join(' ').toStdString();
  EXPECT_EQ(watch.OpenRequests(), 0);
}

TEST(NetworkWatch, ANewLoadForgetsTheOldPagesRequests) {
  BrowserPage page;
  TNetworkWatch watch(page.wb->page(), 200);
  page.Load(640, 480, QStringLiteral("/late?cols=2&rows=2&slow=3000"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.OpenRequests() > 0; }, 5000));
  page.Load(640, 480);  // the slow tiles of the late page never end for this document
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Quiet(); }, 5000))
      << "open: " << watch.OpenUrls().join(' ').toStdString();
}

TEST(NetworkWatch, AnswersAfterTheWatchIsGoneAreHarmless) {
  BrowserPage page;
  auto* watch = new TNetworkWatch(page.wb->page(), 200);
  page.Load(640, 480, QStringLiteral("/late?cols=2&rows=2&slow=500"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch->OpenRequests() > 0; }, 5000));
  delete watch;  // polls and request starts still on their way
  ASSERT_TRUE(QTest::qWaitFor([&] { return DrawnTiles(page.wb->page()) == 4; }, 10000));
  // And a fresh watch on the same page works.
  TNetworkWatch again(page.wb->page(), 200);
  page.Load(640, 480);
  EXPECT_TRUE(QTest::qWaitFor([&] { return again.Quiet(); }, 5000));
}

}  // namespace
