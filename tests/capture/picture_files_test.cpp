// The file road: every format with and without its density, metadata and side files, read
// back by independent decoders (libpng, libjpeg, GDAL's gdalinfo); refusals and failed
// writes leave the folder as it was.
#include "capture/picture_files.h"

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <functional>
#include <map>
#include <vector>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "capture/bmp_writer.h"
#include "capture/jpeg_comment.h"
#include "capture/jpeg_writer.h"
#include "capture_test_util.h"
#include "common/errors.h"
#include "common/filestream.h"
#include "png/pngimage.h"
#include "support/tool_output.h"

using namespace orv;
using namespace orv::test;

namespace {

// Colours that differ in every pixel and channel, so a swapped channel or row shows.
Bitmap24 Pattern(int32_t width, int32_t height) {
  Bitmap24 picture;
  picture.SetSize(width, height);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      SetPixel(picture, x, y, static_cast<uint8_t>(x * 5), static_cast<uint8_t>(y * 9),
               static_cast<uint8_t>(200 - x - y));
  return picture;
}

std::map<std::string, std::string> FilesIn(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadAll(entry.path());
  return files;
}

// What libpng reads: size, red-green-blue rows, text chunks (tEXt Latin-1 and iTXt UTF-8
// alike, as libpng gives them), the density.
struct PngRead {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  std::map<std::string, std::string> texts;
  uint32_t pixelsPerMetre = 0;
  int unit = -1;
};

PngRead ReadPng(const fs::path& file) {
  PngRead r;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return PngRead{};
  }
  png_init_io(png, f);
  png_read_info(png, info);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.rgb.resize(size_t{r.width} * r.height * 3);
  for (uint32_t y = 0; y < r.height; ++y)
    png_read_row(png, r.rgb.data() + size_t{y} * r.width * 3, nullptr);
  png_read_end(png, info);
  png_textp text = nullptr;
  const int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i)
    r.texts[text[i].key] =
        std::string(text[i].text, text[i].itxt_length ? text[i].itxt_length : text[i].text_length);
  png_uint_32 x = 0, yRes = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &x, &yRes, &unit)) {
    r.pixelsPerMetre = x;
    r.unit = unit;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return r;
}

// What libjpeg reads: size, density and comments.
struct JpegRead {
  bool ok = false;
  int width = 0, height = 0, densityUnit = -1, xDensity = 0;
  std::vector<std::string> comments;
};

struct JpegFail {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
void JpegFailExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegFail*>(cinfo->err)->jump, 1);
}

// Plain C data only in this frame: an error leaves it by longjmp.
void ReadJpegInto(const std::string* bytes, JpegRead* r) {
  jpeg_decompress_struct cinfo{};
  JpegFail err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = JpegFailExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    r->ok = false;
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    r->comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
  r->densityUnit = cinfo.density_unit;
  r->xDensity = cinfo.X_density;
  jpeg_start_decompress(&cinfo);
  r->width = static_cast<int>(cinfo.output_width);
  r->height = static_cast<int>(cinfo.output_height);
  JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                              cinfo.output_width * cinfo.output_components, 1);
  while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, row, 1);
  jpeg_finish_decompress(&cinfo);
  r->ok = err.pub.num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
}

JpegRead ReadJpeg(const fs::path& file) {
  const std::string bytes = ReadAll(file);
  JpegRead r;
  ReadJpegInto(&bytes, &r);
  return r;
}

// What `gdalinfo` says about a file (GDAL is what QGIS and most GIS programs read with).
std::string GdalInfo(const fs::path& file) {
  return CommandOutput("gdalinfo '" + file.string() + "'");
}

