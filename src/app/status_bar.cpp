/*
 * Draws a row of sunken panels with a size grip in the corner. Panel positions are not stored but
 * summed from the widths on each use, so painting and partial updates share the same rectangles.
 * Setters change a panel and schedule a repaint; paintEvent then draws the text itself or leaves
 * it to a listener of OnDrawPanel.
 */
#include "status_bar.h"

#include <qdrawutil.h>
#include <QPainter>
#include <QSizeGrip>
#include <QStyle>
#include <QStyleOption>

namespace orv {

TStatusBarEx::TStatusBarEx(QWidget* parent) : QWidget(parent), FGrip(new QSizeGrip(this)) {
  // paintEvent draws only the panels, so Qt has to clear the old text and the gaps between them
  // first.
  setAutoFillBackground(true);
}

void TStatusBarEx::AddPanel(const TStatusPanel& panel) {
  FPanels.push_back(panel);
  update();
}

// Right edges are running sums of the widths; the last panel reaches the bar's right edge.
int TStatusBarEx::PanelLeft(int index) const {
  int left = 0;
  for (int i = 0; i < index; ++i) left += FPanels[static_cast<size_t>(i)].Width;
  return left;
}

int TStatusBarEx::PanelRight(int index) const {
  if (index == PanelCount() - 1) return width();
  return PanelLeft(index) + FPanels[static_cast<size_t>(index)].Width;
}

Rect32 TStatusBarEx::PanelInnerRect(int index) const {
  // Right and bottom are exclusive. With widths 100, 50 and a last panel, panel 1 runs from 101 to
  // 149.
  return {PanelLeft(index) + 1, 2, PanelRight(index) - 1, height()};
}

void TStatusBarEx::SetPanelWidth(int index, int width) {
  // at() raises std::out_of_range for a bad index, before anything changes.
  auto& panel = FPanels.at(static_cast<size_t>(index));
  if (panel.Width == width) return;
  panel.Width = width;
  // The whole bar is repainted because a new width also moves the panels to its right.
  update();
}

void TStatusBarEx::SetPanelText(int index, const QString& text) {
  auto& panel = FPanels.at(static_cast<size_t>(index));
  if (panel.Text == text) return;
  panel.Text = text;
  ++FTextInvalidations;
  const Rect32 r = PanelInnerRect(index);
  // QRect takes its second corner as inclusive, hence the -1 on the exclusive edges.
  update(QRect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1)));
}

void TStatusBarEx::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (int i = 0; i < PanelCount(); ++i) {
    const Rect32 r = PanelInnerRect(i);
    if (r.Right <= r.Left) continue;  // a panel of negative width is not drawn
    const QRect rect(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
    qDrawShadePanel(&painter, rect, palette(), true, 1);
    const TStatusPanel& panel = FPanels[static_cast<size_t>(i)];
    if (panel.OwnerDraw) {
      // The frame is already drawn at this point, and the panel's own Text is skipped.
      emit OnDrawPanel(this, i, r);
      continue;
    }
    const QRect textRect = rect.adjusted(3, 0, -3, 0);
    painter.drawText(textRect, static_cast<int>(panel.Alignment | Qt::AlignVCenter),
                     fontMetrics().elidedText(panel.Text, Qt::ElideRight, textRect.width()));
  }
}

void TStatusBarEx::resizeEvent(QResizeEvent*) {
  const QSize grip = FGrip->sizeHint();
  // No layout manages the grip, so it is moved to the bottom right corner here, before OnResize
  // tells listeners.
  FGrip->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(), grip.height());
  emit OnResize();
}

}  // namespace orv
