// The 24-bit picture that capture draws into and the BMP, JPEG and PNG writers read:
// 3 bytes a pixel (blue, green, red), rows stored bottom row first, each row padded to
// a multiple of 4 bytes. Newly sized area is white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/picture_rows.h"

namespace orv {

class Bitmap24 : public TPictureRows {
 public:
  Bitmap24() = default;
  Bitmap24(const Bitmap24&) = delete;
  Bitmap24& operator=(const Bitmap24&) = delete;
  Bitmap24(Bitmap24&&) noexcept = default;
  Bitmap24& operator=(Bitmap24&&) noexcept = default;

  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  const uint8_t* Row(int32_t y, uint8_t*) const override { return ScanLine(y); }
  // Bytes per stored row: 3 x width rounded up to a multiple of 4.
  size_t RowStride() const { return StrideFor(FWidth); }
  size_t SizeBytes() const { return RowStride() * static_cast<size_t>(FHeight); }

  // Resizes, keeping the old pixels in the top-left corner; added area is white.
  // The same size changes nothing. A negative width or height counts as 0 (as for the page
  // area and the overview's bitmap). A size beyond the picture limits raises
  // EOutOfResources and leaves the picture as it was.
  void SetSize(int32_t width, int32_t height);
  void SetWidth(int32_t width) { SetSize(width, FHeight); }
  void SetHeight(int32_t height) { SetSize(FWidth, height); }

  // Picture row r, 0 being the top row.
  uint8_t* ScanLine(int32_t row) { return FBits.get() + RowOffset(row); }
  const uint8_t* ScanLine(int32_t row) const { return FBits.get() + RowOffset(row); }
  // The stored rows, bottom row first.
  const uint8_t* Bits() const { return FBits.get(); }
  uint8_t* Bits() { return FBits.get(); }

  static size_t StrideFor(int32_t width) {
    return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  }

 private:
  size_t RowOffset(int32_t row) const {
    return RowStride() * static_cast<size_t>(FHeight - 1 - row);
  }

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::unique_ptr<uint8_t[]> FBits;
};

}  // namespace orv
