// Draws a job's decorations (title, attribution, scale bar, north arrow) and overlays onto
// any QPainter: a strip of a raster picture's rows, or a PDF page whose painter is set up
// in the picture's device pixels, where texts stay text and overlays stay vector. Qt Gui
// only (QPainter, QFont), no widgets.
#pragma once

#include <QRect>
#include <cstdint>
#include <optional>
#include <vector>

#include <QPainterPath>
#include <QPolygonF>

#include "capture/world_file.h"
#include "job/decorations.h"
#include "job/job.h"

class QPainter;

namespace orv {

// The picture the decorations go on.
struct TDecorFrame {
  int32_t width = 0;  // device pixels
  int32_t height = 0;
  // Where it lies (Web Mercator); without it no scale bar or overlay is drawn.
  std::optional<WorldFile> world;
  int32_t dpi = 0;     // 0: 96
  double scale = 1.0;  // device pixels per pixel of the page
};

// The frame of a job's picture of width x height device pixels: its world from the job's
// place when that is a "lat,lon" pair, its density and scale.
TDecorFrame DecorFrameOf(const Job& job, int32_t width, int32_t height);

// Device pixels per pixel of the page for the decorations: the page's scale, or the
// density's (dpi / 96) where that is larger, so that type keeps its size in print.
double DecorPixelsPerPixel(const TDecorFrame& frame);

// The decorations of one picture, laid out once and painted as often as asked (a raster
// picture is painted a strip at a time).
class TDecorationPainter {
 public:
  TDecorationPainter(Decorations decorations, TDecorFrame frame);
  // Paints what falls within `area` (device pixels of the picture; the painter's
  // coordinates are the picture's). Leaves the painter's state as it was.
  void Paint(QPainter& painter, const QRect& area) const;
  void Paint(QPainter& painter) const { Paint(painter, QRect(0, 0, FFrame.width, FFrame.height)); }

 private:
  struct TShape {
    QPainterPath path;  // polygons: their rings, filled together
    // Lines and points, each drawn alone: one path of many crossing lines is stroked in
    // time that grows with the square of their number.
    std::vector<QPolygonF> lines;
    std::vector<QPointF> points;
    QRectF bounds;  // with the stroke
    double reach;   // how far its stroke or marker reaches beyond its points
    const TOverlayFeature* feature;
    bool outline;
  };
  void PaintOverlays(QPainter& painter, const QRectF& area) const;
  void PaintTitle(QPainter& painter) const;
  void PaintNorthArrow(QPainter& painter) const;
  void PaintScaleBar(QPainter& painter) const;
  void PaintAttribution(QPainter& painter) const;
  double Px(double cssPixels) const { return cssPixels * FUnit; }
  double FontPx(double points) const { return points * 96.0 / 72.0 * FUnit; }

  Decorations FDecorations;
  TDecorFrame FFrame;
  double FUnit = 1;  // device pixels per pixel of the page
  std::vector<TShape> FShapes;
  double FTitleBottom = 0;  // where the title's band ends
};

// Paints `decorations` onto `painter`, whose coordinates are the picture's device pixels.
void PaintDecorations(QPainter& painter, const Decorations& decorations, const TDecorFrame& frame);

}  // namespace orv
