// Decorations end to end: the built program against the local map server. A bad overlay
// is refused before any page loads; the attribution is drawn and written into the file's
// metadata as readers see it; every raster format has the decorated PNG's pixels.
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include "cli/cli_fixture.h"

using namespace orv::test;

namespace {

class DecorationsRun : public CliFixture {
 protected:
  QStringList Job(const QString& output, const QStringList& more = {}) {
    return QStringList{"capture", "--place", "18.25,109.5", "--zoom", "12", "-o", output} + more;
  }
  QImage Picture(const std::string& name) const {
    return QImage(QString::fromStdString(At(name).string()));
  }
};

TEST_F(DecorationsRun, ABadOverlayIsRefusedBeforeAnyPageLoads) {
  const struct {
    const char* name;
    const char* text;  // nullptr: no such file
    const char* says;
  } cases[] = {
      {"broken.geojson", "{\"type\": \"FeatureCollection\",\n \"features\": [,]}",
       "\"broken.geojson\", line 2, column "},
      {"off-the-globe.geojson",
       R"({"type":"FeatureCollection","features":[
           {"type":"Feature","geometry":{"type":"Point","coordinates":[1,2]}},
           {"type":"Feature","geometry":{"type":"Point","coordinates":[200,2]}}]})",
       "\"off-the-globe.geojson\", features[1].geometry.coordinates: [200, 2] is not a "
       "longitude and a latitude"},
      {"missing.geojson", nullptr, "\"missing.geojson\" cannot be read: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.text) WriteAll(At(c.name), c.text);
    const qsizetype asked = server->Requests().size();
    const Result r = Run(Job("map.png", {"--overlay", c.name}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, std::string("--overlay ") + c.says)) << r.err;
    EXPECT_EQ(server->Requests().size(), asked) << "a page was loaded";
    EXPECT_FALSE(fs::exists(At("map.png")));
  }
}

std::string Comment(const fs::path& picture) {
  QProcess p;
  p.start("identify", {"-format", "%c", QString::fromStdString(picture.string())});
  EXPECT_TRUE(p.waitForFinished(60000));
  return p.readAllStandardOutput().toStdString();
}

// The dark pixels of the type within `area`: the page's background and marks have none.
int Ink(const QImage& picture, const QRect& area) {
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) n += qGray(picture.pixel(x, y)) < 60;
  return n;
}

