#include "decor/decor_painter.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "decor/scale_bar.h"

namespace orv {

namespace {

// Sizes in the page's pixels (CSS pixels) and type in points, grown by the frame's unit.
constexpr double kMargin = 10;
constexpr double kTitlePoints = 14;
constexpr double kLabelPoints = 8;
constexpr double kAttributionPoints = 7.5;
constexpr double kPad = 4;
constexpr double kScaleBarMost = 150;  // the bar's longest, at most 40% of the width
constexpr double kScaleBarHeight = 5;
constexpr double kArrowWidth = 14;
constexpr double kArrowHeight = 26;
constexpr double kPointRadius = 6;
const QColor kInk(26, 26, 26);
const QColor kPanel(255, 255, 255, 210);
const TRgb kOverlayColour{227, 26, 28};
constexpr double kStrokeWidth = 3;
constexpr double kFillOpacity = 0.25;

QColor Colour(const TRgb& c, double opacity) {
  QColor q(c.r, c.g, c.b);
  q.setAlphaF(static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  return q;
}

// A line of text as drawn: no line breaks or control characters.
QString OneLine(const std::string& text) {
  QString s = QString::fromStdString(text);
  for (QChar& c : s)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QChar(' ');
  return s.simplified();
}

QFont TypeFace(double pixels, bool bold) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(pixels))));
  font.setBold(bold);
  // Hinting follows the device; the same glyphs in every strip and in a PDF.
  font.setHintingPreference(QFont::PreferNoHinting);
  // No ligatures: a PDF's text would hold one as one character ("fl" as U+FB02), and a
  // search for the word would not find it.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// The runs of `line` within `rect` (Liang-Barsky for each segment): a run goes on while
// its segments stay inside, and ends where one leaves.
std::vector<QPolygonF> RunsWithin(const QPolygonF& line, const QRectF& rect) {
  std::vector<QPolygonF> runs;
  bool open = false;
  for (qsizetype i = 0; i + 1 < line.size(); ++i) {
    const QPointF a = line[i], b = line[i + 1];
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - rect.left(), rect.right() - a.x(), a.y() - rect.top(),
                         rect.bottom() - a.y()};
    double t0 = 0, t1 = 1;
    bool visible = true;
    for (int k = 0; k < 4 && visible; ++k) {
      if (p[k] == 0) {
        visible = q[k] >= 0;
      } else if (const double t = q[k] / p[k]; p[k] < 0) {
        if (t > t1) visible = false;
        t0 = std::max(t0, t);
      } else {
        if (t < t0) visible = false;
        t1 = std::min(t1, t);
      }
    }
    if (!visible) {
      open = false;
      continue;
    }
    if (!open || t0 > 0) {
      runs.emplace_back();
      runs.back() << QPointF(a.x() + t0 * dx, a.y() + t0 * dy);
    }
    runs.back() << QPointF(a.x() + t1 * dx, a.y() + t1 * dy);
    open = t1 >= 1;
  }
  // A ring cut once runs on through its first point: one stroke there, not two caps whose
  // antialiased edges would blend twice.
  if (runs.size() > 1 && open && line.first() == line.last() &&
      runs.front().first() == line.first()) {
    runs.back() += runs.front().mid(1);
    runs.erase(runs.begin());
  }
  return runs;
}

}  // namespace

TDecorFrame DecorFrameOf(const Job& job, int32_t width, int32_t height) {
  TDecorFrame frame;
  frame.width = width;
  frame.height = height;
  frame.dpi = job.dpi;
  frame.scale = job.scale;
  if (const std::optional<LatLon> place = ParseLatLon(job.place);
      place && std::fabs(place->lat) <= kWebMercatorMaxLat)
    // The page's centre is the place, also where a sheet's picture leaves out the page's
    // last fraction of a pixel (Job::pictureWidth).
    frame.world = ComputeWorldFile(*place, job.zoom, DeviceSide(job.width, job.scale),
                                   DeviceSide(job.height, job.scale), job.scale);
  return frame;
}

double DecorPixelsPerPixel(const TDecorFrame& frame) {
  const double scale = frame.scale > 0 ? frame.scale : 1.0;
  return frame.dpi > 0 ? std::max(scale, frame.dpi / 96.0) : scale;
}

