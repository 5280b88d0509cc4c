// PDF pages through the file road, read back by poppler's readers (pdfinfo, pdfimages,
// pdftoppm) and GDAL's gdalinfo: the page's size, the map's density and pixels, the
// document's information, the georeference; refusals leave the folder as it was.
#include "capture/pdf_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "capture/picture_files.h"
#include "capture_test_util.h"
#include "common/errors.h"
#include "support/tool_output.h"

using namespace orv;
using namespace orv::test;

namespace {

// Blocks of 8 x 8 pixels, each of its own colour (red, green and blue differ, so a swapped
// channel shows), with one odd pixel at each block's top left (lost in a JPEG).
Bitmap24 Blocks(int32_t width, int32_t height) {
  Bitmap24 picture;
  picture.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int bx = x / 8, by = y / 8;
      const bool odd = x % 8 == 0 && y % 8 == 0;
      SetPixel(picture, x, y, static_cast<uint8_t>(bx * 17 + (odd ? 3 : 0)),
               static_cast<uint8_t>(by * 25), static_cast<uint8_t>(250 - bx * 10 - by * 5));
    }
  return picture;
}

// The value after "Key:" on pdfinfo's line for it.
std::string InfoLine(const std::string& info, const std::string& key) {
  const std::string text = "\n" + info;
  const size_t at = text.find("\n" + key + ":");
  if (at == std::string::npos) return {};
  const size_t from = text.find_first_not_of(' ', at + key.size() + 2);
  return text.substr(from, text.find('\n', from) - from);
}

// Red, green, blue bytes of a binary PPM.
std::string PpmPixels(const std::string& ppm, int& width, int& height) {
  int maxval = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &width, &height, &maxval, &used) != 3) return {};
  return ppm.substr(static_cast<size_t>(used) + 1);
}

// pdftoppm's rendering at `dpi`.
std::string Rendered(const fs::path& pdf, int dpi, int& width, int& height) {
  return PpmPixels(CommandOutput("pdftoppm -r " + std::to_string(dpi) + " '" + pdf.string() + "'"),
                   width, height);
}

// How many pixels of `rgb` (width x height) are further than `tolerance` from the picture's;
// `inner`: only those inside a block (a drawing may blur the blocks' edges by a pixel).
int Differing(const std::string& rgb, const Bitmap24& picture, int tolerance, bool inner) {
  int differing = 0;
  for (int y = 0; y < picture.Height(); ++y)
    for (int x = 0; x < picture.Width(); ++x) {
      if (inner && (x % 8 < 2 || x % 8 > 6 || y % 8 < 2 || y % 8 > 6)) continue;
      for (int c = 0; c < 3; ++c)
        if (std::abs(static_cast<uint8_t>(rgb[3 * (y * picture.Width() + x) + c]) -
                     picture.ScanLine(y)[3 * x + 2 - c]) > tolerance) {
          ++differing;
          break;
        }
    }
  return differing;
}

const LatLon kSanya{18.25, 109.5};

TPictureFiles PdfFiles(const fs::path& file, OutputFormat format, int32_t dpi) {
  TPictureFiles files;
  files.Output = file.string();
  files.Format = format;
  files.Dpi = dpi;
  return files;
}

