// Pages made with the map libraries that real sites use, and pages that probe where a
// capture can go wrong, through `orvanta capture` as a user runs it: without a display,
// so that WebGL must come from the program's own (Xvfb and Mesa's software OpenGL).
#include <QImage>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <cmath>

#include <gtest/gtest.h>

#include "capture/capture_mark.h"
#include "cli/cli_fixture.h"
#include "support/web_maps.h"

using namespace orv::test;

namespace {

class WebMaps : public CliFixture {
 protected:
  void SetUp() override {
    if (WebMapLibraries().isEmpty())
      GTEST_SKIP() << "the map libraries are not installed: tests/webmaps/install.sh FOLDER "
                      "and ORVANTA_WEBMAP_LIBS=FOLDER/node_modules (scripts/test.sh does both)";
    CliFixture::SetUp();
  }
  Result Capture(const QString& target, const QString& size, const QString& output,
                 const QStringList& more = {}, const std::map<QString, QString>& env = {}) {
    return Run(
        QStringList{"capture", "--place", "x", "--size", size, "-o", output, "--url-template",
                    Url(target + (target.contains('?') ? "&" : "?") + "q=%s&zoom=%d")} +
            more,
        "", env);
  }
  QImage Picture(const std::string& name) const {
    return QImage(QString::fromStdString(At(name).string()));
  }
};

// Sampled every 8 pixels: how many show the map's background (a tile that is not there).
int BackgroundPixels(const QImage& picture) {
  int n = 0;
  for (int y = 4; y < picture.height(); y += 8)
    for (int x = 4; x < picture.width(); x += 8) n += Rgb(picture, x, y) == kWebMapBackground;
  return n;
}

bool Near(unsigned a, unsigned b, int tolerance) {
  for (int shift : {0, 8, 16})
    if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
        tolerance)
      return false;
  return true;
}

// Every tile of Leaflet and OpenLayers, and the WebGL map of MapLibre with its vector layer
// (fetched by the library's worker), also at twice the device pixels.
TEST_F(WebMaps, EveryTileAndTheWebGlLayerAreInThePicture) {
  QImageReader::setAllocationLimit(0);  // the largest pictures are beyond Qt's default
  struct Case {
    const char* page;
    const char* size;
    QStringList more;
    int width, height;
  };
  const Case cases[] = {
      {"/web/leaflet?z=5", "1280x720", {}, 1280, 720},
      {"/web/ol?z=5", "1280x720", {}, 1280, 720},
      {"/web/maplibre?z=5", "1024x768", {}, 1024, 768},
      // Its worker loaded from an address: its requests are watched to their end too.
      {"/web/maplibre-csp?z=5", "800x600", {}, 800, 600},
      {"/web/ol?z=6", "800x600", {"--scale", "2"}, 1600, 1200},
      {"/web/maplibre?z=5", "640x480", {"--scale", "2"}, 1280, 960},
      // Beyond one frame: drawn in bands (hundreds of tiles: a longer bound, with room for a
      // loaded machine, where one took 60 s instead of 20).
      {"/web/leaflet?z=6", "4200x4200", {"--scale", "2", "--timeout", "120"}, 8400, 8400},
      {"/web/maplibre?z=6", "4200x4200", {"--scale", "2", "--timeout", "120"}, 8400, 8400},
      // Wider than the engine draws the surface Leaflet's tiles blend in: in columns.
      {"/web/leaflet?z=6", "20000x600", {"--timeout", "120"}, 20000, 600},
      // About 1300 tiles, which wait their turn in the engine, six at a time to the server,
      // for longer than the bound on one request.
      {"/web/leaflet?z=6", "9000x9000", {"--timeout", "120"}, 9000, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.page) + " " + c.size + " " + c.more.join(' ').toStdString());
    // Short bounds: a request whose end is not seen (a worker's, say) would fail the job.
    const QStringList bound =
        c.more.contains("--timeout") ? QStringList() : QStringList{"--timeout", "20"};
    const Result r = Capture(c.page, c.size, "map.png", c.more + bound);
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage picture = Picture("map.png");
    ASSERT_EQ(picture.size(), QSize(c.width, c.height));
    EXPECT_EQ(BackgroundPixels(picture), 0);
    if (QString(c.page).contains("maplibre")) {
      EXPECT_PRED3(Near, Rgb(picture, c.width / 2, c.height / 2), kWebMapPoint, 8)
          << "the vector layer's point at the centre";
    }
  }
}

