// The overview's 32-bit picture: one uint32_t per pixel as 0xAARRGGBB, rows top-down,
// no row padding (the stride is the width). The capture draws into it; the overview view
// shows it reduced. Alpha is carried but never blended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

namespace orv {

class TBitmap32 {
 public:
  TBitmap32() = default;
  TBitmap32(const TBitmap32&) = delete;
  TBitmap32& operator=(const TBitmap32&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return FWidth == 0 || FHeight == 0; }

  // Sets the size. The current size changes nothing (no notification); a negative width
  // or height counts as 0. Any other change replaces the pixel memory with a zeroed block
  // (transparent black) and then raises OnResize. A size the system cannot hold raises
  // EOutOfResources and leaves the bitmap as it was.
  void SetSize(int32_t width, int32_t height);

  // Shows pixels that belong to someone else (a captured page), read-only and without a
  // copy: `pixels` holds width x height pixels, top row first, no row padding, and stays
  // valid while `owner` is held. The size changes as with SetSize (OnResize on a change).
  // The first write access makes a private copy, so the owner's pixels never change.
  void Share(const uint32_t* pixels, int32_t width, int32_t height,
             std::shared_ptr<const void> owner);
  bool Shared() const { return FOwner != nullptr; }

  // Sets every pixel to color.
  void Clear(uint32_t color);

  // Row y, 0 being the top row; width pixels long.
  uint32_t* ScanLine(int32_t y) { return Bits() + static_cast<size_t>(y) * Stride(); }
  const uint32_t* ScanLine(int32_t y) const { return Bits() + static_cast<size_t>(y) * Stride(); }
  // All pixels, top row first; null while the bitmap is empty.
  uint32_t* Bits() {
    if (FOwner) Detach();
    return FOwned.get();
  }
  const uint32_t* Bits() const { return FOwner ? FShared : FOwned.get(); }

  // Raised after every change of size; the overview view invalidates itself here.
  std::function<void()> OnResize;

 private:
  struct FreeDeleter {
    void operator()(uint32_t* p) const { std::free(p); }
  };
  size_t Stride() const { return static_cast<size_t>(FWidth); }
  // Replaces shared pixels by a private copy.
  void Detach();
  // A zeroed block for width x height pixels (null for none); EOutOfResources when the
  // system cannot give it.
  static std::unique_ptr<uint32_t[], FreeDeleter> Allocate(int32_t width, int32_t height);

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::unique_ptr<uint32_t[], FreeDeleter> FOwned;
  const uint32_t* FShared = nullptr;
  std::shared_ptr<const void> FOwner;  // set while the pixels are shared
};

}  // namespace orv
