// Cloud Optimized GeoTIFF through GDAL: GDAL itself reads back its layout, overviews,
// georeference, density, description and every pixel; the rows are read once, top first;
// a write that fails leaves the folder as it was.
#include <gdal_priv.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "capture/gdal_tiff_writer.h"
#include "capture/picture_files.h"
#include "common/bitmap24.h"
#include "common/errors.h"
#include "support/test_files.h"

namespace orv {
namespace {

using test::FileSizeLimit;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// Smooth colours, as a map has (JPEG tiles stay close), that differ from pixel to pixel.
void Fill(Bitmap24& picture) {
  for (int32_t y = 0; y < picture.Height(); ++y) {
    uint8_t* row = picture.ScanLine(y);
    for (int32_t x = 0; x < picture.Width(); ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / picture.Width());
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / picture.Height());
      row[3 * x + 2] = static_cast<uint8_t>((x + y) * 255 / (picture.Width() + picture.Height()));
    }
  }
}

// The rows the writer asks for, in order.
class TRecordedRows : public TPictureRows {
 public:
  explicit TRecordedRows(const TPictureRows& rows) : FRows(rows) {}
  int32_t Width() const override { return FRows.Width(); }
  int32_t Height() const override { return FRows.Height(); }
  const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
    Asked.push_back(y);
    return FRows.Row(y, scratch);
  }
  mutable std::vector<int32_t> Asked;

 private:
  const TPictureRows& FRows;
};

const WorldFile kWorld{10.0, 0.0, 0.0, -10.0, 1005.0, 2995.0};

struct Closer {
  void operator()(GDALDataset* ds) const { GDALClose(ds); }
};

void WriteCog(const TPictureRows& picture, OutputFormat format, const std::string& file,
              int32_t dpi = 0, const std::string& description = "") {
  TSafeFileStream stream(file);
  WriteGdalTiff(picture, format, kWorld, description, dpi, stream);
  stream.Commit();
}

TEST(CogWriter, GdalReadsACloudOptimizedGeoTiffOfThePicture) {
  GDALAllRegister();
  struct Case {
    const char* name;
    OutputFormat format;
    int32_t width, height;
    int overviews;  // halved until one tile holds it
    const char* compression;
    int maxError;  // per channel
  } cases[] = {
      {"deflate", OutputFormat::Cog, 1500, 1100, 2, "DEFLATE", 0},
      {"jpeg", OutputFormat::CogJpeg, 1500, 1100, 2, "JPEG", 12},
      {"one tile", OutputFormat::Cog, 300, 200, 0, "DEFLATE", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bitmap24 picture;
    picture.SetSize(c.width, c.height);
    Fill(picture);
    const TRecordedRows rows(picture);
    TempDir dir;
    const std::string file = (dir.path / "map.tif").string();
    WriteCog(rows, c.format, file, 300, "Place: 1,2");
    EXPECT_EQ(dir.Count(), 1u);  // the scratch file is gone
    std::vector<int32_t> once(static_cast<size_t>(c.height));
    for (int32_t y = 0; y < c.height; ++y) once[static_cast<size_t>(y)] = y;
    EXPECT_EQ(rows.Asked, once);

    std::unique_ptr<GDALDataset, Closer> ds(
        GDALDataset::Open(file.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY));
    ASSERT_TRUE(ds);
    EXPECT_STREQ(ds->GetMetadataItem("LAYOUT", "IMAGE_STRUCTURE"), "COG");
    const char* compression = ds->GetMetadataItem("COMPRESSION", "IMAGE_STRUCTURE");
    ASSERT_TRUE(compression);
    EXPECT_NE(std::string(compression).find(c.compression), std::string::npos) << compression;
    ASSERT_EQ(ds->GetRasterCount(), 3);
    EXPECT_EQ(ds->GetRasterXSize(), c.width);
    EXPECT_EQ(ds->GetRasterYSize(), c.height);
    int blockX = 0, blockY = 0;
    ds->GetRasterBand(1)->GetBlockSize(&blockX, &blockY);
    EXPECT_EQ(blockX, 512);
    EXPECT_EQ(blockY, 512);
    EXPECT_EQ(ds->GetRasterBand(1)->GetOverviewCount(), c.overviews);
    if (c.overviews > 0) {
      EXPECT_EQ(ds->GetRasterBand(1)->GetOverview(0)->GetXSize(), (c.width + 1) / 2);
    }
    const OGRSpatialReference* srs = ds->GetSpatialRef();
    ASSERT_TRUE(srs);
    EXPECT_STREQ(srs->GetAuthorityCode(nullptr), "3857");
    double t[6] = {};
    ASSERT_EQ(ds->GetGeoTransform(t), CE_None);
    EXPECT_DOUBLE_EQ(t[0], 1000.0);
    EXPECT_DOUBLE_EQ(t[1], 10.0);
    EXPECT_DOUBLE_EQ(t[3], 3000.0);
    EXPECT_DOUBLE_EQ(t[5], -10.0);
    EXPECT_STREQ(ds->GetMetadataItem("TIFFTAG_XRESOLUTION"), "300");
    EXPECT_STREQ(ds->GetMetadataItem("TIFFTAG_RESOLUTIONUNIT"), "2 (pixels/inch)");
    EXPECT_STREQ(ds->GetMetadataItem("TIFFTAG_IMAGEDESCRIPTION"), "Place: 1,2");

    std::vector<uint8_t> rgb(3 * static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
    ASSERT_EQ(ds->RasterIO(GF_Read, 0, 0, c.width, c.height, rgb.data(), c.width, c.height,
                           GDT_Byte, 3, nullptr, 3, 3 * c.width, 1, nullptr),
              CE_None);
    int worst = 0;
    for (int32_t y = 0; y < c.height; ++y) {
      const uint8_t* bgr = picture.ScanLine(y);
      const uint8_t* got = rgb.data() + 3 * static_cast<size_t>(c.width) * static_cast<size_t>(y);
      for (int32_t x = 0; x < 3 * c.width; x += 3)
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[x + k] - bgr[x + 2 - k]));
    }
    EXPECT_LE(worst, c.maxError);
  }
}

// The file road writes a COG as any picture: refused without a place on the map, and a
// disk that fails (here a file size limit, in the scratch file or the COG) leaves the old
// file and nothing else.
TEST(CogWriter, AFailedWriteLeavesTheFolderAsItWas) {
  Bitmap24 picture;
  picture.SetSize(900, 700);
  Fill(picture);
  TempDir dir;
  const auto file = dir.path / "map.tif";
  const std::string old(3000, 'o');
  WriteAll(file, old);
  TPictureFiles files;
  files.Output = file.string();
  files.Format = OutputFormat::Cog;
  EXPECT_THROW(WritePictureFiles(picture, files), Exception);  // no world
  files.World = kWorld;
  for (const rlim_t limit : {rlim_t{4096}, rlim_t{200000}}) {
    SCOPED_TRACE(limit);
    try {
      FileSizeLimit limited(limit);
      WritePictureFiles(picture, files);
      FAIL() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Cannot write file \"" + file.string() + "\". File too large");
    }
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(dir.Count(), 1u);
  }
  WritePictureFiles(picture, files);
  EXPECT_NE(ReadAll(file), old);
  EXPECT_EQ(dir.Count(), 1u);
}

}  // namespace
}  // namespace orv
