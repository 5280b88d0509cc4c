// The capture's mark as it shows in a presented frame: how to tell it in a row of pixels.
// The mark proves a frame current: it is put on the page, a frame that shows it is awaited,
// then it is taken out and a frame without it is awaited. It is four stripes, dark and light
// in turn, of one width, at the page's top left (light first from one mark to the next, so
// that a mark put where the last one still shows is seen as new). It is told by the stripes'
// contrast and their equal widths, not by their colours, so that a filter on the page (grey
// for a day of mourning, inverted colours) or a zoom of the page does not hide it; and a
// corner of the page's own (a logo, a block of colour beside the background) is not taken
// for it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace orv {

// The mark is this many CSS pixels high and, in four stripes of half as many, twice as wide.
inline constexpr int kCaptureMarkCss = 8;
inline constexpr int kCaptureMarkStripes = 4;
// A page narrower than the mark gets narrower stripes, of one pixel at least.
inline constexpr int kCaptureMarkMinWidth = kCaptureMarkStripes;
inline int CaptureMarkStripeCss(int pageWidthCss) {
  return std::clamp(pageWidthCss / kCaptureMarkStripes, 1, kCaptureMarkCss / 2);
}

// Pixels as 0xAARRGGBB words, from the left edge of the view on.
using TMarkRow = std::vector<uint32_t>;

// The number of pixels from the left that the mark covers, when `row` starts with it.
std::optional<size_t> FindCaptureMark(const TMarkRow& row);

// What a row shows where the mark was seen, cut to the mark.
TMarkRow CutToMark(const TMarkRow& row, size_t extent);

// Whether `row` shows something other than `mark` (a row cut to the mark) where it was seen.
bool ShowsOtherThan(const TMarkRow& row, const TMarkRow& mark);

}  // namespace orv
