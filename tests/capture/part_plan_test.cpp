#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "capture/capture_mark.h"
#include "capture/part_plan.h"
#include "common/limits.h"

using namespace orv;

// A page is drawn in bands only beyond what one frame should hold, or beyond the width
// the engine draws every layer to, and only at a whole scale; the bands cover it top to
// bottom (or bottom to top), the last one flush with the page's bottom, and the columns of
// a wide one left to right, the last one flush with its right edge.
TEST(BandPlan, WhenAndWhere) {
  EXPECT_FALSE(PlanBands(8192, 8192, 1.0, false));    // one frame
  EXPECT_FALSE(PlanBands(16384, 100, 1.0, false));    // one frame, one column
  EXPECT_FALSE(PlanBands(12000, 12000, 1.5, false));  // not a whole scale: refused larger
  EXPECT_FALSE(PictureSizeFits(12000, 400, 1.5, TCaptureRoad::CommandLine));
  EXPECT_FALSE(PlanBands(0, 0, 1.0, false));
  const std::optional<TBandPlan> plan = PlanBands(16384, 16384, 1.0, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->BandHeight, 1024);
  EXPECT_EQ(plan->MarkRows, kCaptureMarkCss);  // top down: the mark stays in shared rows
  EXPECT_EQ(BandTops(*plan).size(), 17u);
  EXPECT_EQ(ColumnLefts(*plan), std::vector<int>{0});
  const std::optional<TBandPlan> tall = PlanBands(300, 20000, 1.0, false);
  ASSERT_TRUE(tall);  // few pixels, but higher than every layer is drawn
  EXPECT_EQ(tall->BandHeight, kMaxSurfaceSide);
  // Wide pages in columns; a band holds about 16 Mi device pixels, yet never more rows than
  // the page has, also a page lower than the least band.
  for (const auto& [width, height, scale, column, band] :
       {std::tuple{20000, 2000, 1.0, 10000, 838}, std::tuple{10000, 800, 2.0, 5000, 419},
        std::tuple{32768, 100, 1.0, 16384, 100}, std::tuple{20000, 40, 1.0, 10000, 40}}) {
    const std::optional<TBandPlan> wide = PlanBands(width, height, scale, false);
    ASSERT_TRUE(wide) << width;
    EXPECT_EQ(wide->ColumnWidth, column) << width;
    EXPECT_EQ(ColumnLefts(*wide).size(), 2u) << width;
    EXPECT_EQ(wide->BandHeight, band) << width;
  }
  const std::optional<TBandPlan> scaled = PlanBands(4200, 4200, 2.0, true);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->DeviceScale, 2);
  EXPECT_EQ(scaled->MarkRows, 0);  // bottom up: bands meet without overlapping
  EXPECT_EQ(int64_t{scaled->BandHeight} * 2 * 4200 * 2 <= int64_t{16} << 20, true);

  struct Case {
    int height, band, markRows;
    bool bottomUp;
    std::vector<int> tops;
  } cases[] = {{100, 30, 0, false, {0, 30, 60, 70}},
               {90, 30, 0, false, {0, 30, 60}},
               {100, 30, 0, true, {70, 60, 30, 0}},
               {20, 30, 0, false, {0}},
               // Each band from the second on starts on the mark's rows of the one before.
               {100, 30, 8, false, {0, 22, 44, 66, 70}},
               {52, 30, 8, false, {0, 22}}};
  for (const Case& c : cases) {
    TBandPlan p;
    p.PageWidth = 10;
    p.PageHeight = c.height;
    p.BandHeight = std::min(c.band, c.height);
    p.MarkRows = c.markRows;
    p.BottomUp = c.bottomUp;
    EXPECT_EQ(BandTops(p), c.tops) << c.height << "/" << c.band;
    // Columns are placed the way bands without shared rows are.
    if (c.markRows == 0 && !c.bottomUp) {
      TBandPlan q;
      q.PageWidth = c.height;
      q.PageHeight = 10;
      q.ColumnWidth = std::min(c.band, c.height);
      EXPECT_EQ(ColumnLefts(q), c.tops) << c.height << "/" << c.band;
    }
  }
}
