// How the overview shows its bitmap: shrunk to fit the view keeping the aspect ratio,
// never enlarged, centred, nearest-neighbour sampled. The float32 ratios and the
// round-half-to-even are part of the rule: they decide 52.5 -> 52 and which source pixels
// are picked, so the results match pixel for pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "overview/bitmap32.h"

namespace orv {

struct TPictureRect {
  int32_t Left = 0;
  int32_t Top = 0;
  int32_t Cx = 0;  // width of the picture in the view
  int32_t Cy = 0;  // height of the picture in the view
  bool operator==(const TPictureRect&) const = default;
};

// Where a W x H bitmap goes in a VW x VH view; none when there is nothing to show (an
// empty bitmap or view, or a side that rounds below one pixel). Negative sizes count as 0.
std::optional<TPictureRect> OverviewPictureRect(int32_t w, int32_t h, int32_t vw, int32_t vh);

// The source column (or row) shown at offset i (0 <= i < extent) of a picture side of
// extent pixels taken from a source side of source pixels (extent <= source).
int32_t OverviewSourceIndex(int32_t i, int32_t extent, int32_t source);

// Composes the view: the background outside the picture rectangle (or everywhere when there
// is no picture), the sampled bitmap inside. Every pixel written has alpha 0xFF; the
// bitmap's alpha is ignored. dest holds vh rows of destStride pixels (destStride >= vw).
void ComposeOverview(const TBitmap32& bitmap, int32_t vw, int32_t vh, uint32_t background,
                     uint32_t* dest, size_t destStride);

// The same into a new vw x vh buffer, top row first, stride vw.
std::vector<uint32_t> ComposeOverview(const TBitmap32& bitmap, int32_t vw, int32_t vh,
                                      uint32_t background);

}  // namespace orv
