#include "overview/bitmap32.h"

#include <algorithm>

#include "common/errors.h"

namespace orv {

namespace {
// Far beyond any page the browser can render; refusing here keeps absurd sizes from
// reaching the allocator at all.
constexpr size_t kMaxBytes = size_t{1} << 40;
}  // namespace

void TBitmap32::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;

  std::unique_ptr<uint32_t[], FreeDeleter> bits;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (pixels > kMaxBytes / sizeof(uint32_t))
    throw EOutOfResources(ResStr("Out of system resources"));
  if (pixels > 0) {
    // calloc: a large block comes straight from the kernel already zeroed, so the first
    // touch (the capture writing every pixel) is the only cost, and nothing uninitialised
    // can ever reach the screen.
    bits.reset(static_cast<uint32_t*>(std::calloc(pixels, sizeof(uint32_t))));
    if (!bits) throw EOutOfResources(ResStr("Out of system resources"));
  }
  // The new size is in place before the handler runs.
  FBits = std::move(bits);
  FWidth = width;
  FHeight = height;
  if (OnResize) OnResize();
}

void TBitmap32::Clear(uint32_t color) {
  std::fill_n(FBits.get(), static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), color);
}

}  // namespace orv
