// The largest picture the program makes: beyond it Qt WebEngine leaves parts of a page
// unpainted, and the pictures of one save no longer fit in memory comfortably.
#pragma once

#include <cstdint>

namespace orv {

constexpr int32_t kMaxPictureSide = 32768;
// The largest square measured to come out whole.
constexpr int32_t kMaxPictureSquare = 11264;
constexpr int64_t kMaxPicturePixels = int64_t{kMaxPictureSquare} * kMaxPictureSquare;

// Negative sizes count as 0 (an empty page area), so they always fit.
inline bool PictureSizeFits(int64_t width, int64_t height) {
  const int64_t w = width < 0 ? 0 : width, h = height < 0 ? 0 : height;
  return w <= kMaxPictureSide && h <= kMaxPictureSide && w * h <= kMaxPicturePixels;
}

}  // namespace orv
