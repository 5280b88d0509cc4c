#include "page_capture.h"

#include <algorithm>

#include "mapview/web_browser.h"

namespace orv {

namespace {
// A grab in one of the 32-bit layouts, so rows can be read as 0xAARRGGBB words.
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

// Both operations share the road; only the target differs.
template <class Target, class Copy>
void DrawPage(TWebBrowser& wb, Target& target, Copy copy) {
  if (!wb.HasDocument()) return;
  try {
    // A frame that never comes (a hung or hidden page) still gives the best picture there is.
    const QImage image = wb.CapturePage();
    if (image.isNull() && wb.width() > 0 && wb.height() > 0) return;  // no view to draw
    target.SetSize(wb.width(), wb.height());
    copy(image, target);
  } catch (...) {
    // Capture swallows its failures: the caller goes on with the target as it is.
  }
}
}  // namespace

void CopyImageToBitmap(const QImage& grabbed, Bitmap24& bitmap) {
  if (grabbed.isNull()) return;
  const QImage image = As32Bit(grabbed);
  const int w = std::min(image.width(), bitmap.Width());
  const int h = std::min(image.height(), bitmap.Height());
  for (int y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
    uint8_t* dst = bitmap.ScanLine(y);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = src[x];
      dst[0] = static_cast<uint8_t>(p);
      dst[1] = static_cast<uint8_t>(p >> 8);
      dst[2] = static_cast<uint8_t>(p >> 16);
      dst += 3;
    }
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

void DrawPageToBitmap(TWebBrowser& wb, Bitmap24& bitmap) {
  DrawPage(wb, bitmap, CopyImageToBitmap);
}

void DrawPageToBitmap32(TWebBrowser& wb, TBitmap32& bitmap) {
  DrawPage(wb, bitmap, CopyImageToBitmap32);
}

}  // namespace orv
