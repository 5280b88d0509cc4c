// How a page larger than one frame is taken in parts: where the parts (columns, bands)
// start and how long they are, and when the command line draws a page a band at a time.
// Plain arithmetic on CSS pixels; no Qt.
#pragma once

#include <optional>
#include <vector>

#include "common/limits.h"

namespace orv {

// Where parts `part` long start along `length` (CSS pixels), each reaching `overlap` into
// the one before it and starting at a multiple of `step` (the scale's denominator, so that
// it starts on a whole device pixel; `part` and `overlap` multiples of it too). The last
// one starts at the least such multiple that still reaches the end: flush with it when it
// can be, otherwise reaching up to step - 1 beyond it.
std::vector<int> PartStarts(int length, int part, int overlap = 0, int step = 1);
// How long the parts are that cover `css` CSS pixels at `scale` in as few parts alike as
// keep each within kMaxSurfaceSide device pixels: a multiple of the scale's denominator,
// so up to Den - 1 more than `css` when one part holds it all.
int PartSide(int css, TScaleRatio scale);

struct TBandPlan {
  int PageWidth = 0;  // the page's layout size, CSS pixels
  int PageHeight = 0;
  // The view's height, CSS pixels: a multiple of the scale's denominator, so at most
  // Scale.Den - 1 more than the page's.
  int BandHeight = 0;
  // The view's width, CSS pixels: the page's (rounded up the same way), or less when a
  // band is drawn in columns.
  int ColumnWidth = 0;
  TScaleRatio Scale;  // device pixels per CSS pixel
  // The picture in device pixels: each side of the page times the scale, rounded as the
  // rest of the program rounds it (std::lround of the scale asked for).
  int DeviceWidth = 0;
  int DeviceHeight = 0;
  bool BottomUp = false;  // the writer reads the bottom row first (BMP)
  // Rows at the top of each band after the first that the band before gave already: the
  // capture's mark stays there, and the band is proven in one frame instead of two.
  // 0 (bottom up) for bands that meet without overlapping.
  int MarkRows = 0;

  double DeviceScale() const { return Scale.Value(); }
  // Device pixels from the page's left or top to a part's start (a multiple of Scale.Den).
  int ToDevice(int css) const { return static_cast<int>(int64_t{css} * Scale.Num / Scale.Den); }
};

// About how many device pixels a band holds. The view, the engine's frame, Qt's copy of it
// and the two bands the writer holds each take one band (4 bytes a pixel), and the engine's
// tiles a few: 4 Mi pixels keep 16384 x 16384 within 1.5 GiB for all processes together
// (16 Mi took 1.9 GiB), and cost a frame for each band (64 bands instead of 16 there).
inline constexpr int64_t kBandDevicePixels = int64_t{4} << 20;
// At a scale that is not a whole number, smaller bands (or less tile memory for the engine)
// left parts of some images of a Leaflet page undrawn in the frame that was proven current;
// those bands stay as large as before, and the command line keeps the engine's whole budget.
inline constexpr int64_t kFractionalBandDevicePixels = int64_t{16} << 20;
// A band's own pixels: kBandDevicePixels, or kFractionalBandDevicePixels at a fractional scale.
int64_t BandDevicePixels(const TBandPlan& plan);

// How a page of `width` x `height` CSS pixels at `deviceScale` is drawn: in bands when it
// has more device pixels than one frame should hold, or is wider or higher than the engine
// draws some of its layers (kMaxSurfaceSide, then in columns), and the scale has a small
// ratio (ScaleRatio); none otherwise.
std::optional<TBandPlan> PlanBands(int width, int height, double deviceScale, bool bottomUp);

// The bands' tops in CSS pixels, in the order the writer needs them; the last band of a
// page that is not a whole number of bands high overlaps the one before it.
std::vector<int> BandTops(const TBandPlan& plan);
// The columns' left edges in CSS pixels; the last column of a page that is not a whole
// number of columns wide overlaps the one before it.
std::vector<int> ColumnLefts(const TBandPlan& plan);

}  // namespace orv
