// The arithmetic of the status bar: panel widths on resize, where the progress bar
// goes, and how the progress bar takes a position and a maximum.
#pragma once

#include <array>
#include <cstdint>

namespace orv {

// Widths set on resize: client width - 156, 120, 32 (the last panel takes the rest).
std::array<int32_t, 3> StatusPanelWidths(int32_t clientWidth);

struct Rect32 {
  int32_t Left, Top, Right, Bottom;
};
// The progress bar covers the panel's inner rectangle except its rightmost 2 pixels.
Rect32 ProgressBarBounds(const Rect32& panelInner);

// A progress bar in 32-bit range mode: any position, any maximum not below the minimum 0.
// The position is kept within the range in force when it is set; a new maximum below the
// position pulls it down; a maximum below 0 raises ERangeError and changes nothing.
class TProgressRange {
 public:
  void SetPosition(int32_t position);
  void SetMax(int32_t max);
  int32_t Position() const { return FPosition; }
  int32_t Max() const { return FMax; }

 private:
  int32_t FPosition = 0;
  int32_t FMax = 100;
};

}  // namespace orv
