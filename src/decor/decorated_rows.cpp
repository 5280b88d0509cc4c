/*
 * Serves a picture's rows with the decorations already painted in, holding one strip at a time.
 * Row answers from the strip when it covers y; otherwise PaintStrip refills it from the source
 * rows and paints over them. Both work on the same mutable strip state, so calls on one object
 * must not overlap, and a returned pointer holds only until another strip is painted.
 */
#include "decor/decorated_rows.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "common/errors.h"

namespace orv {

TDecoratedRows::TDecoratedRows(const TPictureRows& rows, const Decorations& decorations,
                               TDecorFrame frame)
    : FRows(rows), FPainter(decorations, frame) {}

const uint8_t* TDecoratedRows::Row(int32_t y, uint8_t* scratch) const {
  (void)scratch;
  if (FCount == 0 || y < FFirst || y >= FFirst + FCount) PaintStrip(y);
  FLastRead = y;
  return FStrip.constScanLine(y - FFirst);
}

void TDecoratedRows::PaintStrip(int32_t y) const {
  const int32_t width = Width(), height = Height();
  if (y < 0 || y >= height) throw Exception("No row " + std::to_string(y) + " in the picture");
  // Read upwards when the writer does: a picture drawn in bands hands its bands over in the
  // writer's order, and one passed is gone.
  const bool upwards = FLastRead >= 0 ? y < FLastRead : (y == height - 1 && height > 1);
  // With 1000 rows read upwards, row 999 loads rows 744 to 999 and row 743 then loads 488 to 743;
  // the last strip is rows 0 to 231.
  FFirst = upwards ? std::max(0, y - kStripRows + 1) : y;
  FCount = upwards ? y - FFirst + 1 : std::min(kStripRows, height - y);
  if (FStrip.width() != width || FStrip.height() < FCount) {
    FStrip = QImage(width, std::min(kStripRows, height), QImage::Format_BGR888);
    if (FStrip.isNull()) {
      FCount = 0;
      throw Exception("There is not enough memory to draw the picture's decorations");
    }
  }
  const size_t bytes = static_cast<size_t>(width) * 3;
  try {
    for (int32_t i = 0; i < FCount; ++i) {
      const int32_t row = upwards ? FFirst + FCount - 1 - i : FFirst + i;
      uint8_t* line = FStrip.scanLine(row - FFirst);
      const uint8_t* from = FRows.Row(row, line);
      if (from != line) std::memcpy(line, from, bytes);
    }
  } catch (...) {
    FCount = 0;  // a strip half read is never handed out
    throw;
  }
  QPainter painter(&FStrip);
  // Decorations are placed in picture coordinates, so picture row FFirst has to land on the
  // strip's row 0.
  painter.translate(0, -FFirst);
  FPainter.Paint(painter, QRect(0, FFirst, width, FCount));
}

}  // namespace orv
