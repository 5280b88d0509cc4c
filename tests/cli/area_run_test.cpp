// Pictures by area, by paper and per feature, made by the built program against the local
// map server and read back by GDAL and ImageMagick, as a GIS or print user would.
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <algorithm>
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

using namespace orv;
using namespace orv::test;

namespace {

class AreaRun : public CliFixture {};

constexpr double kEarthRadius = 6378137.0;
constexpr double kPi = 3.14159265358979323846;
double MercX(double lon) { return kEarthRadius * lon * kPi / 180; }
double MercY(double lat) { return kEarthRadius * std::log(std::tan(kPi / 4 + lat * kPi / 360)); }

// The picture GDAL opens, a PNG through its world file and a GeoTIFF through its tags,
// covers the asked area to within half a pixel at every edge, and the map's marks inside
// it lie where GDAL puts their points.
TEST_F(AreaRun, ABboxCaptureCoversTheAreaInGdal) {
  const double west = 10, south = 50, east = 10.6, north = 50.3;
  const double marks[2][2] = {{50.1, 10.2}, {50.25, 10.5}};
  WriteSettings(server->MapTemplate().toStdString(),
                QStringLiteral("http://127.0.0.1:%1/mercator?q=%s&z=%d&marks=50.1,10.2;50.25,10.5")
                    .arg(server->Port())
                    .toStdString());
  for (const QString name : {"area.png", "area.tif"}) {
    SCOPED_TRACE(name.toStdString());
    QStringList args{"capture", "--service", "global", "--bbox", "10,50,10.6,50.3",
                     "--width", "1000",      "-o",     name};
    if (name.endsWith(".png")) args << "--world-file";
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    // The zoom and scale chosen are told (1000 pixels: zoom 11 at a fractional scale).
    EXPECT_TRUE(Has(r.err, "zoom 11, scale 1.14")) << r.err;

    const fs::path path = At(name.toStdString());
    const QJsonObject info =
        QJsonDocument::fromJson(
            RunTool("gdalinfo", {"-json", QString::fromStdString(path.string())}).toUtf8())
            .object();
    EXPECT_TRUE(info["coordinateSystem"]["wkt"].toString().contains("ID[\"EPSG\",3857]]"));
    ASSERT_EQ(info["size"].toArray().at(0).toInt(), 1000);
    const QJsonArray t = info["geoTransform"].toArray();
    const double pixel = t.at(1).toDouble();
    const int height = info["size"].toArray().at(1).toInt();
    EXPECT_NEAR(t.at(0).toDouble(), MercX(west), pixel / 2);
    EXPECT_NEAR(t.at(3).toDouble(), MercY(north), pixel / 2);
    EXPECT_NEAR(t.at(0).toDouble() + 1000 * pixel, MercX(east), pixel / 2);
    EXPECT_NEAR(t.at(3).toDouble() + height * t.at(5).toDouble(), MercY(south), pixel / 2);
    if (!name.endsWith(".png")) continue;

    const QImage picture(QString::fromStdString(path.string()));
    ASSERT_EQ(picture.size(), QSize(1000, height));
    for (int i = 0; i < 2; ++i) {
      const int x = static_cast<int>((MercX(marks[i][1]) - t.at(0).toDouble()) / pixel);
      const int y =
          static_cast<int>((MercY(marks[i][0]) - t.at(3).toDouble()) / t.at(5).toDouble());
      EXPECT_EQ(Rgb(picture, x, y), kMercatorMarks[i]) << "mark " << i << " at " << x << "," << y;
    }
  }
}

double Density(const fs::path& picture) {
  const QStringList xy = RunTool("identify", {"-units", "PixelsPerInch", "-format", "%x %y",
                                              QString::fromStdString(picture.string())})
                             .split(' ');
  EXPECT_EQ(xy.size(), 2) << picture;
  return xy.size() == 2 && xy[0] == xy[1] ? xy[0].toDouble() : -1;
}

// An A4 sheet at 300 dpi is 2480 x 3508 pixels and says so; the other formats carry a
// job file's dpi too.
TEST_F(AreaRun, APictureForPrintCarriesItsDpi) {
  Result r =
      Run({"capture", "--place", "18.25,109.5", "--paper", "A4", "--dpi", "300", "-o", "a4.png"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(QImage(QString::fromStdString(At("a4.png").string())).size(), QSize(2480, 3508));
  EXPECT_NEAR(Density(At("a4.png")), 300, 0.01);

  WriteAll(At("print.csv"),
           "place,size,dpi,output\n"
           "\"18.25,109.5\",120x90,150,d.jpg\n"
           "\"18.25,109.5\",120x90,150,d.bmp\n"
           "\"18.25,109.5\",120x90,150,d.tif\n");
  r = Run({"batch", "print.csv", "-o", "out"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"out/d.jpg", "out/d.bmp", "out/d.tif"}) {
    SCOPED_TRACE(name);
    EXPECT_NEAR(Density(At(name)), 150, 0.01);
  }
}

// One picture per feature of a GeoJSON layer, named by a property, with world files; the
// feature without a geometry fails alone, naming its number.
TEST_F(AreaRun, AnAtlasMakesOnePicturePerFeature) {
  WriteAll(At("layer.geojson"), R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "Harbour"},
     "geometry": {"type": "Polygon",
                  "coordinates": [[[109.45, 18.2], [109.55, 18.2], [109.55, 18.26], [109.45, 18.2]]]}},
    {"type": "Feature", "properties": {"name": "Lost"}, "geometry": null},
    {"type": "Feature", "properties": {"name": "Tower"},
     "geometry": {"type": "Point", "coordinates": [109.5, 18.25]}}]})");
  const Result r = Run({"batch", "layer.geojson", "-o", "out", "--width", "400", "--margin", "10%",
                        "--name-field", "name", "--zoom", "15", "--world-file"});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "feature 2: the feature has no geometry")) << r.err;
  EXPECT_TRUE(Has(r.err, "feature 1: zoom ")) << r.err;
  EXPECT_TRUE(Has(r.err, "feature 3: zoom 15, scale 1, 400 x ")) << r.err;
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"layer.geojson", "out/Harbour.pgw", "out/Harbour.png",
                                      "out/Harbour.png.aux.xml", "out/Harbour.prj", "out/Tower.pgw",
                                      "out/Tower.png", "out/Tower.png.aux.xml", "out/Tower.prj"}));
  EXPECT_EQ(QImage(QString::fromStdString(At("out/Harbour.png").string())).width(), 400);
}