// Pages where the frame proof once could not see its mark, or which hold a capture back
// for ever: each is captured right, or fails with its own message.
// A page whose tiles alone take longer than 60 s to arrive (each 750 ms late, over the
// engine's 6 connections to their host) is taken whole with the default timeout, which
// grows with its device pixels (at scale 2, 125 million: 186 s, so that a slow machine's
// drawing still fits beside the tiles' 65 s).
TEST_F(WebMaps, ALargePageFarPastAMinuteOfLoadingIsTakenWithDefaults) {
  const int before = server->WebTilesAnswered();
  const Result r = Capture("/web/leaflet?z=6&lat=750", "5600x5600", "large.png", {"--scale", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  QImageReader::setAllocationLimit(0);  // 500 MB decoded
  const QImage picture = Picture("large.png");
  ASSERT_EQ(picture.size(), QSize(11200, 11200));
  EXPECT_EQ(BackgroundPixels(picture), 0);
  const int tiles = server->WebTilesAnswered() - before;
  EXPECT_GT(tiles * 0.75 / 6, 60) << tiles << " tiles";
}

TEST_F(WebMaps, ProbePagesAreCapturedOrFailWithTheirOwnMessage) {
  struct Case {
    const char* page;
    int code;
    const char* message;  // a part of what stderr says; "" for nothing
    QPoint at;            // a pixel to check in the picture (code 0)
    unsigned colour;
  };
  const Case cases[] = {
      {"/probe/tall", 0, "", {637, 240}, kProbeBlue},  // no scroll bar in the picture
      {"/probe/filter", 0, "", {320, 240}, 0x4C4C4C},  // grey of kProbeRed
      {"/probe/zoom", 0, "", {90, 90}, kProbeRed},
      {"/probe/dialog", 0, "", {320, 240}, kProbeGreen},
      {"/probe/hidediv", 0, "", {320, 240}, kProbeBlue},
      {"/probe/svg", 0, "", {320, 240}, kProbeBlue},
      {"/probe/lazy", 0, "", {320, 240}, kProbeBlue},
      // Workers from an address whose requests end before the protocol reaches them: their
      // ends are seen all the same (green once all four have their answer).
      {"/probe/earlyworker", 0, "", {320, 240}, kProbeGreen},
      // A worker made from a blob runs the page's code as it is: strict stays strict. Its
      // request, slower than the page, is waited for (green once it has its answer).
      {"/probe/strictworker", 0, "", {320, 240}, kProbeGreen},
      {"/web/leaflet?z=5&stall=5", 1, "parts of the map did not load", {}, 0},
      // The page cannot end its own requests for the watch: it is not taken early.
      {"/probe/forge", 1, "1 part of the map did not load", {}, 0},
      {"/probe/animated", 0, "warning: ", {}, 0},
      // A page that changes during the proof is waited for again: taken once its fade is
      // over, without a warning.
      {"/probe/markfade", 0, "", {320, 240}, kProbeRed},
      // A page whose scripts never rest is taken after the bound, with a warning.
      {"/probe/tick", 0, "never rested (its scripts kept the page busy)", {320, 240}, kProbeGreen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page);
    fs::remove(At("probe.png"));
    const Result r = Capture(c.page, "640x480", "probe.png", {"--timeout", "12"});
    ASSERT_EQ(r.code, c.code) << r.err;
    if (*c.message) {
      EXPECT_TRUE(Has(r.err, c.message)) << r.err;
    } else {
      EXPECT_EQ(r.err, "");
    }
    if (c.code != 0) {
      EXPECT_FALSE(fs::exists(At("probe.png")));
      continue;
    }
    const QImage picture = Picture("probe.png");
    ASSERT_EQ(picture.size(), QSize(640, 480));
    if (!c.at.isNull()) {
      EXPECT_PRED3(Near, Rgb(picture, c.at.x(), c.at.y()), c.colour, 3)
          << std::hex << Rgb(picture, c.at.x(), c.at.y());
    }
  }
}

// A map in a frame of another origin: its requests' ends are seen, so the page does not
// wait for them to count as failed (the bound here is half of --timeout).
TEST_F(WebMaps, AMapInAFrameOfAnotherOriginIsWaitedForAndWhole) {
  const Result r = Capture("/probe/iframe", "800x600", "frame.png", {"--timeout", "12"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(BackgroundPixels(Picture("frame.png")), 0);
}

// --allow-partial writes what the page shows, never the capture's own mark, and says why.
TEST_F(WebMaps, APartialPictureNamesWhatDidNotLoad) {
  const Result r = Capture("/web/leaflet?z=5&stall=5", "640x480", "partial.png",
                           {"--timeout", "8", "--allow-partial"});
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "warning: ")) << r.err;
  EXPECT_TRUE(Has(r.err, "/xyz/")) << r.err;
  const QImage picture = Picture("partial.png");
  ASSERT_EQ(picture.size(), QSize(640, 480));
  EXPECT_GT(BackgroundPixels(picture), 0);  // the stalled tiles
  // No row the capture's mark covers shows its stripes.
  for (int y = 0; y < orv::kCaptureMarkCss; ++y) {
    orv::TMarkRow row;
    for (int x = 0; x < 48; ++x) row.push_back(picture.pixel(x, y));
    EXPECT_FALSE(orv::FindCaptureMark(row)) << "row " << y;
  }
}

// A page whose renderer dies fails at once with its own message, not after the timeout.
TEST_F(WebMaps, ARendererThatDiesFailsWithItsOwnMessage) {
  const Result r = Capture("/probe/crash", "640x480", "crash.png", {"--timeout", "50"},
                           {{"QTWEBENGINE_CHROMIUM_FLAGS", "--js-flags=--max-old-space-size=48"}});
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "renderer")) << r.err;
  EXPECT_FALSE(Has(r.err, "did not finish drawing")) << r.err;
  EXPECT_FALSE(fs::exists(At("crash.png")));
}