TEST_F(DecorationsRun, TheAttributionIsDrawnAndWrittenIntoTheFilesMetadata) {
  if (QStandardPaths::findExecutable("identify").isEmpty())
    GTEST_FAIL() << "identify (Debian's imagemagick) is needed: bash scripts/deps.sh";
  // Nowhere to take it from: said, not left out in silence.
  Result none = Run(Job("none.png", {"--attribution"}));
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_TRUE(Has(none.err, "warning: none.png: no attribution was drawn")) << none.err;
  EXPECT_TRUE(Picture("none.png").text("Copyright").isEmpty());
  const std::string tmpl = server->MapTemplate().toStdString();
  WriteSettings(tmpl, tmpl, "GlobalAttribution=© Settings maps\n");
  // Without a text: the service's own from the settings file.
  Result r = Run(Job("settings.png", {"--service", "global", "--attribution"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const QImage png = Picture("settings.png");
  EXPECT_EQ(png.text("Copyright").toStdString(), "© Settings maps");
  EXPECT_GT(Ink(png, QRect(440, 440, 190, 30)), 20) << "the attribution's type, bottom right";
  EXPECT_EQ(Ink(png, QRect(0, 0, 640, 400)), 0) << "nothing else drawn";

  // Its own text, beside the provenance in one JPEG comment.
  r = Run(Job("own.jpg", {"--attribution", "© Own maps", "--metadata"}));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string comment = Comment(At("own.jpg"));
  EXPECT_TRUE(Has(comment, "Place: 18.25,109.5\n")) << comment;
  EXPECT_TRUE(Has(comment, "Copyright: © Own maps")) << comment;
}

// A BMP is written from its bottom row up: its decorations are painted in strips from the
// bottom, and come out as the PNG's; so do a GeoTIFF's and a Cloud Optimized GeoTIFF's, whose
// description GDAL reads with the attribution.
TEST_F(DecorationsRun, EveryRasterFormatHasTheDecoratedPngsPixels) {
  if (QStandardPaths::findExecutable("gdal_translate").isEmpty())
    GTEST_FAIL() << "gdal_translate (Debian's gdal-bin) is needed: bash scripts/deps.sh";
  const QStringList decorations{"--title",   "Harbour walk",  "--scale-bar",
                                "imperial",  "--north-arrow", "--attribution",
                                "© Testers", "--size",        "600x900"};
  for (const char* name : {"map.png", "map.bmp", "map.tif", "cog.tif"}) {
    const QStringList format =
        QString(name).startsWith("cog") ? QStringList{"--format", "cog"} : QStringList();
    const Result r = Run(Job(name, decorations + format));
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
  }
  const QImage png = Picture("map.png").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(png.size(), QSize(600, 900));
  EXPECT_GT(Ink(png, QRect(0, 0, 600, 40)), 50) << "the title";
  EXPECT_EQ(Picture("map.bmp").convertToFormat(QImage::Format_RGB32), png);
  for (const char* tiff : {"map.tif", "cog.tif"}) {
    SCOPED_TRACE(tiff);
    QProcess info;
    info.start("gdalinfo", {QString::fromStdString(At(tiff).string())});
    ASSERT_TRUE(info.waitForFinished(60000));
    EXPECT_TRUE(Has(info.readAllStandardOutput().toStdString(),
                    "TIFFTAG_IMAGEDESCRIPTION=Copyright: © Testers"));
    const fs::path read = At(std::string(tiff) + ".png");
    QProcess translate;
    translate.start("gdal_translate",
                    {"-q", "-of", "PNG", QString::fromStdString(At(tiff).string()),
                     QString::fromStdString(read.string())});
    ASSERT_TRUE(translate.waitForFinished(60000));
    ASSERT_EQ(translate.exitCode(), 0) << translate.readAllStandardError().toStdString();
    EXPECT_EQ(QImage(QString::fromStdString(read.string())).convertToFormat(QImage::Format_RGB32),
              png);
  }
}

// A picture taller than one frame is drawn in bands and written as they come: decorated in
// strips across the bands' edges, top row first (PNG) and bottom row first (BMP), with every
// row of the map where it was.
TEST_F(DecorationsRun, APictureDrawnInBandsIsDecoratedAcrossThem) {
  QImageReader::setAllocationLimit(0);
  const int width = 600, height = 17000;
  WriteAll(At("meridian.geojson"),
           R"({"type":"Feature","properties":{"stroke":"#000000"},)"
           R"("geometry":{"type":"LineString","coordinates":[[109.5,10],[109.5,26]]}})");
  const QStringList job{
      "--size",         QStringLiteral("%1x%2").arg(width).arg(height),
      "--title",        "Tall",
      "--overlay",      "meridian.geojson",
      "--url-template", Url(QStringLiteral("/cells?w=%1&h=%2&q=%s&z=%d").arg(width).arg(height)),
      "--timeout",      "120"};
  const Result dry = Run(Job("tall.png", job + QStringList{"--dry-run"}));
  const std::string plan = dry.out + dry.err;
  const size_t bands = plan.find("\"bands\":");
  ASSERT_NE(bands, std::string::npos) << plan;
  ASSERT_GE(std::atoi(plan.c_str() + bands + 8), 2) << plan;
  for (const char* name : {"tall.png", "tall.bmp"}) {
    const Result r = Run(Job(name, job));
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
  }
  const QImage png = Picture("tall.png").convertToFormat(QImage::Format_RGB32);
  const QImage bmp = Picture("tall.bmp").convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(png.size(), QSize(width, height));
  EXPECT_EQ(png, bmp);
  EXPECT_GT(Ink(png, QRect(0, 0, width, 30)), 20) << "the title";
  for (int y = 64 + 32; y < height - 64; y += 64) {
    ASSERT_EQ(qGray(png.pixel(width / 2, y)), 0) << "the line, at row " << y;
    ASSERT_EQ(Rgb(png, 96, y), CellColour(1, y / 64)) << "the map, at row " << y;
  }
}

}  // namespace
