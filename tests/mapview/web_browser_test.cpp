#include <QSignalSpy>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "mapview/web_browser.h"
#include "support/map_server.h"

using namespace orv;
using namespace orv::test;

namespace {
unsigned Rgb(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

struct Fixture {
  MapServer server;
  QScrollArea viewport;
  TWebBrowser* wb = new TWebBrowser;
  Fixture() {
    viewport.resize(763, 408);
    viewport.setWidget(wb);
    viewport.show();
  }
  bool Load(int w, int h, const QString& place = "Sanya") {
    wb->resize(w, h);
    QSignalSpy complete(wb, &TWebBrowser::OnDocumentComplete);
    wb->Navigate(server.MapTemplate().replace("%s", place).replace("%d", "10"));
    return complete.wait(30000);
  }
};
}  // namespace

TEST(WebBrowser, CaptureRightAfterLoadShowsTheWholePage) {
  Fixture f;
  for (QSize size : {QSize(640, 480), QSize(4096, 4096), QSize(800, 600), QSize(1920, 1080)}) {
    ASSERT_TRUE(f.Load(size.width(), size.height()));
    ASSERT_TRUE(f.wb->WaitForPresentedFrame());
    const QImage img = f.wb->GrabPage();
    ASSERT_EQ(img.size(), size);
    const int w = size.width(), h = size.height();
    EXPECT_EQ(Rgb(img, 2, 2), kMarkTopLeft) << w;
    EXPECT_EQ(Rgb(img, w - 3, 2), kMarkTopRight) << w;
    EXPECT_EQ(Rgb(img, 2, h - 3), kMarkBottomLeft) << w;
    EXPECT_EQ(Rgb(img, w - 3, h - 3), kMarkBottomRight) << w;
    EXPECT_EQ(Rgb(img, w / 2, h / 2), kPageBackground) << w;
    EXPECT_EQ(Rgb(img, w - 40, h - 40), kPageBackground) << w;
  }
}
