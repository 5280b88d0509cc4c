// The GeoTIFF writer: libtiff reads back every pixel and the file's layout; a write that
// fails leaves the old file. Where GDAL puts the picture is checked end to end in cli_run_test.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>

#include "capture/geotiff_writer.h"
#include "common/bitmap24.h"
#include "common/errors.h"
#include "support/test_files.h"

namespace orv {
namespace {

using test::FileSizeLimit;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Blue, green and red that differ in every pixel, so a swapped channel or row shows.
void Fill(Bitmap24& picture) {
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 7 + y);
      row[3 * x + 1] = static_cast<uint8_t>(y * 3);
      row[3 * x + 2] = static_cast<uint8_t>(x ^ y);
    }
  }
}

const WorldFile kWorld{10.0, 0.0, 0.0, -10.0, 1005.0, 2995.0};

TEST(GeoTiffWriter, EveryPixelInDeflatedStrips) {
  Bitmap24 picture;
  picture.SetSize(700, 500);  // several strips of 124 rows, the last one short
  Fill(picture);
  TempDir dir;
  const auto file = dir.path / "map.tif";
  SaveGeoTiff(picture, kWorld, "Place: 1,2", file.string());
  EXPECT_EQ(dir.Count(), 1u);

  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(file.c_str(), "r"), TIFFClose);
  ASSERT_TRUE(tif);
  uint32_t width = 0, height = 0, rowsPerStrip = 0;
  uint16_t compression = 0, samples = 0;
  char* description = nullptr;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  TIFFGetField(tif.get(), TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  ASSERT_TRUE(TIFFGetField(tif.get(), TIFFTAG_IMAGEDESCRIPTION, &description));
  EXPECT_EQ(width, 700u);
  EXPECT_EQ(height, 500u);
  EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE);
  EXPECT_EQ(samples, 3);
  EXPECT_LT(rowsPerStrip, height);
  EXPECT_STREQ(description, "Place: 1,2");
  std::vector<uint8_t> row(TIFFScanlineSize(tif.get()));
  for (uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(tif.get(), row.data(), y, 0), 1);
    const uint8_t* bgr = picture.ScanLine(static_cast<int32_t>(y));
    for (uint32_t x = 0; x < width; ++x)
      ASSERT_TRUE(row[3 * x] == bgr[3 * x + 2] && row[3 * x + 1] == bgr[3 * x + 1] &&
                  row[3 * x + 2] == bgr[3 * x])
          << x << "," << y;
  }
}

TEST(GeoTiffWriter, AFailedWriteKeepsTheOldFile) {
  Bitmap24 picture;
  picture.SetSize(600, 400);
  Fill(picture);
  TempDir dir;
  const auto file = dir.path / "map.tif";
  const std::string old(3000, 'o');
  WriteAll(file, old);
  try {
    FileSizeLimit limit(4096);
    SaveGeoTiff(picture, kWorld, "", file.string());
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot write file \"" + file.string() + "\". File too large");
  }
  EXPECT_EQ(ReadAll(file), old);
  EXPECT_EQ(dir.Count(), 1u);

  Bitmap24 empty;
  EXPECT_THROW(SaveGeoTiff(empty, kWorld, "", file.string()), Exception);
  EXPECT_EQ(ReadAll(file), old);
}

}  // namespace
}  // namespace orv