TDecorationPainter::TDecorationPainter(Decorations decorations, TDecorFrame frame)
    : FDecorations(std::move(decorations)), FFrame(frame), FUnit(DecorPixelsPerPixel(frame)) {
  if (!FDecorations.title.empty())
    FTitleBottom = QFontMetricsF(TypeFace(FontPx(kTitlePoints), true)).height() + 2 * Px(kPad);
  if (!FFrame.world) return;
  // Each overlay's features projected once into the picture's pixels.
  const WorldFile& w = *FFrame.world;
  const double span = 2 * MercatorX(180);
  const double middleX = w.C + w.A * (FFrame.width - 1) / 2.0;
  const auto project = [&](const TLonLat& p, double& lastX, bool first) {
    double x = MercatorX(p.lon);
    // One continuous stretch of map: the copy of the world nearest the picture (or the
    // path's last point), so that a path across the antimeridian is not drawn around it.
    const double near = first ? middleX : lastX;
    x += span * std::round((near - x) / span);
    lastX = x;
    const double lat = std::clamp(p.lat, -kWebMercatorMaxLat, kWebMercatorMaxLat);
    // The world file names the centres of pixels; the painter's pixel i spans i..i+1.
    return QPointF((x - w.C) / w.A + 0.5, (MercatorY(lat) - w.F) / w.E + 0.5);
  };
  for (const auto& overlay : FDecorations.overlays) {
    for (const TOverlayFeature& f : overlay->features) {
      TShape shape;
      shape.feature = &f;
      shape.outline = overlay->outline;
      shape.path.setFillRule(Qt::OddEvenFill);
      QRectF bounds;
      for (const std::vector<TLonLat>& part : f.paths) {
        double lastX = 0;
        QPolygonF projected;
        for (size_t i = 0; i < part.size(); ++i) projected << project(part[i], lastX, i == 0);
        bounds |= projected.boundingRect();
        switch (f.kind) {
          case TOverlayFeature::Kind::Points:
            shape.points.push_back(projected.first());
            break;
          case TOverlayFeature::Kind::Lines:
            shape.lines.push_back(std::move(projected));
            break;
          case TOverlayFeature::Kind::Polygons:
            shape.path.addPolygon(projected);
            shape.path.closeSubpath();
            // Its outline as a closed line.
            if (projected.first() != projected.last()) projected << projected.first();
            shape.lines.push_back(std::move(projected));
            break;
        }
      }
      const double reach = f.kind == TOverlayFeature::Kind::Points
                               ? Px(kPointRadius + 1.5) + 2
                               : Px(f.style.strokeWidth.value_or(kStrokeWidth)) / 2 + 2;
      shape.reach = reach;
      shape.bounds = bounds.adjusted(-reach, -reach, reach, reach);
      FShapes.push_back(std::move(shape));
    }
  }
}

void TDecorationPainter::Paint(QPainter& painter, const QRect& area) const {
  painter.save();
  painter.setClipRect(area, Qt::IntersectClip);
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  PaintOverlays(painter, QRectF(area));
  if (!FDecorations.title.empty()) PaintTitle(painter);
  if (FDecorations.northArrow) PaintNorthArrow(painter);
  if (FDecorations.scaleBar != ScaleBarUnits::None && FFrame.world) PaintScaleBar(painter);
  if (FDecorations.attribution && !FDecorations.attributionText.empty()) PaintAttribution(painter);
  painter.restore();
}

