#include "capture/part_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "capture/capture_mark.h"
#include "common/limits.h"

namespace orv {

namespace {
// Pictures of more device pixels than this are drawn a band at a time, each band of about
// BandDevicePixels: the engine and the view then hold a band, not the picture, several times
// over.
constexpr int64_t kWholeFramePixels = int64_t{8192} * 8192;
constexpr int64_t kMinBandCss = 64;  // well above the mark's rows that bands share
}  // namespace

namespace {
int64_t DownTo(int64_t v, int64_t step) { return v / step * step; }
int64_t UpTo(int64_t v, int64_t step) { return (v + step - 1) / step * step; }
}  // namespace

std::vector<int> PartStarts(int length, int part, int overlap, int step) {
  step = std::max(step, 1);
  part = std::max(part, step);
  if (part - overlap < step) overlap = 0;
  std::vector<int> starts{0};
  const int last = static_cast<int>(UpTo(std::max(length - part, 0), step));
  while (starts.back() + part < length)
    starts.push_back(
        std::min(static_cast<int>(DownTo(starts.back() + part - overlap, step)), last));
  return starts;
}

int PartSide(int css, TScaleRatio scale) {
  const int64_t device = UpTo(int64_t{css} * scale.Num, scale.Den) / scale.Den;
  for (int64_t parts = std::max<int64_t>(UpTo(device, kMaxSurfaceSide) / kMaxSurfaceSide, 1);;
       ++parts) {
    // Rounded up to a whole number of device pixels, a part may need one more part.
    const int64_t side = UpTo(UpTo(css, parts) / parts, scale.Den);
    if (side * scale.Num <= int64_t{kMaxSurfaceSide} * scale.Den || side <= scale.Den)
      return static_cast<int>(side);
  }
}

std::optional<TBandPlan> PlanBands(int width, int height, double deviceScale, bool bottomUp) {
  const std::optional<TScaleRatio> ratio = ScaleRatio(deviceScale);
  if (!ratio || width <= 0 || height <= 0) return std::nullopt;
  const int64_t num = ratio->Num, den = ratio->Den;
  const int64_t deviceWidth = std::llround(width * deviceScale);
  const int64_t deviceHeight = std::llround(height * deviceScale);
  if (deviceWidth * deviceHeight <= kWholeFramePixels && deviceWidth <= kMaxSurfaceSide &&
      deviceHeight <= kMaxSurfaceSide)
    return std::nullopt;
  TBandPlan plan;
  plan.PageWidth = width;
  plan.PageHeight = height;
  plan.Scale = *ratio;
  plan.DeviceWidth = static_cast<int>(deviceWidth);
  plan.DeviceHeight = static_cast<int>(deviceHeight);
  plan.ColumnWidth = PartSide(width, *ratio);
  plan.BottomUp = bottomUp;
  // The mark's rows, whole device pixels of them.
  plan.MarkRows = bottomUp ? 0 : static_cast<int>(UpTo(kCaptureMarkCss, den));
  // About BandDevicePixels, at least kMinBandCss rows and more than the rows bands share, yet
  // never more than the page has (a page in columns may be lower than that).
  const int64_t rows = DownTo(
      std::min<int64_t>(BandDevicePixels(plan) / deviceWidth, kMaxSurfaceSide) * den / num, den);
  const int64_t least = std::max(UpTo(kMinBandCss, den), plan.MarkRows + den);
  plan.BandHeight = static_cast<int>(std::min(std::max(rows, least), UpTo(height, den)));
  return plan;
}

int64_t BandDevicePixels(const TBandPlan& plan) {
  return plan.Scale.Den == 1 ? kBandDevicePixels : kFractionalBandDevicePixels;
}

std::vector<int> ColumnLefts(const TBandPlan& plan) {
  return PartStarts(plan.PageWidth, plan.ColumnWidth > 0 ? plan.ColumnWidth : plan.PageWidth, 0,
                    plan.Scale.Den);
}

std::vector<int> BandTops(const TBandPlan& plan) {
  std::vector<int> tops =
      PartStarts(plan.PageHeight, plan.BandHeight, plan.MarkRows, plan.Scale.Den);
  if (plan.BottomUp) std::reverse(tops.begin(), tops.end());
  return tops;
}

}  // namespace orv
