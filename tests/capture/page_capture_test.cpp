#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "capture/page_capture.h"
#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {
unsigned Rgb24(const Bitmap24& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return (unsigned(p[2]) << 16) | (unsigned(p[1]) << 8) | p[0];
}
unsigned Rgb32(const TBitmap32& b, int x, int y) { return b.ScanLine(y)[x] & 0xFFFFFF; }
}  // namespace

TEST(PageCapture, BeforeAnyPageTheTargetIsUntouched) {
  BrowserPage page;
  Bitmap24 picture;
  picture.SetSize(7, 5);
  picture.ScanLine(0)[0] = 42;
  DrawPageToBitmap(*page.wb, picture);
  EXPECT_EQ(picture.Width(), 7);
  EXPECT_EQ(picture.ScanLine(0)[0], 42);
  TBitmap32 overview;
  DrawPageToBitmap32(*page.wb, overview);
  EXPECT_EQ(overview.Width(), 0);
}

// Right after the load, at a small and a large size, with the bottom-right mark far
// outside the visible viewport; on a scaled screen too (see CMakeLists.txt).
TEST(PageCapture, WholePageAtTheControlsSizeRightAfterLoad) {
  BrowserPage page;
  for (const QSize size : {QSize(800, 600), QSize(4096, 4096), QSize(640, 480)}) {
    page.Load(size.width(), size.height());
    Bitmap24 picture;
    picture.SetSize(10, 10);  // the capture takes the control's size
    DrawPageToBitmap(*page.wb, picture);
    ASSERT_EQ(picture.Width(), size.width());
    ASSERT_EQ(picture.Height(), size.height());
    TBitmap32 overview;
    DrawPageToBitmap32(*page.wb, overview);
    ASSERT_EQ(overview.Width(), size.width());
    ASSERT_EQ(overview.Height(), size.height());

    const int w = size.width(), h = size.height();
    const std::pair<QPoint, unsigned> probes[] = {{{2, 2}, kMarkTopLeft},
                                                  {{w - 3, 2}, kMarkTopRight},
                                                  {{2, h - 3}, kMarkBottomLeft},
                                                  {{w - 3, h - 3}, kMarkBottomRight},
                                                  {{w / 2, h / 2}, kPageBackground},
                                                  {{w - 40, h - 40}, kPageBackground}};
    for (const auto& [at, colour] : probes) {
      EXPECT_EQ(Rgb24(picture, at.x(), at.y()), colour) << w << " at " << at.x() << "," << at.y();
      EXPECT_EQ(Rgb32(overview, at.x(), at.y()), colour) << w << " at " << at.x() << "," << at.y();
    }
  }
  std::printf("device pixel ratio %.1f\n", QGuiApplication::primaryScreen()->devicePixelRatio());
}

TEST(PageCapture, ZeroSizedControlGivesAnEmptyTarget) {
  BrowserPage page;
  page.Load(640, 480);
  page.wb->resize(0, 480);
  Bitmap24 picture;
  picture.SetSize(5, 5);
  DrawPageToBitmap(*page.wb, picture);
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 480);
}

// On a page that presents nothing new, a second capture grabs at once; a change of the
// page (a new frame presented) makes the next capture wait for and show the change.
TEST(PageCapture, StillPageGrabsAtOnceAndChangesAreSeen) {
  BrowserPage page;
  page.Load(800, 600);
  Bitmap24 picture;
  DrawPageToBitmap(*page.wb, picture);
  const int quick = page.wb->QuickCaptures();
  DrawPageToBitmap(*page.wb, picture);
  EXPECT_EQ(page.wb->QuickCaptures(), quick + 1);
  EXPECT_EQ(Rgb24(picture, 400, 300), kPageBackground);

  page.wb->page()->runJavaScript("document.body.style.background='#00ff00'");
  QTest::qWait(500);  // the new frame is presented meanwhile
  DrawPageToBitmap(*page.wb, picture);
  EXPECT_EQ(page.wb->QuickCaptures(), quick + 1);
  EXPECT_EQ(Rgb24(picture, 400, 300), 0x00FF00u);
  EXPECT_EQ(Rgb24(picture, 797, 597), kMarkBottomRight);
}
