// PDFs made end to end by the built program, read back by poppler's readers and gdalinfo:
// the page at the picture's size and density, the map as one image at its density, the
// title and attribution as text (not pixels), its place on the map, and an atlas as one
// PDF with a page per feature.
#include <QImageReader>
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "capture/world_file.h"
#include "cli/cli_fixture.h"
#include "support/tool_output.h"

using namespace orv;
using namespace orv::test;

namespace {

class PdfRun : public CliFixture {
 protected:
  std::string Tool(const std::string& command) const {
    return CommandOutput("cd '" + work.path.string() + "' && " + command);
  }
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

const std::string kTitle = "Sanya \xCE\xA9 Z\xC3\xBCrich";  // "Sanya Ω Zürich": beyond Latin-1
// "fl" and "fi", which a font may draw as one ligature.
const std::string kAttribution = "\xC2\xA9 Leaflet, Test map fi contributors";

TEST_F(PdfRun, APageOfThePictureWithItsTextsAsTextAndItsPlace) {
  const Result r = Run({"capture", "--place", "18.25,109.5", "--zoom", "12", "--size", "800x300",
                        "--dpi", "150", "--title", QString::fromStdString(kTitle), "--attribution",
                        QString::fromStdString(kAttribution), "--scale-bar", "--north-arrow", "-o",
                        "map.pdf", "--url-template", Url("/mercator?q=%s&z=%d")});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string info = Tool("pdfinfo map.pdf");
  EXPECT_TRUE(Has(info, "Page size:       384 x 144 pts")) << info;  // 800 px at 150 dpi
  EXPECT_TRUE(Has(info, "Title:           " + kTitle)) << info;
  EXPECT_TRUE(Has(info, "Subject:         " + kAttribution)) << info;
  const std::string text = Tool("pdftotext map.pdf -");
  EXPECT_TRUE(Has(text, kTitle)) << text;
  EXPECT_TRUE(Has(text, kAttribution)) << text;
  // One image, the map at its density: the decorations are not pictures.
  const std::string images = Tool("pdfimages -list map.pdf");
  EXPECT_EQ(Count(images, "  rgb  "), 1u) << images;
  EXPECT_TRUE(Has(images, "image     800   300  rgb     3   8  image  no")) << images;
  EXPECT_TRUE(Has(images, "  150   150 ")) << images;

  const WorldFile world = ComputeWorldFile({18.25, 109.5}, 12, 800, 300, 1.0);
  const std::string gdal = Tool("gdalinfo map.pdf");
  EXPECT_TRUE(Has(gdal, "ID[\"EPSG\",3857]]")) << gdal;
  const auto [left, top] = Corner(gdal, "Upper Left");
  const auto [right, bottom] = Corner(gdal, "Lower Right");
  EXPECT_NEAR(left, world.C - world.A / 2, world.A) << gdal;
  EXPECT_NEAR(top, world.F - world.E / 2, world.A) << gdal;
  EXPECT_NEAR(right, world.C - world.A / 2 + 800 * world.A, world.A) << gdal;
  EXPECT_NEAR(bottom, world.F - world.E / 2 + 300 * world.E, world.A) << gdal;
}

// A page drawn a band at a time goes into the PDF's image as its bands come: every cell in
// place across the seams.
TEST_F(PdfRun, ALargePageComesOutWholeFromItsBands) {
  QImageReader::setAllocationLimit(0);
  const Result r = Run({"capture", "--place", "x", "--size", "4200x4200", "--scale", "2", "-o",
                        "cells.pdf", "--url-template", Url("/cells?w=4200&h=4200&q=%s&z=%d")});
  ASSERT_EQ(r.code, 0) << r.err;
  ASSERT_TRUE(Has(Tool("pdfimages -list cells.pdf"), "image    8400  8400  rgb"));
  ASSERT_EQ(Tool("pdfimages cells.pdf map"), "");
  const QImage picture(QString::fromStdString(At("map-000.ppm").string()));
  ASSERT_EQ(picture.size(), QSize(8400, 8400));
  const auto wrong = WrongCells(picture, 2);
  EXPECT_TRUE(wrong.empty()) << testing::PrintToString(wrong);
}

constexpr const char* kLayer = R"({"type": "FeatureCollection", "features": [
    {"type": "Feature", "properties": {"name": "Harbour"},
     "geometry": {"type": "Polygon",
                  "coordinates": [[[109.45, 18.2], [109.55, 18.2], [109.55, 18.26], [109.45, 18.2]]]}},
    {"type": "Feature", "properties": {"name": "Lost"}, "geometry": null},
    {"type": "Feature", "properties": {"name": "Tower"},
     "geometry": {"type": "Point", "coordinates": [-0.1246, 51.5007]}}]})";

