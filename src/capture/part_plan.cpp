#include "capture/part_plan.h"

#include <algorithm>
#include <cstdint>

#include "capture/capture_mark.h"
#include "common/limits.h"

namespace orv {

namespace {
// Pictures of more device pixels than this are drawn a band at a time, each band of about
// kBandPixels: the engine and the view then hold a band, not the picture, several times over.
constexpr int64_t kWholeFramePixels = int64_t{8192} * 8192;
constexpr int64_t kBandPixels = int64_t{16} << 20;
constexpr int64_t kMinBandCss = 64;  // well above the mark's rows that bands share
}  // namespace

std::vector<int> PartStarts(int length, int part, int overlap) {
  part = std::clamp(part, 1, std::max(1, length));
  if (overlap >= part) overlap = 0;
  std::vector<int> starts{0};
  while (starts.back() + part < length)
    starts.push_back(std::min(starts.back() + part - overlap, length - part));
  return starts;
}

int PartSide(int css, int scale) {
  const int64_t parts = (int64_t{css} * scale + kMaxSurfaceSide - 1) / kMaxSurfaceSide;
  return static_cast<int>((css + std::max<int64_t>(parts, 1) - 1) / std::max<int64_t>(parts, 1));
}

std::optional<TBandPlan> PlanBands(int width, int height, double deviceScale, bool bottomUp) {
  if (!BandsPossible(deviceScale) || width <= 0 || height <= 0) return std::nullopt;
  const int scale = static_cast<int>(deviceScale);
  const int64_t deviceWidth = int64_t{width} * scale;
  const int64_t deviceHeight = int64_t{height} * scale;
  if (deviceWidth * deviceHeight <= kWholeFramePixels && deviceWidth <= kMaxSurfaceSide &&
      deviceHeight <= kMaxSurfaceSide)
    return std::nullopt;
  TBandPlan plan;
  plan.PageWidth = width;
  plan.PageHeight = height;
  plan.DeviceScale = scale;
  plan.ColumnWidth = PartSide(width, scale);
  // At least kMinBandCss rows, yet never more than the page has (a page in columns may be
  // lower than that).
  const int64_t rows = std::min<int64_t>(kBandPixels / deviceWidth, kMaxSurfaceSide) / scale;
  plan.BandHeight = static_cast<int>(std::min<int64_t>(std::max(rows, kMinBandCss), height));
  plan.BottomUp = bottomUp;
  plan.MarkRows = bottomUp ? 0 : kCaptureMarkCss;
  return plan;
}

std::vector<int> ColumnLefts(const TBandPlan& plan) {
  return PartStarts(plan.PageWidth, plan.ColumnWidth > 0 ? plan.ColumnWidth : plan.PageWidth);
}

std::vector<int> BandTops(const TBandPlan& plan) {
  std::vector<int> tops = PartStarts(plan.PageHeight, plan.BandHeight, plan.MarkRows);
  if (plan.BottomUp) std::reverse(tops.begin(), tops.end());
  return tops;
}

}  // namespace orv