// --wait-for: the page's own signal that its map is drawn.
TEST_F(WebMaps, WaitForTakesThePagesOwnSignal) {
  const Result r = Capture("/web/maplibre?z=5", "640x480", "idle.png",
                           {"--wait-for", "window.mapIdle === true", "--timeout", "30"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_PRED3(Near, Rgb(Picture("idle.png"), 320, 240), kWebMapPoint, 8);
  const Result never = Capture("/probe/tall", "640x480", "never.png",
                               {"--wait-for", "window.neverTrue", "--timeout", "4"});
  EXPECT_EQ(never.code, 1);
  EXPECT_TRUE(Has(never.err, "--wait-for")) << never.err;
}

// Where WebGL cannot be had (no display and no Xvfb to make one), a WebGL map fails with
// that reason instead of writing the page's error as a picture.
TEST_F(WebMaps, WithoutOpenGlAWebGlMapFailsSayingWhy) {
  const Result r = Capture("/web/maplibre?z=5", "640x480", "nogl.png", {"--timeout", "20"},
                           {{"PATH", "/nonexistent"}});
  ASSERT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "WebGL")) << r.err;
  EXPECT_TRUE(Has(r.err, "Xvfb")) << r.err;
  EXPECT_FALSE(fs::exists(At("nogl.png")));
}

// Web Mercator (EPSG:3857), in metres.
constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;
constexpr double kHalfWorld = kPi * kEarthRadius;
double MercX(double lon) { return kEarthRadius * lon * kPi / 180; }
double MercY(double lat) { return kEarthRadius * std::log(std::tan(kPi / 4 + lat * kPi / 360)); }

// Where a picture lies on the map as GDAL reads it (a PNG through its world file, a GeoTIFF
// through its tags): its top-left corner and the side of its square pixels, in metres.
struct Georeference {
  double left = 0, top = 0, pixel = 0;
  int width = 0, height = 0;
  double Right() const { return left + width * pixel; }
  double Bottom() const { return top - height * pixel; }
};

Georeference GdalGeoreference(const fs::path& picture) {
  if (QStandardPaths::findExecutable("gdalinfo").isEmpty()) {
    ADD_FAILURE() << "gdalinfo (Debian's gdal-bin) is needed: bash scripts/deps.sh";
    return {};
  }
  QProcess p;
  p.start("gdalinfo", {"-json", QString::fromStdString(picture.string())});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  const QJsonObject info = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  EXPECT_TRUE(info["coordinateSystem"]["wkt"].toString().contains("ID[\"EPSG\",3857]]")) << picture;
  const QJsonArray t = info["geoTransform"].toArray();
  EXPECT_EQ(t.at(2).toDouble(), 0);
  EXPECT_EQ(t.at(4).toDouble(), 0);
  EXPECT_DOUBLE_EQ(t.at(5).toDouble(), -t.at(1).toDouble()) << "square pixels, rows south";
  return {t.at(0).toDouble(), t.at(3).toDouble(), t.at(1).toDouble(),
          info["size"].toArray().at(0).toInt(), info["size"].toArray().at(1).toInt()};
}

