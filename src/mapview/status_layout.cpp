/*
 * Computes panel widths and progress bar bounds with the checked helpers, and keeps a progress
 * position within 0 and its maximum.
 */
#include "status_layout.h"

#include <algorithm>

#include "common/checked.h"
#include "common/errors.h"

namespace orv {

std::array<int32_t, 3> StatusPanelWidths(int32_t clientWidth) {
  // A client width of 800 gives 644, 120 and 32.
  return {CheckedSub(clientWidth, 156), 120, 32};
}

Rect32 ProgressBarBounds(const Rect32& r) {
  const int32_t width = CheckedSub(CheckedSub(r.Right, r.Left), 2);
  return {r.Left, r.Top, CheckedAdd(r.Left, width), r.Bottom};
}

void TProgressRange::SetPosition(int32_t position) { FPosition = std::clamp(position, 0, FMax); }

void TProgressRange::SetMax(int32_t max) {
  // SetPosition's std::clamp needs FMax to be at least 0.
  if (max < 0) throw ERangeError(ResStr("TProgressBar property out of range"));
  FMax = max;
  FPosition = std::min(FPosition, FMax);
}

}  // namespace orv
