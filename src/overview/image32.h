// The overview view: shows its 32-bit bitmap by the overview display rule. The composed
// picture and background are kept in an off-screen buffer of the view's size, so an
// ordinary repaint (the window uncovered) only copies it; the buffer is composed anew
// only after an invalidation: a resize of the bitmap or of the view, a palette change,
// Invalidate() or RefreshNow().
#pragma once

#include <QImage>
#include <QWidget>

#include "overview/bitmap32.h"

namespace orv {

class TImage32 : public QWidget {
  Q_OBJECT

 public:
  explicit TImage32(QWidget* parent = nullptr);
  ~TImage32() override;

  // The captured page. Resizing it invalidates the view; after drawing into it without a
  // resize, call Invalidate() or RefreshNow().
  TBitmap32 Bitmap;

  // Marks the whole view for composing at the next paint and schedules that paint.
  void Invalidate();
  // Invalidates, composes and paints the view before returning.
  void RefreshNow();

  // How many times the buffer has been composed (for tests).
  int ComposeCount() const { return FComposeCount; }
  // The colour around the picture: the window's face colour, from the palette.
  QColor BackgroundColor() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ComposeIfNeeded();

  QImage FBuffer;
  bool FDirty = true;
  int FComposeCount = 0;
};

}  // namespace orv