// The pixels among columns x rows that are not the colour of the Leaflet page's tile at
// `zoom` that the georeference puts them on (the first few, as "x,y: #colour, tile's
// #colour", then how many of how many were looked at), leaving out those within `margin`
// pixels of a tile's edge.
std::vector<std::string> PixelsOffTheirTile(const QImage& picture, const Georeference& geo,
                                            int zoom, const std::vector<int>& columns,
                                            const std::vector<int>& rows, double margin) {
  const double tiles = std::ldexp(1.0, zoom);
  const double tileSide = 2 * kHalfWorld / tiles / geo.pixel;  // in picture pixels
  std::vector<std::string> wrong;
  int checked = 0, off = 0;
  for (int y : rows) {
    const double ty = (kHalfWorld - (geo.top - (y + 0.5) * geo.pixel)) / (2 * kHalfWorld) * tiles;
    if (std::min(ty - std::floor(ty), std::ceil(ty) - ty) * tileSide < margin) continue;
    for (int x : columns) {
      const double tx = (geo.left + (x + 0.5) * geo.pixel + kHalfWorld) / (2 * kHalfWorld) * tiles;
      if (std::min(tx - std::floor(tx), std::ceil(tx) - tx) * tileSide < margin) continue;
      ++checked;
      const unsigned want =
          XyzTileColour(zoom, static_cast<int>(std::floor(tx)), static_cast<int>(std::floor(ty)));
      const unsigned got = Rgb(picture, x, y);
      if (Near(got, want, 2)) continue;
      if (++off <= 8)
        wrong.push_back(QStringLiteral("%1,%2: #%3, tile's #%4")
                            .arg(x)
                            .arg(y)
                            .arg(got, 6, 16, QChar('0'))
                            .arg(want, 6, 16, QChar('0'))
                            .toStdString());
    }
  }
  EXPECT_GT(checked, 0) << "no pixel away from a tile's edge";
  if (off > 8) wrong.push_back(QStringLiteral("%1 of %2").arg(off).arg(checked).toStdString());
  return wrong;
}

std::vector<int> Range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int i = from; i < to; i += step) v.push_back(i);
  return v;
}

// An area at a zoom of its own, on the page's native tiles at scale 1: the picture is the
// area's size at that zoom (2^20 pixels around the world at zoom 12), GDAL puts its edges
// on the area's within half a pixel, and every tile lies where that georeference says
// (a pixel away from its edges, Leaflet placing its tiles on whole pixels).
TEST_F(WebMaps, AnAreaAtItsZoomLiesOnItsTilesWhereGdalSays) {
  const double west = 10.03, south = 50.02, east = 10.31, north = 50.17;
  const int width = static_cast<int>(
      std::lround((MercX(east) - MercX(west)) / kHalfWorld / 2 * std::ldexp(1.0, 20)));
  const int height = static_cast<int>(
      std::lround((MercY(north) - MercY(south)) / kHalfWorld / 2 * std::ldexp(1.0, 20)));
  for (const char* name : {"area.png", "area.tif"}) {
    SCOPED_TRACE(name);
    QStringList args{
        "capture", "--bbox",         "10.03,50.02,10.31,50.17",     "--zoom",    "12", "-o",
        name,      "--url-template", Url("/web/leaflet?q=%s&z=%d"), "--timeout", "30"};
    if (QString(name).endsWith(".png")) args << "--world-file";
    const Result r = Run(args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "zoom 12, scale 1, " + std::to_string(width) + " x " +
                               std::to_string(height) + " pixels"))
        << r.err;
    const Georeference geo = GdalGeoreference(At(name));
    ASSERT_EQ(geo.width, width);
    ASSERT_EQ(geo.height, height);
    EXPECT_NEAR(geo.pixel, 2 * kHalfWorld / std::ldexp(1.0, 20), 1e-9);
    EXPECT_NEAR(geo.left, MercX(west), geo.pixel / 2);
    EXPECT_NEAR(geo.Right(), MercX(east), geo.pixel / 2);
    EXPECT_NEAR(geo.top, MercY(north), geo.pixel / 2);
    EXPECT_NEAR(geo.Bottom(), MercY(south), geo.pixel / 2);
    if (!QString(name).endsWith(".png")) continue;
    const QImage picture = Picture(name);
    ASSERT_EQ(picture.size(), QSize(width, height));
    EXPECT_EQ(PixelsOffTheirTile(picture, geo, 12, Range(0, width), Range(0, height, 3), 1.0),
              std::vector<std::string>());
  }
}

