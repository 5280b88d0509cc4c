#include "pdf/pdf_layer.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "common/errors.h"

namespace orv {

namespace {

QPageLayout LayoutOf(const TPdfPage& page) {
  const double dpi = page.dpi > 0 ? page.dpi : 96;
  // Exactly the picture's size: a size near a standard sheet is not taken for it.
  const QPageSize size(QSizeF(page.width / dpi, page.height / dpi), QPageSize::Inch, QString(),
                       QPageSize::ExactMatch);
  return QPageLayout(size, QPageLayout::Portrait, QMarginsF());
}

}  // namespace

std::string PdfLayer(const std::vector<TPdfLayerPage>& pages) {
  if (pages.empty()) throw Exception("A PDF needs at least one page");
  QBuffer bytes;
  bytes.open(QIODevice::WriteOnly);
  QPdfWriter writer(&bytes);
  writer.setCreator(QStringLiteral("Orvanta"));
  // The painter's unit is a picture pixel of the first page; other densities are scaled.
  const int resolution = pages.front().page.dpi > 0 ? pages.front().page.dpi : 96;
  writer.setResolution(resolution);
  writer.setPageLayout(LayoutOf(pages.front().page));
  QPainter painter;
  if (!painter.begin(&writer)) throw Exception("The PDF's pages could not be drawn");
  for (size_t i = 0; i < pages.size(); ++i) {
    const TPdfLayerPage& p = pages[i];
    if (i > 0) {
      writer.setPageLayout(LayoutOf(p.page));
      if (!writer.newPage()) throw Exception("The PDF's pages could not be drawn");
    }
    painter.save();
    const double dpi = p.page.dpi > 0 ? p.page.dpi : 96;
    painter.scale(resolution / dpi, resolution / dpi);
    TDecorationPainter(p.decorations, p.frame).Paint(painter);
    painter.restore();
  }
  if (!painter.end()) throw Exception("The PDF's pages could not be drawn");
  return bytes.data().toStdString();
}

}  // namespace orv
