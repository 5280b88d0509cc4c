// Page capture: the browser's current document drawn into a picture of the browser
// control's size, also the parts that lie outside the visible viewport.
#pragma once

#include <QImage>

#include "common/bitmap24.h"
#include "overview/bitmap32.h"

namespace orv {

class TWebBrowser;

// Without a document the target stays exactly as it was. Otherwise the target takes the
// control's size and the page is drawn into it; failures from here on are swallowed and
// leave the target as far as it got.
void DrawPageToBitmap(TWebBrowser& wb, Bitmap24& bitmap);
void DrawPageToBitmap32(TWebBrowser& wb, TBitmap32& bitmap);

// Conversions of a grabbed page (any 32-bit QImage format) into the two targets; the image
// is drawn at the target's top left, clipped to the target.
void CopyImageToBitmap(const QImage& image, Bitmap24& bitmap);
void CopyImageToBitmap32(const QImage& image, TBitmap32& bitmap);

}  // namespace orv