// An area wider than one piece at a fractional scale is taken whole, in parts (pieces are
// at most 16384 device pixels wide; --dry-run tells the plan): the map reaches every edge
// and runs on across the parts' column and band boundaries with every tile where the
// georeference says, and the picture shows the area to within a few pixels. One large
// case: the page is some 12700 x 3200 pixels of Leaflet tiles.
TEST_F(WebMaps, AnAreaWiderThanOnePieceAtAFractionalScaleIsWhole) {
  QImageReader::setAllocationLimit(0);
  const QStringList job{
      "capture",   "--bbox",   "-25,50,45,60", "--width",        "18000",
      "-o",        "wide.png", "--world-file", "--url-template", Url("/web/leaflet?q=%s&z=%d"),
      "--timeout", "170"};
  const Result dry = Run(job + QStringList{"--dry-run"});
  ASSERT_EQ(dry.code, 0) << dry.err;
  const QJsonObject plan = QJsonDocument::fromJson(QByteArray::fromStdString(dry.out)).object();
  ASSERT_EQ(plan["device_width"].toInt(), 18000) << dry.out;
  ASSERT_GE(plan["columns"].toInt(), 2) << "no column boundary to look across: " << dry.out;
  const int zoom = plan["zoom"].toInt();
  const double scale = plan["scale"].toDouble();
  EXPECT_NE(scale, std::round(scale)) << dry.out;

  const Result r = Run(job);
  ASSERT_EQ(r.code, 0) << r.err;
  // Debian's ImageMagick refuses pictures over 16384 pixels a side: identify reads only the
  // header here, under a policy of our own.
  WriteAll(At("policy.xml"),
           "<policymap><policy domain='resource' name='width' value='64KP'/>"
           "<policy domain='resource' name='height' value='64KP'/></policymap>");
  QProcess identify;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("MAGICK_CONFIGURE_PATH", QString::fromStdString(work.path.string()));
  identify.setProcessEnvironment(env);
  identify.start("identify",
                 {"-ping", "-format", "%w x %h", QString::fromStdString(At("wide.png").string())});
  EXPECT_TRUE(identify.waitForFinished(60000));
  EXPECT_EQ(identify.exitCode(), 0) << identify.readAllStandardError().toStdString();
  const QString size = QString::fromUtf8(identify.readAllStandardOutput());
  ASSERT_EQ(size, QString("18000 x %1").arg(plan["device_height"].toInt()));

  const Georeference geo = GdalGeoreference(At("wide.png"));
  ASSERT_EQ(QString("%1 x %2").arg(geo.width).arg(geo.height), size);
  EXPECT_NEAR(geo.pixel * scale, 2 * kHalfWorld / std::ldexp(256.0, zoom), 1e-6);
  // All of the area shows: north and south within a pixel (the page's half pixel at a
  // scale of 1.41, and the picture's own rounding), and along the width the nearby scale's
  // page holds a few pixels more of the map, never less.
  const double west = (geo.left - MercX(-25)) / geo.pixel;
  const double east = (geo.Right() - MercX(45)) / geo.pixel;
  EXPECT_LE(west, 0.5) << r.err;
  EXPECT_GE(west, -8) << r.err;
  EXPECT_GE(east, -0.5) << r.err;
  EXPECT_LE(east, 8) << r.err;
  EXPECT_LT(std::fabs((geo.top - MercY(60)) / geo.pixel), 1) << r.err;
  EXPECT_LT(std::fabs((geo.Bottom() - MercY(50)) / geo.pixel), 1) << r.err;

  const QImage picture = Picture("wide.png");
  ASSERT_EQ(picture.size(), QSize(geo.width, geo.height));
  const int w = picture.width(), h = picture.height();
  // Leaflet puts its tiles on whole page pixels, which the fractional scale blends.
  const double margin = 1 + scale / 2;
  EXPECT_EQ(PixelsOffTheirTile(picture, geo, zoom, Range(8000, 10001), Range(3, h, 97), margin),
            std::vector<std::string>())
      << "across the parts' column boundary";
  EXPECT_EQ(PixelsOffTheirTile(picture, geo, zoom, {5, w / 2, w - 6}, Range(0, h), margin),
            std::vector<std::string>())
      << "down the bands";
  EXPECT_EQ(PixelsOffTheirTile(picture, geo, zoom, Range(0, 10), Range(0, h, 7), margin),
            std::vector<std::string>())
      << "at the left edge";
  EXPECT_EQ(PixelsOffTheirTile(picture, geo, zoom, Range(w - 10, w), Range(0, h, 7), margin),
            std::vector<std::string>())
      << "at the right edge";
  EXPECT_EQ(PixelsOffTheirTile(picture, geo, zoom, Range(w - 100, w), Range(h - 100, h), margin),
            std::vector<std::string>())
      << "at the bottom-right corner";
}

}  // namespace

