// How a page larger than one frame is taken in parts: where the parts (columns, bands)
// start and how long they are, and when the command line draws a page a band at a time.
// Plain arithmetic on CSS pixels; no Qt.
#pragma once

#include <optional>
#include <vector>

namespace orv {

// Where parts `part` long start along `length` (CSS pixels), each reaching `overlap` into
// the one before it; the last one is flush with the end, overlapping more if need be.
std::vector<int> PartStarts(int length, int part, int overlap = 0);
// How long the parts are that cover `css` CSS pixels at `scale` in as few parts alike as
// keep each within kMaxSurfaceSide device pixels.
int PartSide(int css, int scale);

struct TBandPlan {
  int PageWidth = 0;  // the page's layout size, CSS pixels
  int PageHeight = 0;
  int BandHeight = 0;  // the view's height, CSS pixels (at most the page's)
  // The view's width, CSS pixels: the page's, or less when a band is drawn in columns.
  int ColumnWidth = 0;
  int DeviceScale = 1;    // device pixels per CSS pixel, a whole number
  bool BottomUp = false;  // the writer reads the bottom row first (BMP)
  // Rows at the top of each band after the first that the band before gave already: the
  // capture's mark stays there, and the band is proven in one frame instead of two.
  // 0 (bottom up) for bands that meet without overlapping.
  int MarkRows = 0;
};

// How a page of `width` x `height` CSS pixels at `deviceScale` is drawn: in bands when it
// has more device pixels than one frame should hold, or is wider or higher than the engine
// draws some of its layers (kMaxSurfaceSide, then in columns), and the scale is a whole
// number; none otherwise.
std::optional<TBandPlan> PlanBands(int width, int height, double deviceScale, bool bottomUp);

// The bands' tops in CSS pixels, in the order the writer needs them; the last band of a
// page that is not a whole number of bands high overlaps the one before it.
std::vector<int> BandTops(const TBandPlan& plan);
// The columns' left edges in CSS pixels; the last column of a page that is not a whole
// number of columns wide overlaps the one before it.
std::vector<int> ColumnLefts(const TBandPlan& plan);

}  // namespace orv