TEST(PdfFile, IsOnePageOfThePictureAtItsDensityWithTheMapLossless) {
  TempDir dir;
  const fs::path file = dir.path / "map.pdf";
  const Bitmap24 picture = Blocks(120, 80);
  TPictureFiles files = PdfFiles(file, OutputFormat::Pdf, 150);
  files.PdfTitle = "Sanya \xE6\x9D\xB1\xE4\xBA\xAC";  // a title beyond ASCII
  files.PdfSubject = "\xC2\xA9 OpenStreetMap (contributors)";
  files.Metadata = {{"Map URL", "http://127.0.0.1/maps?q=18.25,109.5"}};
  WritePictureFiles(picture, files);

  const std::string info = CommandOutput("pdfinfo '" + file.string() + "'");
  EXPECT_EQ(InfoLine(info, "Pages"), "1") << info;
  EXPECT_EQ(InfoLine(info, "Page size"), "57.6 x 38.4 pts") << info;  // 120 px at 150 dpi
  EXPECT_EQ(InfoLine(info, "Title"), files.PdfTitle) << info;
  EXPECT_EQ(InfoLine(info, "Subject"), files.PdfSubject) << info;
  EXPECT_EQ(info.find("Syntax"), std::string::npos) << info;  // poppler found nothing amiss
  const std::string custom = CommandOutput("pdfinfo -custom '" + file.string() + "'");
  EXPECT_EQ(InfoLine(custom, "MapURL"), files.Metadata[0].text) << custom;

  // pdfimages: one image of the picture's pixels at its density, Flate-coded.
  const std::string images = CommandOutput("pdfimages -list '" + file.string() + "'");
  EXPECT_NE(images.find("image     120    80  rgb     3   8  image  no"), std::string::npos)
      << images;
  EXPECT_NE(images.find("  150   150 "), std::string::npos) << images;

  // The image is the picture, byte for byte; drawn at its density, the page shows it
  // where it is (poppler's drawing moves a value by a step or two).
  ASSERT_EQ(
      std::system(
          ("pdfimages '" + file.string() + "' '" + (dir.path / "img").string() + "'").c_str()),
      0);
  int w = 0, h = 0;
  const std::string image = PpmPixels(ReadAll(dir.path / "img-000.ppm"), w, h);
  ASSERT_EQ(w * h, 120 * 80);
  EXPECT_EQ(Differing(image, picture, 0, false), 0);
  const std::string rgb = Rendered(file, 150, w, h);
  ASSERT_EQ(w, 120);
  ASSERT_EQ(h, 80);
  EXPECT_EQ(Differing(rgb, picture, 3, true), 0);
}

