// A picture's rows with its decorations painted in, a strip of rows at a time as the
// writers read them, so that a picture drawn in bands is never held whole. Qt Gui only.
#pragma once

#include <QImage>
#include <cstdint>

#include "common/picture_rows.h"
#include "decor/decor_painter.h"

namespace orv {

class TDecoratedRows : public TPictureRows {
 public:
  // Rows painted at a time: 256 rows of the widest picture are 50 MB.
  static constexpr int32_t kStripRows = 256;

  // `rows` must outlive this; `frame` is the picture's (its width and height are the rows').
  TDecoratedRows(const TPictureRows& rows, const Decorations& decorations, TDecorFrame frame);
  int32_t Width() const override { return FRows.Width(); }
  int32_t Height() const override { return FRows.Height(); }
  // Reads the rows of the strip that holds y from the picture in the order the writer reads
  // them (top row first, or bottom row first as a BMP is written), as each row is read once.
  const uint8_t* Row(int32_t y, uint8_t* scratch) const override;

 private:
  void PaintStrip(int32_t y) const;

  const TPictureRows& FRows;
  TDecorationPainter FPainter;
  mutable QImage FStrip;
  mutable int32_t FFirst = 0;  // the picture's row at the strip's top
  mutable int32_t FCount = 0;  // rows in the strip; 0: none yet
  mutable int32_t FLastRead = -1;
};

}  // namespace orv
