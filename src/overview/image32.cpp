#include "overview/image32.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

#include "overview/display_rule.h"

namespace orv {

TImage32::TImage32(QWidget* parent) : QWidget(parent) {
  // Every pixel is painted from the buffer; Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  Bitmap.OnResize = [this] { Invalidate(); };
}

TImage32::~TImage32() { Bitmap.OnResize = nullptr; }

QColor TImage32::BackgroundColor() const {
  // The face colour of the window and of the group box around the view.
  return palette().color(QPalette::Window);
}

void TImage32::Invalidate() {
  FDirty = true;
  update();
}

void TImage32::RefreshNow() {
  FDirty = true;
  ComposeIfNeeded();
  // repaint() paints at once, but only a visible view; a hidden one shows the composed
  // buffer when it is next shown.
  repaint();
}

void TImage32::ComposeIfNeeded() {
  const QSize viewSize = size();
  if (!FDirty && FBuffer.size() == viewSize) return;
  if (FBuffer.size() != viewSize) FBuffer = QImage(viewSize, QImage::Format_RGB32);
  if (!FBuffer.isNull()) {
    ComposeOverview(Bitmap, FBuffer.width(), FBuffer.height(), BackgroundColor().rgb(),
                    reinterpret_cast<uint32_t*>(FBuffer.bits()),
                    static_cast<size_t>(FBuffer.bytesPerLine()) / sizeof(uint32_t));
  }
  FDirty = false;
  ++FComposeCount;
}

void TImage32::paintEvent(QPaintEvent* event) {
  ComposeIfNeeded();
  QPainter painter(this);
  // Only the exposed part is copied; the buffer holds the whole view, so a partial repaint
  // shows the same pixels as a full one.
  painter.drawImage(event->rect(), FBuffer, event->rect());
}

void TImage32::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Invalidate();
}

void TImage32::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) Invalidate();
}

}  // namespace orv
