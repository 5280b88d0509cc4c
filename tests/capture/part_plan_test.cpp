#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "capture/capture_mark.h"
#include "capture/part_plan.h"
#include "common/limits.h"

using namespace orv;

// A page is drawn in bands only beyond what one frame should hold, or beyond the width
// the engine draws every layer to, and only at a scale with a small ratio; the bands cover it top
// to bottom (or bottom to top), the last one flush with the page's bottom, and the columns of a
// wide one left to right, the last one flush with its right edge.
TEST(BandPlan, WhenAndWhere) {
  EXPECT_FALSE(PlanBands(8192, 8192, 1.0, false));     // one frame
  EXPECT_FALSE(PlanBands(16384, 100, 1.0, false));     // one frame, one column
  EXPECT_FALSE(PlanBands(12000, 12000, 1.01, false));  // 101/100: refused larger
  EXPECT_FALSE(PictureSizeFits(17000, 400, 1.01, TCaptureRoad::CommandLine));
  EXPECT_FALSE(PlanBands(0, 0, 1.0, false));
  const std::optional<TBandPlan> plan = PlanBands(16384, 16384, 1.0, false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->BandHeight, 256);
  EXPECT_EQ(plan->MarkRows, kCaptureMarkCss);  // top down: the mark stays in shared rows
  EXPECT_EQ(BandTops(*plan).size(), 67u);
  EXPECT_EQ(ColumnLefts(*plan), std::vector<int>{0});
  const std::optional<TBandPlan> tall = PlanBands(200, 20000, 1.0, false);
  ASSERT_TRUE(tall);  // few pixels, but higher than every layer is drawn
  EXPECT_EQ(tall->BandHeight, kMaxSurfaceSide);
  // Wide pages in columns; a band holds about 4 Mi device pixels, yet never more rows than
  // the page has, also a page lower than the least band.
  for (const auto& [width, height, scale, column, band] :
       {std::tuple{20000, 2000, 1.0, 10000, 209}, std::tuple{10000, 800, 2.0, 5000, 104},
        std::tuple{32768, 100, 1.0, 16384, 100}, std::tuple{20000, 40, 1.0, 10000, 40}}) {
    const std::optional<TBandPlan> wide = PlanBands(width, height, scale, false);
    ASSERT_TRUE(wide) << width;
    EXPECT_EQ(wide->ColumnWidth, column) << width;
    EXPECT_EQ(ColumnLefts(*wide).size(), 2u) << width;
    EXPECT_EQ(wide->BandHeight, band) << width;
  }
  const std::optional<TBandPlan> scaled = PlanBands(4200, 4200, 2.0, true);
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->Scale, (TScaleRatio{2, 1}));
  EXPECT_EQ(scaled->DeviceWidth, 8400);
  EXPECT_EQ(scaled->MarkRows, 0);  // bottom up: bands meet without overlapping
  EXPECT_EQ(int64_t{scaled->BandHeight} * 2 * 4200 * 2 <= kBandDevicePixels, true);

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

