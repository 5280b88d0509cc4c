#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include "support/await.h"
#include "support/capture_outcome_check.h"

#include <gtest/gtest.h>

#include "capture/banded_capture.h"
#include "capture/page_capture.h"
#include "common/memory.h"
#include "mapview/engine_log.h"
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
  TPageCapture capture(*page.wb);
  Bitmap24 picture;
  picture.SetSize(7, 5);
  picture.ScanLine(0)[0] = 42;
  Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
  EXPECT_EQ(picture.Width(), 7);
  EXPECT_EQ(picture.ScanLine(0)[0], 42);
  TBitmap32 overview;
  Took(orv::test::Await(DrawPageToBitmap32(capture, overview)));
  EXPECT_EQ(overview.Width(), 0);
}

// Right after the load, at a small and a large size, with the bottom-right mark far
// outside the visible viewport; on a scaled screen too (see CMakeLists.txt).
TEST(PageCapture, WholePageAtTheControlsSizeRightAfterLoad) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  for (const QSize size : {QSize(800, 600), QSize(4096, 4096), QSize(640, 480)}) {
    page.Load(size.width(), size.height());
    Bitmap24 picture;
    picture.SetSize(10, 10);  // the capture takes the control's size
    Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
    ASSERT_EQ(picture.Width(), size.width());
    ASSERT_EQ(picture.Height(), size.height());
    TBitmap32 overview;
    Took(orv::test::Await(DrawPageToBitmap32(capture, overview)));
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
  TPageCapture capture(*page.wb);
  page.Load(640, 480);
  page.wb->resize(0, 480);
  Bitmap24 picture;
  picture.SetSize(5, 5);
  Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
  EXPECT_EQ(picture.Width(), 0);
  EXPECT_EQ(picture.Height(), 480);
}

// A page narrower than the capture's mark gets narrower stripes, and is taken without
// them; narrower than any stripes can be, the picture is refused at once, the preview
// still shows the page.
TEST(PageCapture, NarrowPagesAreCapturedOrRefusedAtOnce) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  for (const QSize size : {QSize(10, 10), QSize(4, 6)}) {
    page.Load(size.width(), size.height());
    Bitmap24 picture;
    Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
    ASSERT_EQ(picture.Width(), size.width());
    TMarkRow row;
    for (int x = 0; x < size.width(); ++x) row.push_back(0xFF000000u | Rgb24(picture, x, 1));
    EXPECT_FALSE(FindCaptureMark(row)) << size.width();
  }
  page.Load(3, 3);
  Bitmap24 picture;
  EXPECT_EQ(Reason(orv::test::Await(DrawPageToBitmap(capture, picture))),
            "A picture narrower than 4 pixels cannot be captured");
  TBitmap32 overview;
  Took(orv::test::Await(DrawPageToBitmap32(capture, overview)));
  EXPECT_EQ(overview.Width(), 3);
}

// On a page that presents nothing new, a second overview capture grabs at once. A change
// made by the page right before a capture is in the picture to be saved: that capture
// never takes a frame that was presented before it began.
TEST(PageCapture, StillPageGrabsAtOnceAndChangesAreSeen) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(800, 600);
  TBitmap32 overview;
  Took(orv::test::Await(DrawPageToBitmap32(capture, overview)));
  const int quick = capture.QuickCaptures();
  Took(orv::test::Await(DrawPageToBitmap32(capture, overview)));
  EXPECT_EQ(capture.QuickCaptures(), quick + 1);
  EXPECT_EQ(Rgb32(overview, 400, 300), kPageBackground);

  Bitmap24 picture;
  for (const unsigned colour : {0x00FF00u, 0x123456u, 0xFEDCBAu}) {
    page.wb->page()->runJavaScript(
        QStringLiteral("document.body.style.background='#%1'").arg(colour, 6, 16, QChar('0')));
    Took(orv::test::Await(
        DrawPageToBitmap(capture, picture)));  // at once, before anything is presented
    EXPECT_EQ(Rgb24(picture, 400, 300), colour);
    EXPECT_EQ(Rgb24(picture, 797, 597), kMarkBottomRight);  // the capture's own mark is gone
    EXPECT_EQ(Rgb24(picture, 799, 599), kMarkBottomRight);
  }
  EXPECT_EQ(capture.QuickCaptures(), quick + 1);
}

