// Pictures beyond the renderer's default tile memory (about 130 million pixels): every cell
// of a page whose cells tell their own position must be in the picture. Slow and large
// (label "large" in CTest).
#include <QTest>

#include <gtest/gtest.h>

#include "capture/page_capture.h"
#include "support/browser_page.h"

using namespace orv;
using namespace orv::test;

namespace {
// Cells whose pixels are not all their own colour, as "x,y" texts (at most a few).
std::vector<std::string> WrongCells(const QImage& picture) {
  std::vector<std::string> wrong;
  const int cols = (picture.width() + kCellSize - 1) / kCellSize;
  const int rows = (picture.height() + kCellSize - 1) / kCellSize;
  for (int cy = 0; cy < rows; ++cy) {
    for (int cx = 0; cx < cols; ++cx) {
      const int x0 = cx * kCellSize, y0 = cy * kCellSize;
      const int x1 = std::min(x0 + kCellSize, picture.width()) - 1;
      const int y1 = std::min(y0 + kCellSize, picture.height()) - 1;
      for (auto [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1},
                          std::pair{x1, y1}, std::pair{(x0 + x1) / 2, (y0 + y1) / 2}}) {
        if ((picture.pixel(x, y) & 0xFFFFFF) != CellColour(cx, cy)) {
          if (wrong.size() < 5)
            wrong.push_back(std::to_string(cx) + "," + std::to_string(cy));
          else
            return wrong;
          break;
        }
      }
    }
  }
  return wrong;
}
}  // namespace

TEST(LargeCapture, EveryCellOfA130MillionPixelPage) {
  BrowserPage page;
  TPageCapture capture(*page.wb);
  const int w = 16384, h = 7936;
  page.Load(w, h, QStringLiteral("/cells?w=%1&h=%2").arg(w).arg(h), 180000);
  const QImage picture = capture.Capture();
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
  EXPECT_EQ(ErrorOf<ECaptureError>([&] { capture.Capture(); }),
            "The engine could not draw the whole page: it ran out of memory for the page's "
            "tiles");
}
