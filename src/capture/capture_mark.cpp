#include "capture_mark.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace orv {

namespace {
constexpr int kStrongContrast = 384;  // of 765, between a dark and a light stripe
constexpr int kChanged = 48;          // a pixel no longer shows what it showed
constexpr int kStripes = kCaptureMarkStripes;

int ColourDistance(uint32_t a, uint32_t b) {
  const auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
  return std::abs(channel(a, 16) - channel(b, 16)) + std::abs(channel(a, 8) - channel(b, 8)) +
         std::abs(channel(a, 0) - channel(b, 0));
}
}  // namespace

std::optional<size_t> FindCaptureMark(const TMarkRow& row) {
  // A pixel between two stripes may blend both (on a screen whose scale is not whole): it
  // differs from the next one, which the one after it continues. The stripe's edge is then
  // taken at its middle.
  const auto blendAt = [&](size_t x) {
    return x + 2 < row.size() && ColourDistance(row[x], row[x + 1]) > kChanged &&
           ColourDistance(row[x + 1], row[x + 2]) <= kChanged;
  };
  if (row.size() < kStripes) return std::nullopt;
  size_t x = blendAt(0) ? 1 : 0;  // the first column may blend with what is left of it
  double starts[kStripes] = {0};
  uint32_t colours[kStripes] = {row[x]};
  int found = 1;
  for (++x; x < row.size() && found < kStripes; ++x) {
    if (ColourDistance(row[x], colours[found - 1]) <= kChanged) continue;
    const bool blend = blendAt(x);
    starts[found] = static_cast<double>(x) + (blend ? 0.5 : 0.0);
    if (blend) ++x;
    colours[found++] = row[x];
  }
  if (found < kStripes) return std::nullopt;
  for (int i = 1; i < kStripes; ++i)
    if (ColourDistance(colours[i], colours[i - 1]) < kStrongContrast) return std::nullopt;
  if (ColourDistance(colours[2], colours[0]) > kChanged ||
      ColourDistance(colours[3], colours[1]) > kChanged)
    return std::nullopt;
  // One width: a whole pixel of rounding either way, and a little more for wide stripes.
  const double width = starts[1];
  if (width < 1) return std::nullopt;
  for (int i = 2; i < kStripes; ++i)
    if (std::abs(starts[i] - starts[i - 1] - width) > 1.0 + width / 8) return std::nullopt;
  // The last stripe's end may not show (the page beside it can have its colour): half of it
  // is sure to be the mark's.
  return std::min(row.size(), static_cast<size_t>(starts[kStripes - 1] + width / 2));
}

TMarkRow CutToMark(const TMarkRow& row, size_t extent) {
  return TMarkRow(row.begin(),
                  row.begin() + static_cast<std::ptrdiff_t>(std::min(extent, row.size())));
}

bool ShowsOtherThan(const TMarkRow& row, const TMarkRow& mark) {
  if (row.size() < mark.size()) return true;
  for (size_t x = 0; x < mark.size(); ++x)
    if (ColourDistance(row[x], mark[x]) > kChanged) return true;
  return false;
}

}  // namespace orv
