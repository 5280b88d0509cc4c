// The network watch with the real engine against the local server's pages: quiet comes
// only once every late tile has arrived and been drawn, soon after the load on a page
// without late requests, and not while a new request is open; a worker's request is seen
// to its end.
#include "mapview/network_watch.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebEngineView>
#include <memory>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "mapview/async_wait.h"
#include "mapview/dev_tools.h"
#include "support/await.h"
#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {

// A test of whether the page's script expression is true, asked one question at a time
// (the answer is shared: it may still come as the page goes).
std::function<bool()> PageSays(QWebEnginePage* page, const QString& expression) {
  const auto said = std::make_shared<bool>(false);
  const auto asking = std::make_shared<bool>(false);
  return [=] {
    if (!*asking) {
      *asking = true;
      page->runJavaScript(expression, [said, asking](const QVariant& v) {
        *said = v.toBool();
        *asking = false;
      });
    }
    return *said;
  };
}

// A shown page whose network watch follows its workers too, through the page's own
// DevTools connection.
QWebEnginePage* ShownPage(QWebEngineView& view) {
  auto* const page = new QWebEnginePage(&view);
  view.setPage(page);
  view.resize(320, 240);
  view.show();
  return page;
}
struct PageWatchedWithWorkers {
  QWebEngineView view;
  QWebEnginePage* const page = ShownPage(view);
  TNetworkWatch watch{page, 200};
  TDevTools devTools{page};
  PageWatchedWithWorkers() { watch.WatchWorkers(&devTools); }
};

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

// The page's other commands (a layout for bands) often connect the DevTools frontend before
// the watch's request to attach to the workers gets through, and every request sent before
// it connected is lost. Here others go out every 3 ms, so that one of them is mostly the
// first answered (a few times over, as now and then the watch's is); the worker is watched
// all the same, its request to its end.
TEST(NetworkWatch, AWorkerIsWatchedAlsoWhenAnotherCommandConnectedTheProtocolFirst) {
  MapServer server;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    PageWatchedWithWorkers watched;
    QWebEnginePage* const page = watched.page;
    TNetworkWatch& watch = watched.watch;
    TDevTools& devTools = watched.devTools;
    QTimer others;
    others.setInterval(3);
    QObject::connect(&others, &QTimer::timeout, [&] {
      if (devTools.Connected())
        others.stop();
      else
        devTools.Post(QStringLiteral("Runtime.evaluate"), {{"expression", "0"}});
    });
    others.start();
    // Waited for on the event loop: in QTest::qWaitFor's turns the frontend never connected
    // while these commands came.
    ASSERT_TRUE(Await(Until([&] { return watch.WorkersWatched(); }, QDeadlineTimer(5000))));

    page->load(QUrl(QStringLiteral("http://127.0.0.1:%1/probe/worker").arg(server.Port())));
    const auto arrived =
        PageSays(page, QStringLiteral("document.body.style.backgroundColor=='rgb(32, 160, 80)'"));
    ASSERT_TRUE(Await(Until(arrived, QDeadlineTimer(10000)))) << "the worker never had its tile";
    // Well within the bound on a request (15 s): an end not seen cannot pass for a failure.
    EXPECT_TRUE(Await(Until([&] { return watch.OpenRequests() == 0; }, QDeadlineTimer(3000))))
        << "open: " << watch.OpenUrls().join(' ').toStdString();
    EXPECT_TRUE(watch.FailedUrls().isEmpty());
  }
}

// A request that a redirect turns to another address is one request: its end (a timing
// entry names the address before the redirect, the worker's events the one after) ends it,
// so the page is quiet soon after its parts arrive, not once the bound has given them up.
TEST(NetworkWatch, RequestsThroughRedirectsEnd) {
  MapServer server;
  PageWatchedWithWorkers watched;
  QWebEnginePage* const page = watched.page;
  TNetworkWatch& watch = watched.watch;
  ASSERT_TRUE(Await(Until([&] { return watch.WorkersWatched(); }, QDeadlineTimer(5000))));
  page->load(QUrl(QStringLiteral("http://127.0.0.1:%1/redirects").arg(server.Port())));
  const auto arrived = PageSays(
      page,
      QStringLiteral("!!document.body&&document.body.style.backgroundColor=='rgb(32, 160, 80)'&&"
                     "[...document.images].every((i)=>i.complete&&i.naturalWidth==8)"));
  ASSERT_TRUE(Await(Until(arrived, QDeadlineTimer(10000)))) << "the page's parts never arrived";
  // Well within the bound on a request (15 s).
  EXPECT_TRUE(Await(Until([&] { return watch.Quiet(); }, QDeadlineTimer(3000))))
      << "open: " << watch.OpenUrls().join(' ').toStdString();
  EXPECT_EQ(watch.OpenRequests(), 0);
  EXPECT_TRUE(watch.FailedUrls().isEmpty()) << watch.FailedUrls().join(' ').toStdString();
}

// A page whose script never ends asks for nothing: what keeps it busy is said to be its
// scripts, not its requests.
TEST(NetworkWatch, APageThatLoopsForEverIsBusyWithItsScripts) {
  BrowserPage page;
  TNetworkWatch watch(page.wb->page(), 500);
  page.Load(320, 240, QStringLiteral("/spin"));
  const QString reason = QStringLiteral("its scripts kept running without a pause");
  EXPECT_TRUE(Await(Until([&] { return watch.BusyReason() == reason; }, QDeadlineTimer(5000))))
      << watch.BusyReason().toStdString();
  EXPECT_FALSE(watch.Quiet());
  EXPECT_EQ(watch.OpenRequests(), 0);
}

}  // namespace