// A page whose renderer is stuck presents no frame: the capture gives up at its bound with
// a clear message and leaves its target as it was; what it had asked of the page arrives
// later and does no harm (the next capture is whole and carries no mark of ours).
TEST(PageCapture, PageThatNeverPresentsGivesAClearErrorAndNoPicture) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(640, 480);
  page.wb->resize(700, 500);  // nothing settled at this size yet
  page.wb->page()->runJavaScript(
      "setTimeout(function(){var t=Date.now();while(Date.now()-t<3000){}},0)");
  capture.SetTimeoutMs(800);
  Bitmap24 picture;
  picture.SetSize(3, 3);
  EXPECT_EQ(Reason(orv::test::Await(DrawPageToBitmap(capture, picture))),
            "The page did not finish drawing within 1 seconds");
  EXPECT_EQ(picture.Width(), 3);
  EXPECT_FALSE(capture.Running());

  capture.SetTimeoutMs(0);
  Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
  EXPECT_EQ(picture.Width(), 700);
  EXPECT_EQ(Rgb24(picture, 699, 499), kMarkBottomRight);
  EXPECT_EQ(Rgb24(picture, 350, 250), kPageBackground);
  bool markGone = false;
  page.wb->page()->runJavaScript("document.getElementById('__orvCaptureMark')===null",
                                 [&](const QVariant& v) { markGone = v.toBool(); });
  EXPECT_TRUE(QTest::qWaitFor([&] { return markGone; }, 5000));
}

// One capture at a time: a capture asked for while another waits for its frame (load
// events still arrive then) is refused, and the first one still gives the whole page.
TEST(PageCapture, CaptureInsideACaptureIsRefused) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(1024, 768);
  page.wb->resize(1000, 700);
  std::string inner;
  QTimer::singleShot(0, [&] { inner = Reason(orv::test::Await(capture.Capture())); });
  Bitmap24 picture;
  Took(orv::test::Await(DrawPageToBitmap(capture, picture)));
  EXPECT_EQ(inner, "Another capture of the page is still running");
  EXPECT_EQ(Rgb24(picture, 997, 697), kMarkBottomRight);
  EXPECT_EQ(Rgb24(picture, 2, 2), kMarkTopLeft);
}

// The limits count device pixels: on a screen scaled by 2 a page of 8200 x 8200 is
// 16400 x 16400 device pixels, too many to draw whole, and the capture says so before it
// takes anything.
TEST(PageCapture, LimitCountsDevicePixels) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(640, 480);
  const qreal scale = page.wb->devicePixelRatioF();
  if (scale < 2) GTEST_SKIP() << "needs a screen scaled by 2 (see CMakeLists.txt)";
  page.wb->resize(8200, 8200);
  const std::string message = Reason(orv::test::Await(capture.Capture()));
  EXPECT_NE(message.find("16400 x 16400 device pixels"), std::string::npos) << message;
}

// The engine's own warning that it ran out of tile memory (written by its renderer to the
// program's standard error, as here) makes a capture of the page as it is now untrusted;
// a new layout (another size, another load) is judged afresh.
TEST(PageCapture, EngineWarningOfUndrawnTilesFailsTheCapture) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(640, 480);
  page.wb->resize(660, 500);
  const uint64_t seen = TileMemoryWarnings();
  std::fprintf(stderr,
               "[1216/031000.123456:ERROR:tile_manager.cc(1012)] WARNING: tile memory limits "
               "exceeded, some content may not draw\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return TileMemoryWarnings() > seen; }, 5000));
  EXPECT_EQ(Reason(orv::test::Await(capture.Capture())),
            "The engine could not draw the whole page: it ran out of memory for the page's "
            "tiles");
  page.wb->resize(640, 480);
  EXPECT_EQ(Took(orv::test::Await(capture.Capture())).size(), QSize(640, 480));
}

// A capture that would need more memory than the system has free is refused before it
// starts, naming a smaller size of the same shape that would fit (the free memory is faked
// here, not made short).
TEST(PageCapture, RefusedWhenMemoryIsShortNamingASizeThatFits) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  page.Load(2048, 1024);
  SetAvailableMemoryProbe([] { return uint64_t{70} << 20; });
  const std::string message = Reason(orv::test::Await(capture.Capture()));
  SetAvailableMemoryProbe(nullptr);
  int needed = 0, free = 0, w = 0, h = 0;
  ASSERT_EQ(std::sscanf(message.c_str(),
                        "A picture of 2048 x 1024 pixels needs about %d MiB of memory but only %d "
                        "MiB are free; about %d x %d pixels would fit",
                        &needed, &free, &w, &h),
            4)
      << message;
  EXPECT_EQ(free, 70);
  EXPECT_GT(needed, free);
  EXPECT_GT(w, 0);
  EXPECT_LT(w, 2048);
  EXPECT_NEAR(double(w) / h, 2.0, 0.02);
  EXPECT_EQ(Took(orv::test::Await(capture.Capture())).size(),
            QSize(2048, 1024));  // with the real free memory
}
