// The largest picture the program makes: beyond it Qt WebEngine leaves parts of a page
// unpainted, and the pictures of one save no longer fit in memory comfortably.
#pragma once

#include <cstdint>

namespace orv {

constexpr int32_t kMaxPictureSide = 32768;
constexpr int64_t kMaxPicturePixels = int64_t{11264} * 11264;

inline bool PictureSizeFits(int64_t width, int64_t height) {
  return width <= kMaxPictureSide && height <= kMaxPictureSide && width * height <= kMaxPicturePixels;
}

}  // namespace orv
