#include "overview/display_rule.h"

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

// A ratio of two integers, formed in double and then held as a 32-bit float.
float Ratio(int32_t num, int32_t den) {
  return static_cast<float>(static_cast<double>(num) / static_cast<double>(den));
}

// round-half-to-even of n x ratio, the product formed in double.
int32_t RoundScaled(int32_t n, float ratio) {
  // nearbyint follows the default rounding mode, which is to nearest, ties to even.
  return static_cast<int32_t>(std::nearbyint(static_cast<double>(n) * static_cast<double>(ratio)));
}

}  // namespace

std::optional<TPictureRect> OverviewPictureRect(int32_t w, int32_t h, int32_t vw, int32_t vh) {
  if (w <= 0 || h <= 0 || vw <= 0 || vh <= 0) return std::nullopt;
  int32_t cx = w;
  int32_t cy = h;
  if (w > vw || h > vh) {
    const float rx = Ratio(vw, w);
    const float ry = Ratio(vh, h);
    if (rx >= ry) {
      cx = RoundScaled(w, ry);
      cy = vh;
    } else {
      cx = vw;
      cy = RoundScaled(h, rx);
    }
  }
  if (cx < 1 || cy < 1) return std::nullopt;
  return TPictureRect{(vw - cx) / 2, (vh - cy) / 2, cx, cy};
}

int32_t OverviewSourceIndex(int32_t i, int32_t extent, int32_t source) {
  if (extent == source) return i;
  if (extent == 1) return (source - 1) / 2;
  const float step = Ratio(source, extent);
  const auto s = static_cast<int64_t>(static_cast<double>(i) * static_cast<double>(step));
  // The float step can round up; never reach past the last source pixel.
  return static_cast<int32_t>(std::clamp<int64_t>(s, 0, source - 1));
}

void ComposeOverview(const TBitmap32& bitmap, int32_t vw, int32_t vh, uint32_t background,
                     uint32_t* dest, size_t destStride) {
  if (vw <= 0 || vh <= 0 || dest == nullptr) return;
  const uint32_t bg = background | kOpaque;
  const auto row = [&](int32_t y) { return dest + static_cast<size_t>(y) * destStride; };

  const std::optional<TPictureRect> rect =
      OverviewPictureRect(bitmap.Width(), bitmap.Height(), vw, vh);
  if (!rect) {
    for (int32_t y = 0; y < vh; ++y) std::fill_n(row(y), vw, bg);
    return;
  }

  // The rule keeps the picture inside the view; clip anyway so a rounding surprise can
  // never write outside the buffer.
  const int32_t left = std::max(rect->Left, 0);
  const int32_t top = std::max(rect->Top, 0);
  const int32_t right = std::min(rect->Left + rect->Cx, vw);
  const int32_t bottom = std::min(rect->Top + rect->Cy, vh);

  // One source column per view column, worked out once for the whole compose.
  std::vector<int32_t> columns(static_cast<size_t>(std::max(right - left, 0)));
  for (int32_t x = left; x < right; ++x)
    columns[static_cast<size_t>(x - left)] =
        OverviewSourceIndex(x - rect->Left, rect->Cx, bitmap.Width());

  for (int32_t y = 0; y < vh; ++y) {
    uint32_t* out = row(y);
    if (y < top || y >= bottom) {
      std::fill_n(out, vw, bg);
      continue;
    }
    std::fill_n(out, left, bg);
    const uint32_t* src =
        bitmap.ScanLine(OverviewSourceIndex(y - rect->Top, rect->Cy, bitmap.Height()));
    uint32_t* p = out + left;
    for (const int32_t c : columns) *p++ = src[c] | kOpaque;
    std::fill(out + right, out + vw, bg);
  }
}

std::vector<uint32_t> ComposeOverview(const TBitmap32& bitmap, int32_t vw, int32_t vh,
                                      uint32_t background) {
  vw = std::max(vw, 0);
  vh = std::max(vh, 0);
  std::vector<uint32_t> out(static_cast<size_t>(vw) * static_cast<size_t>(vh));
  ComposeOverview(bitmap, vw, vh, background, out.data(), static_cast<size_t>(vw));
  return out;
}

}  // namespace orv