// An atlas into one PDF: a page per feature in order, each with its texts and its own place;
// the feature that fails is told and has no page, and nothing else is left beside the PDF.
TEST_F(PdfRun, AnAtlasWritesOnePdfWithAPagePerFeature) {
  WriteAll(At("layer.geojson"), kLayer);
  const Result r =
      Run({"batch", "layer.geojson", "-o", "book/atlas.pdf", "--width", "400", "--height", "200",
           "--zoom", "14", "--dpi", "150", "--title", QString::fromStdString(kTitle), "--report",
           "report.jsonl", "--url-template", Url("/mercator?q=%s&z=%d")});
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(Has(r.err, "feature 2: the feature has no geometry")) << r.err;
  EXPECT_TRUE(Has(r.err, "with 2 of 3 pages; left out, as they failed: feature 2")) << r.err;
  EXPECT_EQ(Files(), (std::vector<std::string>{"book/atlas.pdf", "layer.geojson", "report.jsonl"}));
  // The pages are reported once the PDF is written, with its size.
  const std::string report = ReadAll(At("report.jsonl"));
  EXPECT_EQ(Count(report, "\"status\":\"written\""), 2u) << report;
  EXPECT_EQ(Count(report, "\"bytes\":" + std::to_string(fs::file_size(At("book/atlas.pdf")))), 2u)
      << report;

  const std::string info = Tool("pdfinfo -f 1 -l 2 book/atlas.pdf");
  EXPECT_TRUE(Has(info, "Pages:           2")) << info;
  EXPECT_TRUE(Has(info, "Page    2 size:  192 x 96 pts")) << info;
  EXPECT_TRUE(Has(info, "Title:           " + kTitle)) << info;
  EXPECT_EQ(Count(Tool("pdftotext book/atlas.pdf -"), kTitle), 2u);
  const std::string images = Tool("pdfimages -list book/atlas.pdf");
  EXPECT_EQ(Count(images, "  rgb  "), 2u) << images;
  EXPECT_TRUE(Has(images, "   2     1 image     400   200  rgb")) << images;
  // Each page lies where its feature does: the second around London.
  const std::string gdal = Tool("gdalinfo PDF:2:book/atlas.pdf");
  EXPECT_TRUE(Has(gdal, "ID[\"EPSG\",3857]]")) << gdal;
  const auto [left, top] = Corner(gdal, "Upper Left");
  const auto [right, bottom] = Corner(gdal, "Lower Right");
  EXPECT_LT(left, MercatorX(-0.1246));
  EXPECT_GT(right, MercatorX(-0.1246));
  EXPECT_GT(top, MercatorY(51.5007));
  EXPECT_LT(bottom, MercatorY(51.5007));
}

TEST_F(PdfRun, AnAtlasPdfRefusesWhatCannotGoIntoOneFile) {
  WriteAll(At("layer.geojson"), kLayer);
  const struct {
    QStringList extra;
    const char* says;
  } cases[] = {
      {{"--resume"}, "--resume cannot go on with an atlas's PDF"},
      {{"--shard", "0/2"}, "--shard cannot split an atlas's PDF"},
      {{"--format", "png"}, "is a PDF, not --format png"},
      {{"--world-file"}, "--world-file with an atlas's PDF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    const Result r =
        Run(QStringList{"batch", "layer.geojson", "-o", "atlas.pdf", "--zoom", "14"} + c.extra);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_TRUE(Has(r.err, c.says)) << r.err;
    EXPECT_EQ(Files(), std::vector<std::string>{"layer.geojson"});
  }
}

}  // namespace
