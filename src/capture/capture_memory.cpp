#include "capture/capture_memory.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "common/errors.h"
#include "common/format.h"

namespace orv {

// The view hands its frame over shared, but should the page draw again while the picture
// is still being written, the view draws into a copy of its own (4 bytes a device pixel);
// then the grab scaled back on a scaled screen, the encoded file held by the JPEG writer
// (well under a byte a pixel), and some room.
uint64_t CaptureMemoryBytes(int64_t width, int64_t height, double scale) {
  const double device = std::ceil(width * scale) * std::ceil(height * scale);
  const double logical = static_cast<double>(width) * static_cast<double>(height);
  return static_cast<uint64_t>(4 * device + (scale != 1 ? 4 * logical : 0) + logical) +
         (uint64_t{64} << 20);
}

std::optional<std::string> MemoryRefusal(int width, int height, double scale,
                                         uint64_t availableBytes) {
  const uint64_t needed = CaptureMemoryBytes(width, height, scale);
  if (availableBytes == 0 || needed <= availableBytes) return std::nullopt;
  // The same shape, shrunk until it fits.
  double factor = std::sqrt(static_cast<double>(availableBytes) / static_cast<double>(needed));
  int w = 0, h = 0;
  for (; factor > 0; factor -= 0.01) {
    w = static_cast<int>(width * factor);
    h = static_cast<int>(height * factor);
    if (CaptureMemoryBytes(w, h, scale) <= availableBytes) break;
  }
  const auto mib = [](uint64_t bytes) {
    return static_cast<int32_t>(std::min<uint64_t>(bytes >> 20, INT32_MAX));
  };
  return Format(ResStr("A picture of %d x %d pixels needs about %d MiB of memory "
                       "but only %d MiB are free; about %d x %d pixels would fit"),
                {width, height, mib(needed), mib(availableBytes), std::max(w, 0), std::max(h, 0)});
}

}  // namespace orv