// At a scale p/q every part starts at a multiple of q CSS pixels, so on a whole device
// pixel, and the parts cover the page: no gap, the mark's rows shared between bands (top
// down), the last part reaching the end (past it by less than q) and its device pixels
// reaching the picture's, which is each side times the scale, rounded.
TEST(BandPlan, PartsAtAFractionalScaleStartOnWholeDevicePixels) {
  struct Case {
    int width, height;
    double scale;
    TScaleRatio ratio;
    size_t columns;
  } cases[] = {
      {13600, 400, 1.25, {5, 4}, 2},       {13601, 401, 1.25, {5, 4}, 2},
      {5000, 9001, 1.5, {3, 2}, 1},        {12001, 12001, 1.5, {3, 2}, 2},
      {12289, 7000, 4.0 / 3, {4, 3}, 2},   {9001, 7001, 1.3333333333, {4, 3}, 1},
      {7000, 3001, 2.5, {5, 2}, 2},        {13107, 26211, 2.5, {5, 2}, 3},
      {16200, 700, 1.015625, {65, 64}, 2}, {100, 20000, 1.25, {5, 4}, 1},
      {13601, 9001, 7.0 / 6, {7, 6}, 1},
  };
  for (const bool bottomUp : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " at " << c.scale
                                      << (bottomUp ? " bottom up" : ""));
      const std::optional<TBandPlan> plan = PlanBands(c.width, c.height, c.scale, bottomUp);
      ASSERT_TRUE(plan);
      const int q = c.ratio.Den;
      EXPECT_EQ(plan->Scale, c.ratio);
      EXPECT_EQ(plan->DeviceWidth, std::lround(c.width * c.scale));
      EXPECT_EQ(plan->DeviceHeight, std::lround(c.height * c.scale));
      EXPECT_EQ(plan->ColumnWidth % q, 0);
      EXPECT_EQ(plan->BandHeight % q, 0);
      EXPECT_LE(plan->ToDevice(plan->ColumnWidth), kMaxSurfaceSide);
      EXPECT_LE(plan->ToDevice(plan->BandHeight), kMaxSurfaceSide);
      // A band holds about its share, not more (unless it is one of the least); at a
      // fractional scale a larger one.
      EXPECT_EQ(BandDevicePixels(*plan), kFractionalBandDevicePixels);
      EXPECT_TRUE(int64_t{plan->DeviceWidth} * plan->ToDevice(plan->BandHeight) <=
                      BandDevicePixels(*plan) ||
                  plan->BandHeight <= 128);
      EXPECT_GE(plan->MarkRows, bottomUp ? 0 : kCaptureMarkCss);
      EXPECT_EQ(plan->MarkRows % q, 0);

      std::vector<int> tops = BandTops(*plan);
      if (bottomUp) std::reverse(tops.begin(), tops.end());
      const std::vector<int> lefts = ColumnLefts(*plan);
      EXPECT_EQ(lefts.size(), c.columns);
      for (const auto& [starts, part, length, device, shared] :
           {std::tuple{lefts, plan->ColumnWidth, c.width, plan->DeviceWidth, 0},
            std::tuple{tops, plan->BandHeight, c.height, plan->DeviceHeight, plan->MarkRows}}) {
        ASSERT_FALSE(starts.empty());
        EXPECT_EQ(starts.front(), 0);
        for (size_t i = 0; i < starts.size(); ++i) {
          EXPECT_EQ(starts[i] % q, 0) << starts[i];
          EXPECT_EQ(int64_t{starts[i]} * c.ratio.Num % q, 0) << starts[i];  // whole device pixels
          if (i == 0) continue;
          EXPECT_GT(starts[i], starts[i - 1]);
          EXPECT_LE(starts[i], starts[i - 1] + part - shared);  // no gap, the mark's rows shared
        }
        const int end = starts.back() + part;
        EXPECT_GE(end, length);
        EXPECT_LT(end - length, q);
        if (starts.size() > 1) {
          EXPECT_LT(starts[starts.size() - 2] + part, length);  // no part more than needed
        }
        EXPECT_GE(plan->ToDevice(end), device);
      }
    }
}

// Parts placed along a length at a step: starts at multiples of it, the last reaching the
// end by the least multiple that does.
TEST(BandPlan, PartStartsAtAStep) {
  struct Case {
    int length, part, overlap, step;
    std::vector<int> starts;
  } cases[] = {{100, 40, 0, 4, {0, 40, 60}},
               {101, 40, 0, 4, {0, 40, 64}},
               {101, 40, 12, 4, {0, 28, 56, 64}},
               {103, 40, 0, 4, {0, 40, 64}},
               {40, 40, 0, 4, {0}},
               {37, 40, 0, 4, {0}},
               {200, 63, 9, 3, {0, 54, 108, 138}},
               {200, 64, 64, 64, {0, 64, 128, 192}}};
  for (const Case& c : cases)
    EXPECT_EQ(PartStarts(c.length, c.part, c.overlap, c.step), c.starts)
        << c.length << "/" << c.part << "/" << c.overlap << "/" << c.step;
}
