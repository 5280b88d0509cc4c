// A captured page's pixels in the forms the program uses: 32-bit rows, the 24-bit picture
// to be saved, the overview's 32-bit bitmap, the writers' rows, and parts put together.
#pragma once

#include <QImage>
#include <QPoint>
#include <QSize>
#include <cstdint>

#include "common/bitmap24.h"
#include "common/picture_rows.h"
#include "overview/bitmap32.h"

namespace orv {

// A grab in one of the 32-bit layouts, so rows can be read as 0xAARRGGBB words.
QImage As32Bit(const QImage& image);

// Copies `part` (32 bits a pixel) into `picture` with its top left at `at`, as much of it as
// fits within `size` and the picture.
void CopyPart(QImage& picture, const QImage& part, QPoint at, QSize size);

// Conversions of a captured page (any 32-bit QImage format) into the two picture types;
// the image is drawn at the target's top left, clipped to the target.
void CopyImageToBitmap(const QImage& image, Bitmap24& bitmap);
void CopyImageToBitmap32(const QImage& image, TBitmap32& bitmap);

// A captured page as rows for the picture writers, read in place (no copy of the page).
class TImageRows : public TPictureRows {
 public:
  explicit TImageRows(QImage image);
  int32_t Width() const override { return FImage.width(); }
  int32_t Height() const override { return FImage.height(); }
  const uint8_t* Row(int32_t y, uint8_t* scratch) const override;

 private:
  QImage FImage;
};

}  // namespace orv