// --outline-feature draws each feature over its own picture where its world file puts it,
// and nothing else: every pixel that is not the page's lies on the feature's outline.
TEST_F(AreaRun, AnAtlasOutlinesEachFeatureOnItsPicture) {
  const double ring[4][2] = {{109.45, 18.2}, {109.55, 18.2}, {109.55, 18.26}, {109.45, 18.2}};
  WriteAll(At("layer.geojson"), R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"stroke": "#ffffff", "stroke-width": 2},
     "geometry": {"type": "Polygon",
                  "coordinates": [[[109.45, 18.2], [109.55, 18.2], [109.55, 18.26], [109.45, 18.2]]]}}]})");
  const Result r = Run({"batch", "layer.geojson", "-o", "out", "--width", "600", "--margin", "20%",
                        "--outline-feature", "--world-file"});
  ASSERT_EQ(r.code, 0) << r.err;
  const QImage picture(QString::fromStdString(At("out/feature1.png").string()));
  ASSERT_FALSE(picture.isNull());
  // Where the world file puts the ring's corners (it names pixel centres).
  std::istringstream world(ReadAll(At("out/feature1.pgw")));
  double a, d, b, e, c, f;
  world >> a >> d >> b >> e >> c >> f;
  std::vector<QPointF> corners;
  for (const auto& p : ring)
    corners.emplace_back((MercX(p[0]) - c) / a + 0.5, (MercY(p[1]) - f) / e + 0.5);
  const auto toOutline = [&](QPointF q) {
    double best = 1e9;
    for (size_t i = 0; i + 1 < corners.size(); ++i) {
      const QPointF u = corners[i], v = corners[i + 1], uv = v - u;
      const double t =
          std::clamp(QPointF::dotProduct(q - u, uv) / QPointF::dotProduct(uv, uv), 0.0, 1.0);
      const QPointF nearest = u + t * uv;
      best = std::min(best, std::hypot(q.x() - nearest.x(), q.y() - nearest.y()));
    }
    return best;
  };
  int white = 0, stray = 0;
  for (int y = kMarkSize; y < picture.height() - kMarkSize; ++y)
    for (int x = 0; x < picture.width(); ++x) {
      const unsigned rgb = Rgb(picture, x, y);
      // (The page drawn at a fractional scale: its background within a level or two.)
      const QColor seen(rgb), page(kPageBackground);
      if (std::abs(seen.red() - page.red()) + std::abs(seen.green() - page.green()) +
              std::abs(seen.blue() - page.blue()) <=
          6)
        continue;
      const double away = toOutline(QPointF(x + 0.5, y + 0.5));
      white += rgb == 0xFFFFFF && away < 0.6;
      stray += away > 2.5;
    }
  EXPECT_GT(white, 300) << "the outline, solid along its length";
  EXPECT_EQ(stray, 0);
}

}  // namespace
