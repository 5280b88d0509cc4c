// The decorations: the scale bar's length (pure), and the painter on real images: the bar
// as long as it says, a title legible at the picture's density, overlays across the
// antimeridian, and a picture decorated a strip at a time exactly as when painted whole.
#include <QImage>
#include <QPainter>
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "decor/decor_painter.h"
#include "decor/decorated_rows.h"
#include "decor/scale_bar.h"

using namespace orv;

namespace {

// Ground metres per page pixel at `lat` and `zoom`, from the sphere's circumference.
double GroundPerPixel(double lat, int zoom, double scale) {
  return 2 * std::numbers::pi * 6378137.0 * std::cos(lat * std::numbers::pi / 180) /
         (256.0 * std::pow(2.0, zoom) * scale);
}

TEST(ScaleBar, IsARoundLengthTrueAtTheMapsCentre) {
  const struct {
    double lat;
    int zoom;
    double scale;
    double most;
    ScaleBarUnits units;
    const char* label;
    double metres;
  } cases[] = {
      {18.25, 12, 1, 150, ScaleBarUnits::Metric, "5 km", 5000},
      {60, 16, 1, 150, ScaleBarUnits::Metric, "100 m", 100},
      {0, 3, 2, 300, ScaleBarUnits::Metric, "2000 km", 2e6},
      {-33.9, 20, 1, 150, ScaleBarUnits::Metric, "10 m", 10},
      {18.25, 12, 1, 150, ScaleBarUnits::Imperial, "2 mi", 2 * 1609.344},
      {45, 18, 1, 150, ScaleBarUnits::Imperial, "200 ft", 200 * 0.3048},
  };
  for (const auto& c : cases) {
    // The picture's world as the file road computes it, 640 x 481 (a middle row of its own).
    const WorldFile world = ComputeWorldFile({c.lat, 10.0}, c.zoom, 640, 481, c.scale);
    const double perPixel = GroundPerPixel(c.lat, c.zoom, c.scale);
    EXPECT_NEAR(GroundMetresPerPixel(world, 481), perPixel, perPixel * 1e-9);
    const TScaleBarLength bar = ChooseScaleBar(perPixel, c.most, c.units);
    EXPECT_EQ(bar.label, c.label) << c.lat << " " << c.zoom;
    EXPECT_NEAR(bar.pixels, c.metres / perPixel, 0.01) << c.label;
    EXPECT_LE(bar.pixels, c.most);
    // The next round length would not have fitted.
    EXPECT_GT(bar.pixels * (std::string(c.label).starts_with("2") ? 2.5 : 2), c.most) << c.label;
  }
  EXPECT_EQ(ChooseScaleBar(0, 150, ScaleBarUnits::Metric).pixels, 0);
  EXPECT_EQ(ChooseScaleBar(std::nan(""), 150, ScaleBarUnits::Metric).pixels, 0);
}

bool Inked(QRgb p) { return qRed(p) < 200 || qGreen(p) < 200 || qBlue(p) < 200; }

QImage White(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(Qt::white);
  return image;
}

TDecorFrame Frame(LatLon place, int zoom, int w, int h, int dpi = 0, double scale = 1) {
  TDecorFrame f;
  f.width = w;
  f.height = h;
  f.world = ComputeWorldFile(place, zoom, w, h, scale);
  f.dpi = dpi;
  f.scale = scale;
  return f;
}

TEST(DecorPainter, TheScaleBarIsDrawnAsLongAsItSays) {
  for (const double scale : {1.0, 2.0}) {
    const int w = static_cast<int>(640 * scale), h = static_cast<int>(480 * scale);
    const TDecorFrame frame = Frame({18.25, 109.5}, 12, w, h, 0, scale);
    Decorations d;
    d.scaleBar = ScaleBarUnits::Metric;
    QImage image = White(w, h);
    QPainter painter(&image);
    PaintDecorations(painter, d, frame);
    painter.end();
    const double want = 5000 / GroundPerPixel(18.25, 12, scale);
    // The bar's outline is the longest run of ink in a row: the bar and its pen's width.
    int longest = 0;
    for (int y = h / 2; y < h; ++y)
      for (int x = 0, run = 0; x < w / 2; ++x) {
        run = Inked(image.pixel(x, y)) ? run + 1 : 0;
        longest = std::max(longest, run);
      }
    // (Each antialiased end may touch one pixel more.)
    EXPECT_NEAR(longest, want + scale, 1.5) << scale;
  }
}

// The dark pixels' rows and columns.
QRect InkBounds(const QImage& image) {
  QRect r;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qGray(image.pixel(x, y)) < 100) r |= QRect(x, y, 1, 1);
  return r;
}

