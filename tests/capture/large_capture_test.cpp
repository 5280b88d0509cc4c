// Pictures beyond the renderer's default tile memory (about 130 million pixels): every cell
// of a page whose cells tell their own position must be in the picture. Slow and large
// (label "large" in CTest).
#include <QTest>
#include "support/await.h"
#include "support/capture_outcome_check.h"

#include <gtest/gtest.h>

#include "capture/page_capture.h"
#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

TEST(LargeCapture, EveryCellOfA130MillionPixelPage) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  const int w = 16384, h = 7936;
  page.Load(w, h, QStringLiteral("/cells?w=%1&h=%2").arg(w).arg(h), 180000);
  const QImage picture = Took(orv::test::Await(capture.Capture()));
  ASSERT_EQ(picture.size(), QSize(w, h));
  const auto wrong = WrongCells(picture);
  EXPECT_TRUE(wrong.empty()) << "first wrong cells: " << testing::PrintToString(wrong);
}

// With the renderer's default tile memory the same page cannot be drawn whole: the engine
// says so, and the capture refuses rather than give a picture with white cells. (Run with
// --force-gpu-mem-available-mb=512, see CMakeLists.txt.)
TEST(LargeCapture, RefusedWhenTheEngineCannotDrawItWhole) {
  if (!qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--force-gpu-mem-available-mb=512"))
    GTEST_SKIP() << "needs the default tile memory";
  BrowserPage page;
  TPageCapture capture(*page.wb);
  const int w = 16384, h = 7936;
  page.Load(w, h, QStringLiteral("/cells?w=%1&h=%2").arg(w).arg(h), 180000);
  EXPECT_EQ(Reason(orv::test::Await(capture.Capture())),
            "The engine could not draw the whole page: it ran out of memory for the page's "
            "tiles");
}