// An overlay lies on the map it is drawn over: on a real Leaflet page, a point on a tile's
// corner and a line along the edge between two rows of tiles are drawn where the tiles meet
// (Leaflet puts its tiles on whole pixels: within one) and on their projected pixels, their
// widths grow with the scale, and nothing else of the picture changes.
TEST_F(WebMaps, AnOverlayIsDrawnWhereItsCoordinatesLieAndNowhereElse) {
  const int zoom = 12, side = 640;
  const double lat = 18.25, lon = 109.5, tiles = std::ldexp(1.0, zoom);
  // World pixels (256 a tile) of the centre, and the corner of the tile right below it.
  const double cx = (lon + 180) / 360 * 256 * tiles;
  const double cy = (kHalfWorld - MercY(lat)) / (2 * kHalfWorld) * 256 * tiles;
  const int tx = static_cast<int>(std::floor(cx / 256)) + 1;
  const int ty = static_cast<int>(std::floor(cy / 256)) + 1;
  const auto lonOf = [&](double worldX) { return worldX / (256 * tiles) * 360 - 180; };
  const double rowLat = std::atan(std::sinh(kPi * (1 - 2 * ty / tiles))) * 180 / kPi;
  const double lineFrom = tx * 256.0 - 300, lineTo = tx * 256.0 - 60;
  WriteAll(At("overlay.geojson"), QStringLiteral(
                                      R"({"type":"FeatureCollection","features":[
                 {"type":"Feature","properties":{"marker-color":"#00ff00"},
                  "geometry":{"type":"Point","coordinates":[%1,%2]}},
                 {"type":"Feature","properties":{"stroke":"#000000","stroke-width":3},
                  "geometry":{"type":"LineString","coordinates":[[%3,%2],[%4,%2]]}}]})")
                                      .arg(lonOf(tx * 256.0), 0, 'g', 17)
                                      .arg(rowLat, 0, 'g', 17)
                                      .arg(lonOf(lineFrom), 0, 'g', 17)
                                      .arg(lonOf(lineTo), 0, 'g', 17)
                                      .toStdString());
  int lineRowsAtScale1 = 0;
  for (const int scale : {1, 2}) {
    SCOPED_TRACE("scale " + std::to_string(scale));
    const QStringList job{"capture",
                          "--place",
                          "18.25,109.5",
                          "--zoom",
                          "12",
                          "--size",
                          "640x640",
                          "--scale",
                          QString::number(scale),
                          "--url-template",
                          Url("/web/leaflet?z=12&q=%s&zoom=%d"),
                          "--timeout",
                          "30"};
    ASSERT_EQ(Run(job + QStringList{"-o", "plain.png"}).code, 0);
    const Result r = Run(job + QStringList{"-o", "drawn.png", "--overlay", "overlay.geojson"});
    ASSERT_EQ(r.code, 0) << r.err;
    const QImage plain = Picture("plain.png"), drawn = Picture("drawn.png");
    ASSERT_EQ(drawn.size(), QSize(side * scale, side * scale));
    // Where the projection puts the corner, and where the page's tiles meet near it.
    const double px = (side / 2.0 + (tx * 256 - cx)) * scale;
    const double py = (side / 2.0 + (ty * 256 - cy)) * scale;
    const auto edge = [&](bool alongX) {
      for (int d = -4 * scale; d <= 4 * scale; ++d) {
        const int at = static_cast<int>(std::lround(alongX ? px : py)) + d;
        const int off = static_cast<int>(std::lround(alongX ? py : px)) - 40 * scale;
        if (alongX ? Rgb(plain, at, off) != Rgb(plain, at - 1, off)
                   : Rgb(plain, off, at) != Rgb(plain, off, at - 1))
          return static_cast<double>(at);
      }
      return -1.0;
    };
    const double edgeX = edge(true), edgeY = edge(false);
    ASSERT_NEAR(edgeX, px, scale) << "the page's own tiles";
    ASSERT_NEAR(edgeY, py, scale);
    // The point's marker: its colour's pixels centred on the corner.
    double sx = 0, sy = 0;
    int n = 0;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x)
        if (Rgb(drawn, x, y) == 0x00FF00) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++n;
        }
    ASSERT_GT(n, 50 * scale * scale);
    EXPECT_NEAR(sx / n, edgeX, 1.0);
    EXPECT_NEAR(sy / n, edgeY, 1.0);
    // And on the projected point itself, to a fraction of a pixel.
    EXPECT_NEAR(sx / n, px, 0.3);
    EXPECT_NEAR(sy / n, py, 0.3);
    // The line: its black rows centred on the edge between the rows of tiles, all along it.
    const double x0 = (side / 2.0 + (lineFrom - cx)) * scale;
    const double x1 = (side / 2.0 + (lineTo - cx)) * scale;
    for (int x = static_cast<int>(x0) + 5; x < x1 - 5; x += 10) {
      double rows = 0, sum = 0;
      for (int y = static_cast<int>(edgeY) - 10 * scale; y < edgeY + 10 * scale; ++y)
        if (qRed(drawn.pixel(x, y)) < 20 && qGreen(drawn.pixel(x, y)) < 20 &&
            qBlue(drawn.pixel(x, y)) < 20) {
          sum += y + 0.5;
          ++rows;
        }
      ASSERT_GT(rows, 0) << "column " << x;
      EXPECT_NEAR(sum / rows, edgeY, 1.0) << "column " << x;
      EXPECT_NEAR(sum / rows, py, 0.5) << "column " << x;
      if (scale == 1) lineRowsAtScale1 = std::max(lineRowsAtScale1, static_cast<int>(rows));
      if (scale == 2) {
        EXPECT_GE(rows, 2 * lineRowsAtScale1 - 1) << "column " << x;
      }
    }
    // Nothing else: every changed pixel is within the marker's reach or the line's.
    int changed = 0;
    std::vector<std::string> stray;
    for (int y = 0; y < drawn.height(); ++y)
      for (int x = 0; x < drawn.width(); ++x) {
        if (Rgb(drawn, x, y) == Rgb(plain, x, y)) continue;
        ++changed;
        const double mx = x + 0.5, my = y + 0.5;
        const bool byPoint = std::hypot(mx - px, my - py) <= 9.5 * scale;
        const double along = std::clamp(mx, x0, x1);
        const bool byLine = std::hypot(mx - along, my - py) <= 3.5 * scale;
        if (!byPoint && !byLine && stray.size() < 5)
          stray.push_back(std::to_string(x) + "," + std::to_string(y));
      }
    EXPECT_GT(changed, 0);
    EXPECT_EQ(stray, std::vector<std::string>());
  }
}

// A job that draws the attribution and names none takes the text of the page's own
// attribution control, once the page is ready.
TEST_F(WebMaps, TheAttributionIsThePagesOwnWhereItHasOne) {
  const struct {
    const char* page;
    const char* says;
  } cases[] = {
      {"/web/leaflet?z=5", "Leaflet | Test contributors"},
      {"/web/ol?z=5", "Test contributors"},
      {"/web/maplibre?z=5", "Test contributors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    const Result r = Capture(QString(c.page) + "&attribution=Test+contributors", "640x480",
                             "map.png", {"--attribution", "--timeout", "20"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Picture("map.png").text("Copyright").toStdString(), c.says);
  }
}