TEST(DecorPainter, TheTitleIsLegibleAtThePicturesDensity) {
  Decorations d;
  d.title = "Harbour walk\nwith a line break";
  QRect at96, at300;
  for (const int dpi : {0, 300}) {
    QImage image = White(2400, 600);
    QPainter painter(&image);
    TDecorFrame frame = Frame({18.25, 109.5}, 12, 2400, 600, dpi);
    PaintDecorations(painter, d, frame);
    painter.end();
    (dpi ? at300 : at96) = InkBounds(image);
  }
  ASSERT_TRUE(at96.isValid() && at300.isValid());
  // 14 points: about 19 pixels of type at 96 dpi, and 300/96 times that at 300 dpi.
  EXPECT_GT(at96.height(), 10);
  EXPECT_LT(at96.height(), 30);
  EXPECT_NEAR(static_cast<double>(at300.height()) / at96.height(), 300.0 / 96, 0.4);
  EXPECT_NEAR(static_cast<double>(at300.width()) / at96.width(), 300.0 / 96, 0.4);
  // Centred at the top, on one line.
  for (const QRect& r : {at96, at300}) {
    EXPECT_NEAR(r.center().x(), 1200, 8);
    EXPECT_LT(r.top(), r.height());
  }
}

TEST(DecorPainter, AnOverlayAcrossTheAntimeridianIsDrawnTheShortWay) {
  auto overlay = std::make_shared<TOverlay>();
  TOverlayFeature line;
  line.kind = TOverlayFeature::Kind::Lines;
  line.paths = {{{179.9, 0}, {-179.9, 0}}};
  overlay->features.push_back(line);
  Decorations d;
  d.overlays.push_back(overlay);
  QImage image = White(400, 200);
  QPainter painter(&image);
  // Centred on the antimeridian at zoom 8: the 0.2 degrees are 36 pixels.
  PaintDecorations(painter, d, Frame({0, 180}, 8, 400, 200));
  painter.end();
  const QRect ink = [&] {
    QRect r;
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 400; ++x)
        if (Inked(image.pixel(x, y))) r |= QRect(x, y, 1, 1);
    return r;
  }();
  ASSERT_TRUE(ink.isValid());
  EXPECT_NEAR(ink.width(), 36.4 + 3, 2);
  EXPECT_NEAR(ink.center().x(), 200, 1);
  EXPECT_NEAR(ink.center().y(), 100, 1);
}

// A picture as a writer reads it, which also keeps the rule of a picture drawn in bands:
// each row once, in one direction.
class TOrderedRows : public TPictureRows {
 public:
  explicit TOrderedRows(QImage image) : FImage(std::move(image)) {}
  int32_t Width() const override { return FImage.width(); }
  int32_t Height() const override { return FImage.height(); }
  const uint8_t* Row(int32_t y, uint8_t*) const override {
    if (!FRead.empty()) {
      const bool upwards = FRead.size() > 1 ? FRead[1] < FRead[0] : y < FRead.back();
      EXPECT_EQ(y, FRead.back() + (upwards ? -1 : 1)) << "row read out of order";
    }
    FRead.push_back(y);
    return FImage.constScanLine(y);
  }
  mutable std::vector<int32_t> FRead;

 private:
  QImage FImage;
};

TEST(DecoratedRows, AStripAtATimeIsThePicturePaintedWhole) {
  const int w = 500, h = 700;  // three strips
  QImage map(w, h, QImage::Format_BGR888);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) map.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  const TDecorFrame frame = Frame({18.25, 109.5}, 12, w, h, 150, 1);
  auto overlay = std::make_shared<TOverlay>();
  TOverlayFeature line, polygon, point;
  line.kind = TOverlayFeature::Kind::Lines;
  line.paths = {{{109.45, 18.30}, {109.55, 18.20}}};  // across both strip edges
  polygon.kind = TOverlayFeature::Kind::Polygons;
  polygon.paths = {{{109.46, 18.30}, {109.54, 18.30}, {109.54, 18.20}, {109.46, 18.30}}};
  point.kind = TOverlayFeature::Kind::Points;
  point.paths = {{{109.5, 18.25}}};
  overlay->features = {line, polygon, point};
  Decorations d;
  d.title = "Strips";
  d.attribution = true;
  d.attributionText = "© Testers";
  d.scaleBar = ScaleBarUnits::Imperial;
  d.northArrow = true;
  d.overlays.push_back(overlay);

  QImage whole = map.copy();
  {
    QPainter painter(&whole);
    PaintDecorations(painter, d, frame);
  }
  ASSERT_NE(whole, map);
  for (const bool upwards : {false, true}) {
    const TOrderedRows rows(map);
    const TDecoratedRows decorated(rows, d, frame);
    std::vector<uint8_t> scratch(3 * w);
    int worst = 0;
    for (int i = 0; i < h; ++i) {
      const int y = upwards ? h - 1 - i : i;
      const uint8_t* got = decorated.Row(y, scratch.data());
      const uint8_t* want = whole.constScanLine(y);
      for (int b = 0; b < 3 * w; ++b) worst = std::max(worst, std::abs(got[b] - want[b]));
    }
    // A line is stroked from where it comes within reach of the strip, so its antialiased
    // edge may differ by a few levels; a seam or a strip out of place would differ by far more.
    EXPECT_LE(worst, 6) << (upwards ? "bottom row first" : "top row first");
    EXPECT_EQ(rows.FRead.size(), static_cast<size_t>(h));
  }
}

}  // namespace
