#include <QApplication>
#include <QDialog>
#include <QQuickWidget>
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

// The frame is handed over shared, not copied: it must be exactly what the view draws
// anew (text, gradients, translucency and all), and must stay the frame it was once the
// page has drawn again.
TEST(WebBrowser, GrabFrameIsTheViewsFrameAndKeepsIt) {
  BrowserPage page;
  page.Load(900, 700);
  const auto run = [&](const QString& script) {
    bool done = false;
    page.wb->page()->runJavaScript(script, [&](const QVariant&) { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
  };
  run(QStringLiteral(
      "window.d=document.createElement('div');d.textContent='Orvanta ÄÖ 123';"
      "d.style.cssText='position:fixed;left:30px;top:40px;width:400px;height:300px;"
      "font:24px serif;background:linear-gradient(45deg,rgba(255,0,0,.5),rgba(0,0,255,.3));"
      "border-radius:40px;box-shadow:0 0 20px #0a0';document.body.appendChild(d);1"));
  auto* view = qobject_cast<QQuickWidget*>(page.wb->focusProxy());
  ASSERT_NE(view, nullptr);
  const auto frameWithDiv = [&] {
    return (page.wb->GrabFrame().pixel(60, 200) & 0xFFFFFF) != (kPageBackground & 0xFFFFFF);
  };
  ASSERT_TRUE(QTest::qWaitFor(frameWithDiv, 10000));

  const QImage kept = page.wb->GrabFrame();
  EXPECT_EQ(page.wb->GrabFrame().constBits(), kept.constBits());  // shared, not copied
  const QImage drawn = view->grabFramebuffer();
  ASSERT_EQ(kept.size(), drawn.size());
  EXPECT_EQ(kept.convertToFormat(QImage::Format_ARGB32_Premultiplied),
            drawn.convertToFormat(QImage::Format_ARGB32_Premultiplied));

  const QImage before = kept.copy();
  run(QStringLiteral("d.style.background='#123456';1"));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (page.wb->GrabFrame().pixel(200, 300) & 0xFFFFFF) == 0x123456; }, 10000));
  EXPECT_EQ(kept, before);
}
