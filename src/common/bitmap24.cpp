#include "bitmap24.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "errors.h"
#include "limits.h"

namespace orv {

void Bitmap24::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  if (!PictureSizeFits(width, height)) throw EOutOfResources(ResStr("Out of system resources"));
  const size_t stride = StrideFor(width);
  const size_t bytes = stride * static_cast<size_t>(height);

  std::unique_ptr<uint8_t[]> bits;
  if (bytes > 0) {
    bits.reset(new (std::nothrow) uint8_t[bytes]);
    if (!bits) throw EOutOfResources(ResStr("Out of system resources"));
  }
  if (bytes > 0) std::memset(bits.get(), 0xFF, bytes);  // memset on null is undefined, even for 0

  // Keep the old top-left corner: old row r goes to new row r.
  const int32_t keepRows = std::min(height, FHeight);
  const size_t keepBytes = static_cast<size_t>(std::min(width, FWidth)) * 3;
  for (int32_t r = 0; r < keepRows && keepBytes > 0; ++r) {
    std::memcpy(bits.get() + stride * static_cast<size_t>(height - 1 - r), ScanLine(r), keepBytes);
  }
  FBits = std::move(bits);
  FWidth = width;
  FHeight = height;
}

}  // namespace orv
