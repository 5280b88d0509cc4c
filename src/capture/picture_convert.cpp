/*
 * Turns QImage grabs into the pixel layouts the rest of the program reads. As32Bit comes first on
 * the way to a bitmap or to TImageRows, because the loops here read a pixel as one 32-bit word.
 * The copies clip to the smaller size and scale nothing.
 */
#include "capture/picture_convert.h"

#include <algorithm>
#include <cstring>

namespace orv {

namespace {
// n pixels of 0xAARRGGBB words as blue, green, red bytes.
void BgrFromArgb(const uint32_t* src, int n, uint8_t* dst) {
  for (int x = 0; x < n; ++x, dst += 3) {
    // The lowest byte is blue: 0xFF102030 is stored as 0x30, 0x20, 0x10, and the alpha is dropped.
    dst[0] = static_cast<uint8_t>(src[x]);
    dst[1] = static_cast<uint8_t>(src[x] >> 8);
    dst[2] = static_cast<uint8_t>(src[x] >> 16);
  }
}

}  // namespace

QImage As32Bit(const QImage& image) {
  switch (image.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
      return image;
    default:
      return image.convertToFormat(QImage::Format_RGB32);
  }
}

// Both images must already be 32 bits a pixel. Only the right and bottom edges are clipped, so
// `at` must not be negative: a part 256 wide at x 900 of a picture 1000 wide copies 100 pixels.
// With `at` past the right edge w is negative, and the max makes that zero bytes instead of a huge
// size_t.
void CopyPart(QImage& picture, const QImage& part, QPoint at, QSize size) {
  const int w = std::min({size.width(), part.width(), picture.width() - at.x()});
  const int h = std::min({size.height(), part.height(), picture.height() - at.y()});
  for (int y = 0; y < h; ++y)
    std::memcpy(picture.scanLine(at.y() + y) + static_cast<ptrdiff_t>(at.x()) * 4,
                part.constScanLine(y), static_cast<size_t>(std::max(w, 0)) * 4);
}

void CopyImageToBitmap(const QImage& grabbed, Bitmap24& bitmap) {
  if (grabbed.isNull()) return;
  const QImage image = As32Bit(grabbed);
  const int w = std::min(image.width(), bitmap.Width());
  const int h = std::min(image.height(), bitmap.Height());
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    BgrFromArgb(src, w, bitmap.ScanLine(y));
  }
}

void CopyImageToBitmap32(const QImage& grabbed, TBitmap32& bitmap) {
  if (grabbed.isNull()) return;
  const QImage image = As32Bit(grabbed);
  const int w = std::min(image.width(), bitmap.Width());
  const int h = std::min(image.height(), bitmap.Height());
  for (int y = 0; y < h; ++y)
    std::copy_n(reinterpret_cast<const uint32_t*>(image.constScanLine(y)), w, bitmap.ScanLine(y));
}

TImageRows::TImageRows(QImage image) : FImage(As32Bit(image)) {}

// `scratch` needs room for three bytes per pixel of width; y is not checked.
const uint8_t* TImageRows::Row(int32_t y, uint8_t* scratch) const {
  BgrFromArgb(reinterpret_cast<const uint32_t*>(FImage.constScanLine(y)), FImage.width(), scratch);
  return scratch;
}

}  // namespace orv
