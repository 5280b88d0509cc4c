// Sheets at their true size, captured end to end by the built program: the page is laid
// out at the sheet's size and drawn at its DPI, so a 96 px square prints one inch wide,
// and the picture keeps the sheet's exact pixels, also when it is taken in parts.
#include <QImage>
#include <QImageReader>
#include <cmath>

#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

class SheetRun : public CliFixture {};

// The longest run of black pixels along row y (or column x when `vertical`).
int BlackRun(const QImage& picture, int at, bool vertical) {
  int best = 0, run = 0;
  const int length = vertical ? picture.height() : picture.width();
  for (int i = 0; i < length; ++i) {
    const unsigned rgb = vertical ? Rgb(picture, at, i) : Rgb(picture, i, at);
    run = rgb == 0 ? run + 1 : 0;
    best = std::max(best, run);
  }
  return best;
}

TEST_F(SheetRun, ASquareOf96PixelsPrintsOneInchWide) {
  QImageReader::setAllocationLimit(0);
  struct Case {
    const char* paper;
    int dpi;
    const char* file;
    QSize sheet;
  } cases[] = {
      {"A6", 150, "a6-150.png", {620, 874}},
      {"A6", 300, "a6-300.png", {1240, 1748}},
      // Wider than one piece: in columns, at 600/96 = 25/4, the page's last CSS pixel cut.
      {"700x50mm", 600, "strip.png", {16535, 1181}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Result r =
        Run({"capture", "--place", "1,2", "--paper", c.paper, "--dpi", QString::number(c.dpi), "-o",
             c.file, "--url-template", Url("/sheet?q=%s&z=%d")});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage picture(QString::fromStdString(At(c.file).string()));
    ASSERT_EQ(picture.size(), c.sheet);
    EXPECT_NEAR(picture.dotsPerMeterX() * 0.0254, c.dpi, 0.5);
    const double scale = c.dpi / 96.0;
    const auto device = [scale](double css) { return static_cast<int>(std::lround(css * scale)); };
    const int inch = c.dpi;
    EXPECT_NEAR(BlackRun(picture, device(kSheetSquareTop + kSheetSquare / 2.0), false), inch, 1);
    EXPECT_NEAR(BlackRun(picture, device(kSheetSquareLeft + kSheetSquare / 2.0), true), inch, 1);
    // Where the square starts, in device pixels.
    EXPECT_EQ(Rgb(picture, device(kSheetSquareLeft) + 1, device(kSheetSquareTop) + 1), 0u);
    EXPECT_NE(Rgb(picture, device(kSheetSquareLeft) - 2, device(kSheetSquareTop) + 1), 0u);
    // The last column and row are the page's, white.
    EXPECT_EQ(Rgb(picture, picture.width() - 1, picture.height() - 1), 0xFFFFFFu);
  }
}

// --dry-run tells the scale that draws the sheet and the sheet's pixels.
TEST_F(SheetRun, ADryRunShowsTheSheetsScale) {
  const Result r = Run(
      {"capture", "--place", "1,2", "--paper", "A4", "--dpi", "300", "-o", "a4.png", "--dry-run"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(Has(r.out,
                  "\"scale\":3.125,\"width\":794,\"height\":1123,"
                  "\"device_width\":2480,\"device_height\":3508,"))
      << r.out;
  EXPECT_TRUE(Files().empty());
}

}  // namespace
