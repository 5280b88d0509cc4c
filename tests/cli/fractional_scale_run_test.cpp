// A page larger than one piece at a scale that is not a whole number, captured end to end by
// the built program: its parts start on whole device pixels, so the picture is the page, with
// every pixel in place on both sides of each part's edge and out to its far corner.
#include <QImage>
#include <QImageReader>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/part_plan.h"
#include "cli/cli_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

class FractionalScaleRun : public CliFixture {};

// The cell of the /cells page (as=divs: one element a cell) that device pixel `at` of a
// side `page` CSS pixels long belongs to: the engine draws each cell's edges on the device
// pixel nearest to them, so a part that starts on a whole device pixel draws each exactly
// where the page in one piece would; -1 beyond the page's end (its device pixels rounded).
int CellAt(int at, int page, double scale) {
  const auto edge = [scale](int css) { return std::lround(css * scale); };
  if (at >= edge(page)) return -1;
  int cell = static_cast<int>(at / scale) / kCellSize;
  while (cell > 0 && at < edge(cell * kCellSize)) --cell;
  while (at >= edge((cell + 1) * kCellSize)) ++cell;
  return cell;
}

struct Seen {
  std::vector<std::string> wrong;  // the first few
};

// Looks at the pixel `x`, `y` of the picture against the cell it belongs to.
void Look(const QImage& picture, int x, int y, int width, int height, double scale, Seen& seen) {
  const int cx = CellAt(x, width, scale), cy = CellAt(y, height, scale);
  if (cx < 0 || cy < 0) return;
  const unsigned got = picture.pixel(x, y) & 0xFFFFFF;
  if (got == CellColour(cx, cy) || seen.wrong.size() >= 5) return;
  char text[96];
  std::snprintf(text, sizeof text, "pixel %d,%d is %06x, not cell %d,%d's %06x", x, y, got, cx, cy,
                CellColour(cx, cy));
  seen.wrong.emplace_back(text);
}

// Every part's edge at this scale (a column's left, a band's top) is looked at on its
// both sides along whole rows and columns of the picture, and so is the far corner.
TEST_F(FractionalScaleRun, APageWiderOrHigherThanOnePieceComesOutWhole) {
  QImageReader::setAllocationLimit(0);
  struct Case {
    int width, height;
    const char* scale;
    const char* file;
    size_t columns, bands;
  } cases[] = {
      // 17001 x 501 device pixels in two columns, the second reaching past the page.
      {13601, 401, "1.25", "wide.png", 2, 1},
      // 1335 x 16387 device pixels in two bands, written bottom row first.
      {1001, 12290, "1.3333333333333333", "tall.bmp", 1, 2},
      // 16500 x 4250 in two columns of five bands.
      {6600, 1700, "2.5", "both.png", 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const double scale = std::stod(c.scale);
    const std::optional<TBandPlan> plan =
        PlanBands(c.width, c.height, scale, std::string(c.file).ends_with(".bmp"));
    ASSERT_TRUE(plan);
    const std::vector<int> lefts = ColumnLefts(*plan);
    std::vector<int> tops = BandTops(*plan);
    ASSERT_EQ(lefts.size(), c.columns);
    ASSERT_EQ(tops.size(), c.bands);

    const QString size = QStringLiteral("%1x%2").arg(c.width).arg(c.height);
    const Result r =
        Run({"capture", "--place", "x", "--size", size, "--scale", c.scale, "-o", c.file,
             "--url-template",
             Url(QStringLiteral("/cells?w=%1&h=%2&as=divs&q=%s&z=%d").arg(c.width).arg(c.height))});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage picture(QString::fromStdString(At(c.file).string()));
    ASSERT_EQ(picture.size(), QSize(static_cast<int>(std::lround(c.width * scale)),
                                    static_cast<int>(std::lround(c.height * scale))));
    EXPECT_EQ(picture.size(), QSize(plan->DeviceWidth, plan->DeviceHeight));

    // Rows across every band's top (and the first and last rows), columns across every
    // column's left edge (and the first and last columns): each pixel on either side.
    std::vector<int> rows{1, picture.height() - 1}, cols{1, picture.width() - 1};
    for (const int top : tops)
      if (top > 0)
        for (const int dy : {-2, -1, 0, 1, 2}) rows.push_back(plan->ToDevice(top) + dy);
    for (const int left : lefts)
      if (left > 0)
        for (const int dx : {-2, -1, 0, 1, 2}) cols.push_back(plan->ToDevice(left) + dx);
    // Where the mark of each part went in: just below and right of its top left corner.
    for (const int top : tops) rows.push_back(plan->ToDevice(top) + 3);
    for (const int left : lefts) cols.push_back(plan->ToDevice(left) + 3);
    Seen seen;
    for (const int y : rows)
      for (int x = 0; x < picture.width(); ++x) Look(picture, x, y, c.width, c.height, scale, seen);
    for (const int x : cols)
      for (int y = 0; y < picture.height(); ++y)
        Look(picture, x, y, c.width, c.height, scale, seen);
    EXPECT_TRUE(seen.wrong.empty()) << testing::PrintToString(seen.wrong);
  }
}

}  // namespace
