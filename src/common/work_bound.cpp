/*
 * Computes a linear time limit in milliseconds from a pixel count.
 */
#include "common/work_bound.h"

#include <algorithm>
#include <cmath>

namespace orv {

int64_t BoundMs(const TGrowingBound& bound, double devicePixels) {
  constexpr double kDayMs = 86400.0 * 1000;
  // NaN or infinity counts as zero pixels, leaving just baseMs.
  const double megapixels = std::isfinite(devicePixels) ? std::max(0.0, devicePixels) / 1e6 : 0;
  const double ms = static_cast<double>(bound.baseMs) +
                    std::ceil(static_cast<double>(bound.msPerMegapixel) * megapixels);
  // Capped before the cast, which is undefined beyond int64_t's range.
  return static_cast<int64_t>(std::min(ms, kDayMs));
}

}  // namespace orv