// Where GDAL puts the picture: Web Mercator, and the corners the world says (within a
// hundredth of a pixel).
void ExpectPlacedByGdal(const fs::path& file, const WorldFile& world, int32_t w, int32_t h) {
  const std::string info = GdalInfo(file);
  EXPECT_NE(info.find("ID[\"EPSG\",3857]]"), std::string::npos) << info;
  const auto [left, top] = Corner(info, "Upper Left");
  const auto [right, bottom] = Corner(info, "Lower Right");
  const double tolerance = world.A / 100;
  EXPECT_NEAR(left, world.C - world.A / 2, tolerance) << info;
  EXPECT_NEAR(top, world.F - world.E / 2, tolerance) << info;
  EXPECT_NEAR(right, world.C - world.A / 2 + w * world.A, tolerance) << info;
  EXPECT_NEAR(bottom, world.F - world.E / 2 + h * world.E, tolerance) << info;
}

const std::vector<TMetadataField> kMetadata = {{"Place", "18.25,109.5"},
                                               {"Title", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // 東京
                                               {"Zoom", "12"}};
const LatLon kSanya{18.25, 109.5};

std::string WhatTheWritersWrite(const Bitmap24& picture, OutputFormat format) {
  TMemoryStream stream;
  if (format == OutputFormat::Png) {
    TPNGObject png;
    png.AssignRows(picture);
    png.SaveToStream(stream);
  } else if (format == OutputFormat::Bmp) {
    WriteBitmapAsBmp(picture, stream);
  } else {
    WriteBitmapAsJpeg(picture, FormatJpegQuality(format), stream);
  }
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

}  // namespace

// Without density and metadata each format's file holds exactly what its writer has
// always written (the window's save, the command line without --dpi and --metadata), and
// nothing lies beside it.
TEST(PictureFiles, PlainFilesAreTheWritersBytes) {
  const Bitmap24 picture = Pattern(37, 23);
  for (OutputFormat format : {OutputFormat::Png, OutputFormat::JpegHigh, OutputFormat::JpegMiddle,
                              OutputFormat::JpegLow, OutputFormat::Bmp}) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    TPictureFiles files;
    files.Output = (dir.path / ("map" + FormatExtension(format))).string();
    files.Format = format;
    WritePictureFiles(picture, files);
    EXPECT_EQ(dir.Count(), 1u);
    EXPECT_EQ(ReadAll(files.Output), WhatTheWritersWrite(picture, format));
  }
}

// The density and the metadata read back from each format, the pixels unchanged.
TEST(PictureFiles, DensityAndMetadataReadBack) {
  const Bitmap24 picture = Pattern(37, 23);
  const WorldFile world = ComputeWorldFile(kSanya, 12, 37, 23, 1.0);
  const std::string comment = "Place: 18.25,109.5\nTitle: \xE6\x9D\xB1\xE4\xBA\xAC\nZoom: 12\n";
  for (OutputFormat format :
       {OutputFormat::Png, OutputFormat::JpegMiddle, OutputFormat::Bmp, OutputFormat::GeoTiff}) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    TPictureFiles files;
    files.Output = (dir.path / ("map" + FormatExtension(format))).string();
    files.Format = format;
    files.Dpi = 300;
    if (format != OutputFormat::Bmp) files.Metadata = kMetadata;
    if (format == OutputFormat::GeoTiff) files.World = world;
    WritePictureFiles(picture, files);
    EXPECT_EQ(dir.Count(), 1u);
    switch (format) {
      case OutputFormat::Png: {
        const PngRead r = ReadPng(files.Output);
        ASSERT_EQ(r.width, 37u);
        ASSERT_EQ(r.height, 23u);
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 37; ++x) {
            const uint8_t* bgr = picture.ScanLine(y) + 3 * x;
            const uint8_t* rgb = r.rgb.data() + (size_t(y) * 37 + x) * 3;
            ASSERT_TRUE(rgb[0] == bgr[2] && rgb[1] == bgr[1] && rgb[2] == bgr[0]) << x << "," << y;
          }
        EXPECT_EQ(r.texts,
                  (std::map<std::string, std::string>{
                      {"Place", "18.25,109.5"}, {"Title", kMetadata[1].text}, {"Zoom", "12"}}));
        EXPECT_EQ(r.pixelsPerMetre, 11811u);  // 300 / 0.0254, rounded
        EXPECT_EQ(r.unit, PNG_RESOLUTION_METER);
        break;
      }
      case OutputFormat::JpegMiddle: {
        const JpegRead r = ReadJpeg(files.Output);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.width, 37);
        EXPECT_EQ(r.height, 23);
        EXPECT_EQ(r.comments, std::vector<std::string>{comment});
        EXPECT_EQ(r.densityUnit, 1);
        EXPECT_EQ(r.xDensity, 300);
        break;
      }
      case OutputFormat::Bmp: {
        const std::string bytes = ReadAll(files.Output);
        ASSERT_EQ(bytes.size(), 54u + 112u * 23u);
        EXPECT_EQ(bytes.substr(38, 8), std::string("\x23\x2E\x00\x00\x23\x2E\x00\x00", 8));
        break;
      }
      default: {
        const std::string info = GdalInfo(files.Output);
        EXPECT_NE(info.find("Size is 37, 23"), std::string::npos) << info;
        EXPECT_NE(info.find("TIFFTAG_IMAGEDESCRIPTION=Place: 18.25,109.5"), std::string::npos)
            << info;
        EXPECT_NE(info.find("TIFFTAG_XRESOLUTION=300"), std::string::npos) << info;
        ExpectPlacedByGdal(files.Output, world, 37, 23);
      }
    }
  }
}