void TDecorationPainter::PaintOverlays(QPainter& painter, const QRectF& area) const {
  for (const TShape& shape : FShapes) {
    if (!shape.bounds.intersects(area)) continue;
    const TOverlayStyle& s = shape.feature->style;
    const TRgb stroke = s.stroke.value_or(kOverlayColour);
    QPen pen(Colour(stroke, s.strokeOpacity.value_or(1.0)),
             Px(s.strokeWidth.value_or(kStrokeWidth)), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    switch (shape.feature->kind) {
      case TOverlayFeature::Kind::Points:
        // A marker: its colour inside a thin white ring, seen on dark and light maps.
        pen = QPen(QColor(255, 255, 255), Px(1.5));
        painter.setPen(pen);
        painter.setBrush(Colour(s.markerColor.value_or(stroke), 1.0));
        break;
      case TOverlayFeature::Kind::Lines:
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        break;
      case TOverlayFeature::Kind::Polygons:
        painter.setPen(s.strokeWidth && *s.strokeWidth == 0 ? QPen(Qt::NoPen) : pen);
        painter.setBrush(Colour(s.fill.value_or(stroke),
                                s.fillOpacity.value_or(shape.outline ? 0.0 : kFillOpacity)));
        break;
    }
    if (shape.feature->kind == TOverlayFeature::Kind::Polygons) {
      const QPen outline = painter.pen();
      painter.setPen(Qt::NoPen);
      painter.drawPath(shape.path);
      painter.setPen(outline);
    }
    // Only the part of each line within reach of the area, cut where it leaves that reach
    // (out of sight): a long line is not stroked whole for every strip.
    const double d = shape.reach;
    const QRectF reach = area.adjusted(-d, -d, d, d);
    if (painter.pen().style() != Qt::NoPen)
      for (const QPolygonF& line : shape.lines)
        if (line.boundingRect().adjusted(-d, -d, d, d).intersects(area))
          for (const QPolygonF& run : RunsWithin(line, reach)) {
            // A whole ring is drawn closed: a join where it began, as where it is cut and runs
            // on through its first point.
            if (run.isClosed() && run.size() == line.size()) {
              painter.save();
              painter.setBrush(Qt::NoBrush);
              painter.drawPolygon(run);
              painter.restore();
            } else {
              painter.drawPolyline(run);
            }
          }
    const double r = Px(kPointRadius);
    for (const QPointF& p : shape.points)
      if (QRectF(p.x() - d, p.y() - d, 2 * d, 2 * d).intersects(area)) painter.drawEllipse(p, r, r);
  }
}

void TDecorationPainter::PaintTitle(QPainter& painter) const {
  const QRectF band(0, 0, FFrame.width, FTitleBottom);
  painter.fillRect(band, kPanel);
  const QFont font = TypeFace(FontPx(kTitlePoints), true);
  painter.setFont(font);
  painter.setPen(kInk);
  const QRectF room = band.adjusted(Px(kMargin), 0, -Px(kMargin), 0);
  const QString text =
      QFontMetricsF(font).elidedText(OneLine(FDecorations.title), Qt::ElideRight, room.width());
  painter.drawText(room, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void TDecorationPainter::PaintNorthArrow(QPainter& painter) const {
  const QFont font = TypeFace(FontPx(kLabelPoints + 2), true);
  const QFontMetricsF metrics(font);
  const double w = Px(kArrowWidth), h = Px(kArrowHeight);
  const double letter = metrics.height();
  const QRectF box(FFrame.width - Px(kMargin) - w - 2 * Px(kPad), FTitleBottom + Px(kMargin),
                   w + 2 * Px(kPad), letter + h + 2 * Px(kPad));
  painter.setPen(Qt::NoPen);
  painter.setBrush(kPanel);
  painter.drawRoundedRect(box, Px(3), Px(3));
  painter.setFont(font);
  painter.setPen(kInk);
  painter.drawText(QRectF(box.left(), box.top() + Px(kPad), box.width(), letter), Qt::AlignCenter,
                   QStringLiteral("N"));
  // A split arrowhead: the western half dark, the eastern half light with a dark edge.
  const double cx = box.center().x(), top = box.top() + Px(kPad) + letter;
  const QPointF tip(cx, top), left(cx - w / 2, top + h), right(cx + w / 2, top + h),
      notch(cx, top + h * 0.72);
  painter.setPen(QPen(kInk, Px(1), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(QColor(255, 255, 255));
  painter.drawPolygon(QPolygonF({tip, right, notch}));
  painter.setBrush(kInk);
  painter.drawPolygon(QPolygonF({tip, notch, left}));
}

void TDecorationPainter::PaintScaleBar(QPainter& painter) const {
  const double most = std::min(Px(kScaleBarMost), FFrame.width * 0.4);
  const TScaleBarLength bar = ChooseScaleBar(GroundMetresPerPixel(*FFrame.world, FFrame.height),
                                             most, FDecorations.scaleBar);
  if (bar.pixels <= 0) return;
  const QFont font = TypeFace(FontPx(kLabelPoints), false);
  const QFontMetricsF metrics(font);
  const QString label = QString::fromStdString(bar.label);
  const double pad = Px(kPad), barHeight = Px(kScaleBarHeight);
  const double boxWidth = std::max(bar.pixels, metrics.horizontalAdvance(label)) + 2 * pad;
  const double boxHeight = metrics.height() + barHeight + 3 * pad;
  const QRectF box(Px(kMargin), FFrame.height - Px(kMargin) - boxHeight, boxWidth, boxHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kPanel);
  painter.drawRoundedRect(box, Px(3), Px(3));
  painter.setFont(font);
  painter.setPen(kInk);
  painter.drawText(QRectF(box.left() + pad, box.top() + pad, boxWidth - 2 * pad, metrics.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, label);
  // The bar's two halves dark and light, its length exactly the distance told.
  const QRectF whole(box.left() + pad, box.bottom() - pad - barHeight, bar.pixels, barHeight);
  painter.fillRect(QRectF(whole.left(), whole.top(), whole.width() / 2, barHeight), kInk);
  painter.fillRect(QRectF(whole.center().x(), whole.top(), whole.width() / 2, barHeight),
                   QColor(255, 255, 255));
  painter.setPen(QPen(kInk, Px(1)));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(whole);
}

void TDecorationPainter::PaintAttribution(QPainter& painter) const {
  const QFont font = TypeFace(FontPx(kAttributionPoints), false);
  const QFontMetricsF metrics(font);
  const double pad = Px(kPad) / 2;
  // Beside the scale bar's corner, never over it.
  double room = FFrame.width - 2 * Px(kMargin) - 2 * pad;
  if (FDecorations.scaleBar != ScaleBarUnits::None && FFrame.world)
    room -= std::min(Px(kScaleBarMost), FFrame.width * 0.4) + 2 * Px(kPad) + Px(kMargin);
  if (room <= 0) return;
  const QString text =
      metrics.elidedText(OneLine(FDecorations.attributionText), Qt::ElideRight, room);
  const double width = metrics.horizontalAdvance(text) + 2 * pad;
  const double height = metrics.height() + 2 * pad;
  const QRectF box(FFrame.width - Px(kMargin) - width, FFrame.height - Px(kMargin) - height, width,
                   height);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kPanel);
  painter.drawRect(box);
  painter.setFont(font);
  painter.setPen(kInk);
  painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void PaintDecorations(QPainter& painter, const Decorations& decorations, const TDecorFrame& frame) {
  TDecorationPainter(decorations, frame).Paint(painter);
}

}  // namespace orv
