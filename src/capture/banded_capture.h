// A page captured a band at a time and written as it comes. The page is laid out whole
// (TWebBrowser::SetLayoutSize) while the view shows one band of it; the writer reads the
// rows on a thread of its own while the next band is drawn, and at most two bands are held,
// so the memory follows the band's size, not the picture's.
#pragma once

#include <QSize>
#include <functional>
#include <optional>
#include <vector>

#include "common/picture_rows.h"

namespace orv {

class TPageCapture;

struct TBandPlan {
  QSize Page;          // the page's layout size, CSS pixels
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

// How a page of `page` CSS pixels at `deviceScale` is drawn: in bands when it has more
// device pixels than one frame should hold, or is wider than the engine draws some of its
// layers (kMaxSurfaceSide, then in columns), and the scale is a whole number; none otherwise.
std::optional<TBandPlan> PlanBands(QSize page, double deviceScale, bool bottomUp);

// The bands' tops in CSS pixels, in the order the writer needs them; the last band of a
// page that is not a whole number of bands high overlaps the one before it.
std::vector<int> BandTops(const TBandPlan& plan);
// The columns' left edges in CSS pixels; the last column of a page that is not a whole
// number of columns wide overlaps the one before it.
std::vector<int> ColumnLefts(const TBandPlan& plan);

// Captures the bands of `plan` with `capture` (whose browser is laid out at plan.Page and
// is plan.BandHeight high) and hands `write` the picture as rows, plan.Page times the scale
// in device pixels. `write` runs on another thread and must not touch Qt's widgets.
// Raises what the capture or the writer raised; after a failed capture the writer sees
// its rows fail (orv::Exception), so a file it writes is never completed.
void CaptureInBands(TPageCapture& capture, const TBandPlan& plan,
                    const std::function<void(const TPictureRows&)>& write);

}  // namespace orv
