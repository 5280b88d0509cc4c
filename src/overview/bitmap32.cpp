#include "overview/bitmap32.h"

#include <algorithm>

#include "common/errors.h"

namespace orv {

namespace {
// Far beyond any page the browser can render; refusing here keeps absurd sizes from
// reaching the allocator at all.
constexpr size_t kMaxBytes = size_t{1} << 40;
}  // namespace

std::unique_ptr<uint32_t[], TBitmap32::FreeDeleter> TBitmap32::Allocate(int32_t width,
                                                                        int32_t height) {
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
  return bits;
}

void TBitmap32::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  auto bits = Allocate(width, height);
  // The new size is in place before the handler runs.
  FOwned = std::move(bits);
  FShared = nullptr;
  FOwner.reset();
  FWidth = width;
  FHeight = height;
  if (OnResize) OnResize();
}

void TBitmap32::Share(const uint32_t* pixels, int32_t width, int32_t height,
                      std::shared_ptr<const void> owner) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const bool resized = width != FWidth || height != FHeight;
  FOwned.reset();
  FShared = width > 0 && height > 0 ? pixels : nullptr;
  FOwner = FShared ? std::move(owner) : nullptr;
  FWidth = width;
  FHeight = height;
  if (!FShared) FOwned = Allocate(width, height);
  if (resized && OnResize) OnResize();
}

void TBitmap32::Detach() {
  auto bits = Allocate(FWidth, FHeight);
  std::copy_n(FShared, static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), bits.get());
  FOwned = std::move(bits);
  FShared = nullptr;
  FOwner.reset();
}

void TBitmap32::Clear(uint32_t color) {
  std::fill_n(Bits(), static_cast<size_t>(FWidth) * static_cast<size_t>(FHeight), color);
}

}  // namespace orv