// A PNG and a JPEG with their world file, .prj and .aux.xml, and a GeoTIFF alone: GDAL
// finds Web Mercator and the corners where the world puts them.
TEST(PictureFiles, SideFilesPlaceThePictureForGdal) {
  const Bitmap24 picture = Pattern(64, 40);
  const WorldFile world = ComputeWorldFile(kSanya, 12, 64, 40, 1.0);
  struct Case {
    OutputFormat format;
    bool sideFiles;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {OutputFormat::Png, true, {"map.pgw", "map.png", "map.png.aux.xml", "map.prj"}},
      {OutputFormat::JpegHigh, true, {"map.jgw", "map.jpg", "map.jpg.aux.xml", "map.prj"}},
      {OutputFormat::GeoTiff, false, {"map.tif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    TempDir dir;
    TPictureFiles files;
    files.Output = (dir.path / ("map" + FormatExtension(c.format))).string();
    files.Format = c.format;
    files.World = world;
    files.SideFiles = c.sideFiles;
    WritePictureFiles(picture, files);
    std::vector<std::string> names;
    for (const auto& [name, bytes] : FilesIn(dir.path)) names.push_back(name);
    EXPECT_EQ(names, c.written);
    if (c.sideFiles) {
      EXPECT_EQ(ReadAll(WorldFileName(files.Output)), WorldFileText(world));
      EXPECT_EQ(ReadAll(AuxXmlFileName(files.Output)), AuxXmlText());
    }
    ExpectPlacedByGdal(files.Output, world, 64, 40);
  }
}

// What the road refuses, it refuses before any file is touched: the old picture and its
// old side files stay as they were, and nothing is added.
TEST(PictureFiles, RefusalsLeaveTheFolderAsItWas) {
  const Bitmap24 picture = Pattern(20, 10);
  Bitmap24 empty;
  const WorldFile world = ComputeWorldFile(kSanya, 12, 20, 10, 1.0);
  struct Case {
    const char* what;
    const Bitmap24* picture;
    OutputFormat format;
    bool world, sideFiles;
    std::vector<TMetadataField> metadata;
    int32_t dpi;
    std::string message;  // its beginning
  };
  const std::string tooLong(kMaxJpegComment - 4, 'x');  // with "k: " and "\n": the longest
  const Case cases[] = {
      {"empty picture", &empty, OutputFormat::Png, true, true, {}, 0, "The picture is empty"},
      {"metadata in a BMP", &picture, OutputFormat::Bmp, false, false, kMetadata, 0,
       "A BMP file has no place for metadata"},
      {"GeoTIFF without a world",
       &picture,
       OutputFormat::GeoTiff,
       false,
       false,
       {},
       0,
       "Where the picture"},
      {"side files without a world",
       &picture,
       OutputFormat::JpegLow,
       false,
       true,
       {},
       0,
       "Where the picture"},
      {"comment too long",
       &picture,
       OutputFormat::JpegHigh,
       true,
       true,
       {{"k", tooLong + "x"}},
       0,
       "The JPEG comment is 65534 bytes long"},
      {"PNG keyword", &picture, OutputFormat::Png, true, true, {{" Place", "x"}}, 0, ""},
      {"negative density", &picture, OutputFormat::Png, true, true, {}, -1, "A density of -1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    TPictureFiles files;
    files.Output = (dir.path / ("map" + FormatExtension(c.format))).string();
    files.Format = c.format;
    if (c.world) files.World = world;
    files.SideFiles = c.sideFiles;
    files.Metadata = c.metadata;
    files.Dpi = c.dpi;
    WriteAll(files.Output, "old picture");
    WriteAll(WorldFileName(files.Output), "old world");
    const auto before = FilesIn(dir.path);
    try {
      WritePictureFiles(*c.picture, files);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message().substr(0, c.message.size()), c.message) << e.Message();
    }
    EXPECT_EQ(FilesIn(dir.path), before);
  }
  // One comment short of that fits, and reads back whole.
  TempDir dir;
  TPictureFiles files;
  files.Output = (dir.path / "map.jpg").string();
  files.Format = OutputFormat::JpegHigh;
  files.Metadata = {{"k", tooLong}};
  WritePictureFiles(picture, files);
  EXPECT_EQ(ReadJpeg(files.Output).comments, std::vector<std::string>{"k: " + tooLong + "\n"});
}

// A folder that cannot be written (as another user where the tests run as root, since
// permissions do not bind root) and a disk that fills up while the picture is written:
// the message names the picture, and the old picture and its side files are as they were.
TEST(PictureFiles, AFailedWriteLeavesTheDiskAsItWas) {
  Bitmap24 picture = Pattern(400, 400);
  FillNoise(picture);  // larger than the size limit below in every format
  const WorldFile world = ComputeWorldFile(kSanya, 12, 400, 400, 1.0);
  for (OutputFormat format :
       {OutputFormat::Png, OutputFormat::JpegHigh, OutputFormat::Bmp, OutputFormat::GeoTiff}) {
    SCOPED_TRACE(FormatName(format));
    TempDir dir;
    TPictureFiles files;
    files.Output = (dir.path / ("map" + FormatExtension(format))).string();
    files.Format = format;
    files.World = world;
    files.SideFiles = true;
    WriteAll(files.Output, "old picture");
    for (const TSideFile& side : WorldSideFiles(files.Output, world)) WriteAll(side.Name, "old");
    const auto before = FilesIn(dir.path);

    // Read-only.
    ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
    std::string message;
    const auto write = [&] {
      try {
        WritePictureFiles(picture, files);
      } catch (const Exception& e) {
        message = e.Message();
      }
    };
    if (::geteuid() != 0) {
      write();
    } else {
      // In a child as the user nobody; its message comes back through a pipe.
      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        write();
        (void)!::write(fds[1], message.data(), message.size());
        ::_exit(0);
      }
      ::close(fds[1]);
      char buf[512];
      for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) message.append(buf, size_t(n));
      ::close(fds[0]);
      int status = 0;
      ::waitpid(pid, &status, 0);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(message, "Cannot create file \"" + files.Output + "\". Permission denied");
    ASSERT_EQ(::chmod(dir.path.c_str(), 0755), 0);
    EXPECT_EQ(FilesIn(dir.path), before);

    // The disk full half way through the picture.
    {
      FileSizeLimit limit(4096);
      try {
        WritePictureFiles(picture, files);
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Cannot write file \"" + files.Output + "\". File too large");
      }
    }
    EXPECT_EQ(FilesIn(dir.path), before);
  }
}