TEST(PdfFile, GdalReadsItsPlaceWithinAPixel) {
  // At 300 dpi and at the screen's 96 the page's points differ, the place not; a page beyond
  // the 200 inches a side that readers draw is told in units of 2 points (PDF 1.6).
  const struct {
    int32_t width, height, dpi;
    const char* pageSize;
  } cases[] = {{400, 300, 300, "96 x 72 pts"},
               {400, 300, 96, "300 x 225 pts"},
               {20000, 40, 96, "7500 x 15 pts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " at " + std::to_string(c.dpi));
    TempDir dir;
    const fs::path file = dir.path / "map.pdf";
    TPictureFiles files = PdfFiles(file, OutputFormat::Pdf, c.dpi);
    files.World = ComputeWorldFile(kSanya, 12, c.width, c.height, 1.0);
    WritePictureFiles(Blocks(c.width, c.height), files);
    const std::string pdfinfo = CommandOutput("pdfinfo '" + file.string() + "'");
    EXPECT_EQ(InfoLine(pdfinfo, "Page size"), c.pageSize) << pdfinfo;
    EXPECT_EQ(InfoLine(pdfinfo, "PDF version"), c.width > 14400 ? "1.6" : "1.4");
    const WorldFile& world = *files.World;
    const std::string info = CommandOutput("gdalinfo '" + file.string() + "'");
    EXPECT_NE(info.find("ID[\"EPSG\",3857]]"), std::string::npos) << info;
    const auto [left, top] = Corner(info, "Upper Left");
    const auto [right, bottom] = Corner(info, "Lower Right");
    const double pixel = world.A;
    EXPECT_NEAR(left, world.C - world.A / 2, pixel) << info;
    EXPECT_NEAR(top, world.F - world.E / 2, pixel) << info;
    EXPECT_NEAR(right, world.C - world.A / 2 + c.width * world.A, pixel) << info;
    EXPECT_NEAR(bottom, world.F - world.E / 2 + c.height * world.E, pixel) << info;
  }
}

TEST(PdfFile, AJpegFormatWritesItsMapAsAJpegAtItsQuality) {
  TempDir dir;
  const Bitmap24 picture = Blocks(64, 48);
  size_t sizes[2] = {};
  int i = 0;
  for (const OutputFormat format : {OutputFormat::PdfJpegHigh, OutputFormat::PdfJpegLow}) {
    SCOPED_TRACE(FormatName(format));
    const fs::path file = dir.path / (std::string(FormatName(format)) + ".pdf");
    WritePictureFiles(picture, PdfFiles(file, format, 0));
    const std::string images = CommandOutput("pdfimages -list '" + file.string() + "'");
    EXPECT_NE(images.find("image      64    48  rgb     3   8  jpeg   no"), std::string::npos)
        << images;
    EXPECT_NE(images.find("   96    96 "), std::string::npos) << images;  // no --dpi: 96
    sizes[i++] = fs::file_size(file);
    int w = 0, h = 0;
    const std::string rgb = Rendered(file, 96, w, h);
    ASSERT_EQ(w * h, 64 * 48);
    // Close to the picture, as a JPEG is, where it is.
    EXPECT_EQ(Differing(rgb, picture, 16, true), 0);
  }
  EXPECT_GT(sizes[0], sizes[1]);  // quality 85 takes more bytes than 45
}

TEST(PdfFile, RefusalsLeaveTheFolderAsItWas) {
  TempDir dir;
  const fs::path file = dir.path / "map.pdf";
  const Bitmap24 picture = Blocks(16, 16);
  TPictureFiles sides = PdfFiles(file, OutputFormat::Pdf, 0);
  sides.SideFiles = true;
  sides.World = ComputeWorldFile(kSanya, 12, 16, 16, 1.0);
  EXPECT_THROW(WritePictureFiles(picture, sides), Exception);
  for (const std::string& layer :
       {std::string("not a PDF"), std::string("%PDF-1.4\nstartxref\n0\n%%EOF\n"),
        PlainPdfLayer({{16, 16, 96, {}}, {16, 16, 96, {}}})}) {  // two pages for one map
    TPictureFiles files = PdfFiles(file, OutputFormat::Pdf, 0);
    files.PdfLayer = layer;
    EXPECT_THROW(WritePictureFiles(picture, files), Exception) << layer;
  }
  EXPECT_EQ(dir.Count(), 0u);
}

// A book: several pages of their own sizes and places from one call, in order.
TEST(PdfFile, PagesOfTheirOwnSizesAndPlaces) {
  TempDir dir;
  const fs::path file = dir.path / "book.pdf";
  const Bitmap24 a = Blocks(96, 48), b = Blocks(48, 96);
  const std::vector<TPdfPage> pages = {
      {96, 48, 96, ComputeWorldFile(kSanya, 12, 96, 48, 1.0)},
      {48, 96, 48, ComputeWorldFile({-33.87, 151.21}, 9, 48, 96, 1.0)}};
  std::vector<TPdfImage> images = {
      {96, 48, false, [&](TStream& s) { WritePdfImageData(a, 0, s); }},
      {48, 96, true, [&](TStream& s) { WritePdfImageData(b, 85, s); }}};
  {
    TSafeFileStream out(file.string());
    WritePdfPages(PlainPdfLayer(pages), pages, images, {"Atlas", "", {}, 1700000000}, out);
    out.Commit();
  }
  const std::string info = CommandOutput("pdfinfo -f 1 -l 2 '" + file.string() + "'");
  EXPECT_NE(info.find("Page    1 size:  72 x 36 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("Page    2 size:  72 x 144 pts"), std::string::npos) << info;
  EXPECT_NE(info.find("CreationDate:    Tue Nov 14 22:13:20 2023 UTC"), std::string::npos) << info;
  const std::string images2 = CommandOutput("pdfimages -list '" + file.string() + "'");
  EXPECT_NE(images2.find("   1     0 image      96    48"), std::string::npos) << images2;
  EXPECT_NE(images2.find("   2     1 image      48    96  rgb     3   8  jpeg"), std::string::npos)
      << images2;
}

}  // namespace
