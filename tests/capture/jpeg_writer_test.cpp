#include "capture/jpeg_writer.h"

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <jerror.h>
#include <jpeglib.h>

#include "capture/jpeg_comment.h"
#include "capture_test_util.h"
#include "common/errors.h"

using namespace orv;
using namespace orv::test;

namespace {

// What libjpeg's own decoder sees in a file.
struct Decoded {
  bool ok = false;
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  bool jfif = false, adobe = false;
  int jfifMajor = 0, jfifMinor = 0, densityUnit = -1, xDensity = 0, yDensity = 0;
  bool progressive = false, arithmetic = false;
  int precision = 0;
  int samp[3][2] = {};
  unsigned restartInterval = 0;
  long warnings = 0;  // corrupt or truncated data shows here
  std::vector<int> quant[2];
  std::vector<uint8_t> rgb;           // decoded pixels, red first, top row first
  std::vector<std::string> comments;  // the COM segments, as libjpeg saved them
};

struct DecodeError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void DecodeErrorExit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<DecodeError*>(cinfo->err)->jump, 1);
}

// Plain C data only in this frame: errors leave it by longjmp.
bool DecodeInto(const std::string* bytes, Decoded* d, JSAMPLE* pixels, size_t pixelBytes) {
  jpeg_decompress_struct cinfo{};
  DecodeError err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = DecodeErrorExit;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    d->comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
  d->width = static_cast<int>(cinfo.image_width);
  d->height = static_cast<int>(cinfo.image_height);
  d->components = cinfo.num_components;
  d->colorSpace = cinfo.jpeg_color_space;
  d->jfif = cinfo.saw_JFIF_marker;
  d->adobe = cinfo.saw_Adobe_marker;
  d->jfifMajor = cinfo.JFIF_major_version;
  d->jfifMinor = cinfo.JFIF_minor_version;
  d->densityUnit = cinfo.density_unit;
  d->xDensity = cinfo.X_density;
  d->yDensity = cinfo.Y_density;
  d->progressive = cinfo.progressive_mode;
  d->arithmetic = cinfo.arith_code;
  d->precision = cinfo.data_precision;
  d->restartInterval = cinfo.restart_interval;
  for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
    d->samp[c][0] = cinfo.comp_info[c].h_samp_factor;
    d->samp[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  for (int t = 0; t < 2; ++t)
    if (cinfo.quant_tbl_ptrs[t] != nullptr)
      for (int i = 0; i < DCTSIZE2; ++i) d->quant[t][i] = cinfo.quant_tbl_ptrs[t]->quantval[i];
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 3;
  if (stride * cinfo.output_height > pixelBytes) ERREXIT(&cinfo, JERR_BAD_BUFFER_MODE);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  d->warnings = err.pub.num_warnings;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

Decoded Decode(const std::string& bytes, int width, int height) {
  Decoded d;
  d.quant[0].assign(DCTSIZE2, 0);
  d.quant[1].assign(DCTSIZE2, 0);
  d.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  d.ok = DecodeInto(&bytes, &d, d.rgb.data(), d.rgb.size());
  return d;
}

// The marker codes from the start of the file up to the first scan.
std::vector<int> MarkersUpToScan(const std::string& s) {
  std::vector<int> markers;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  while (i + 1 < s.size() && byte(i) == 0xFF) {
    const int code = byte(i + 1);
    markers.push_back(code);
    if (code == 0xD8) {
      i += 2;
      continue;
    }
    if (code == 0xDA || i + 3 >= s.size()) break;
    i += 2 + ((byte(i + 2) << 8) | byte(i + 3));
  }
  return markers;
}

// The standard tables (Annex K), natural order, scaled the libjpeg way with baseline on.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

std::vector<int> Scaled(const int* base, int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  std::vector<int> out;
  for (int i = 0; i < 64; ++i) out.push_back(std::clamp((base[i] * scale + 50) / 100, 1, 255));
  return out;
}

// A 32 x 32 picture of four flat 16 x 16 blocks (one MCU each): blue top-left, green
// top-right, red bottom-left, mid grey bottom-right.
Bitmap24 FourBlocks() {
  Bitmap24 pic;
  pic.SetSize(32, 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      if (y < 16 && x < 16) SetPixel(pic, x, y, 0, 0, 255);
      if (y < 16 && x >= 16) SetPixel(pic, x, y, 0, 255, 0);
      if (y >= 16 && x < 16) SetPixel(pic, x, y, 255, 0, 0);
      if (y >= 16 && x >= 16) SetPixel(pic, x, y, 128, 128, 128);
    }
  return pic;
}

}  // namespace

// The file is baseline JFIF 1.01 with the standard tables scaled to the quality, and the
// colours come back as they were (blue stays blue: the byte order is right).
TEST(JpegWriter, BaselineJfifWithScaledTablesAndTrueColours) {
  const Bitmap24 pic = FourBlocks();
  for (int quality : {85, 65, 45}) {
    SCOPED_TRACE("quality " + std::to_string(quality));
    TempDir dir;
    const auto file = dir.path / "map.jpg";
    SaveBitmapAsJpeg(pic, quality, file.string());
    const std::string bytes = ReadAll(file);
    const Decoded d = Decode(bytes, 32, 32);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, 32);
    EXPECT_EQ(d.height, 32);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.colorSpace, JCS_YCbCr);
    EXPECT_TRUE(d.jfif);
    EXPECT_EQ(d.jfifMajor, 1);
    EXPECT_EQ(d.jfifMinor, 1);
    EXPECT_EQ(d.densityUnit, 0);
    EXPECT_EQ(d.xDensity, 1);
    EXPECT_EQ(d.yDensity, 1);
    EXPECT_FALSE(d.adobe);
    EXPECT_FALSE(d.progressive);
    EXPECT_FALSE(d.arithmetic);
    EXPECT_EQ(d.precision, 8);
    EXPECT_EQ(d.restartInterval, 0u);
    EXPECT_EQ(d.samp[0][0], 2);
    EXPECT_EQ(d.samp[0][1], 2);
    for (int c = 1; c < 3; ++c) {
      EXPECT_EQ(d.samp[c][0], 1);
      EXPECT_EQ(d.samp[c][1], 1);
    }
    EXPECT_EQ(d.quant[0], Scaled(kLuminance, quality));
    EXPECT_EQ(d.quant[1], Scaled(kChrominance, quality));
    // SOI, APP0, two DQT, SOF0 (baseline), four DHT, SOS ... EOI.
    EXPECT_EQ(MarkersUpToScan(bytes),
              (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");

    struct Probe {
      int x, y, r, g, b;
    };
    for (const Probe& p : {Probe{8, 8, 0, 0, 255}, Probe{24, 8, 0, 255, 0}, Probe{8, 24, 255, 0, 0},
                           Probe{24, 24, 128, 128, 128}}) {
      const uint8_t* px = &d.rgb[(static_cast<size_t>(p.y) * 32 + p.x) * 3];
      EXPECT_NEAR(px[0], p.r, 12) << "red at " << p.x << "," << p.y;
      EXPECT_NEAR(px[1], p.g, 12) << "green at " << p.x << "," << p.y;
      EXPECT_NEAR(px[2], p.b, 12) << "blue at " << p.x << "," << p.y;
    }
  }
}

// Sizes that are not multiples of the 16 x 16 block, and a white picture stays white.
TEST(JpegWriter, OddSizesKeepTheirSize) {
  for (auto [w, h] : {std::pair{1, 1}, std::pair{33, 17}, std::pair{17, 33}}) {
    TempDir dir;
    Bitmap24 pic;
    pic.SetSize(w, h);
    const auto file = dir.path / "w.jpg";
    SaveBitmapAsJpeg(pic, 85, file.string());
    const Decoded d = Decode(ReadAll(file), w, h);
    ASSERT_TRUE(d.ok) << w << "x" << h;
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    for (uint8_t v : d.rgb) ASSERT_GE(v, 250);
  }
}

// An empty picture is refused: no 0-byte file, and an existing picture stays as it was.
TEST(JpegWriter, EmptyPictureIsRefusedAndKeepsTheOldFile) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    TempDir dir;
    const auto file = dir.path / "e.jpg";
    WriteAll(file, "previous content");
    Bitmap24 pic;
    pic.SetSize(w, h);
    EXPECT_THROW(SaveBitmapAsJpeg(pic, 85, file.string()), Exception) << w << "x" << h;
    EXPECT_EQ(ReadAll(file), "previous content");
    EXPECT_EQ(dir.Count(), 1u);
  }
}

TEST(JpegWriter, ReplacesExistingFile) {
  TempDir dir;
  const auto file = dir.path / "map.jpg";
  WriteAll(file, std::string(100000, 'x'));
  SaveBitmapAsJpeg(FourBlocks(), 65, file.string());
  const std::string bytes = ReadAll(file);
  EXPECT_LT(bytes.size(), 100000u);
  EXPECT_TRUE(Decode(bytes, 32, 32).ok);
  EXPECT_EQ(dir.Count(), 1u);
}

// libjpeg refuses dimensions beyond 65500 (pictures that large cannot be made here, so a
// raw raster is used: one row, or one pixel repeated); its message number reaches the user
// and nothing is written.
TEST(JpegWriter, EncoderErrorGivesMessageNumberAndWritesNothing) {
  const std::vector<uint8_t> wideRow(65501 * 3, 0x80);
  struct Case {
    int32_t w, h;
    ptrdiff_t step;
  };
  for (const Case& c : {Case{65501, 1, 0}, Case{1, 65501, 0}}) {
    TMemoryStream out;
    try {
      WriteBgrRowsAsJpeg(wideRow.data(), c.step, c.w, c.h, 85, out);
      ADD_FAILURE() << "no error for " << c.w << "x" << c.h;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "JPEG error #" + std::to_string(JERR_IMAGE_TOO_BIG));
    }
    EXPECT_TRUE(out.Bytes().empty());
  }
}

// The raster form takes any row step: the same rows given top-down from a plain buffer
// encode to the same bytes as the bottom-up picture.
TEST(JpegWriter, RasterFormMatchesPicture) {
  const Bitmap24 pic = FourBlocks();
  TMemoryStream fromPicture, fromRaster;
  WriteBitmapAsJpeg(pic, 65, fromPicture);
  std::vector<uint8_t> topDown;
  for (int y = 0; y < 32; ++y) topDown.insert(topDown.end(), pic.ScanLine(y), pic.ScanLine(y) + 96);
  WriteBgrRowsAsJpeg(topDown.data(), 96, 32, 32, 65, fromRaster);
  EXPECT_EQ(fromPicture.Bytes(), fromRaster.Bytes());
}

// A stream several times the destination's first buffer: growing it keeps every byte.
TEST(JpegWriter, LargeOutputIsComplete) {
  Bitmap24 pic;
  pic.SetSize(512, 512);
  FillNoise(pic);
  TMemoryStream out;
  WriteBitmapAsJpeg(pic, 85, out);
  const std::string bytes(out.Bytes().begin(), out.Bytes().end());
  ASSERT_GT(bytes.size(), 128u * 1024u);
  const Decoded d = Decode(bytes, 512, 512);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.warnings, 0);
  EXPECT_EQ(d.width, 512);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\xFF\xD9");
}

// A comment goes into one COM segment right after the JFIF header, where readers look for
// it, and libjpeg reads it back whole, up to the longest one segment holds; nothing else
// in the stream changes. A longer one is refused before anything is written.
TEST(JpegWriter, CommentFollowsTheJfifHeader) {
  const Bitmap24 pic = FourBlocks();
  TMemoryStream plain, empty;
  WriteBitmapAsJpeg(pic, 85, plain);
  WriteBitmapAsJpeg(pic, 85, empty, 0, "");
  EXPECT_EQ(empty.Bytes(), plain.Bytes());  // an empty comment is none
  for (const std::string& comment : {std::string("Place: Z\xC3\xBCrich, \"Altstadt\"\nZoom: 12\n"),
                                     std::string(kMaxJpegComment, 'x')}) {
    SCOPED_TRACE(comment.size());
    TMemoryStream with;
    WriteBitmapAsJpeg(pic, 85, with, 300, comment);
    const std::string bytes(with.Bytes().begin(), with.Bytes().end());
    const Decoded d = Decode(bytes, 32, 32);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.warnings, 0);
    EXPECT_EQ(d.comments, std::vector<std::string>{comment});
    EXPECT_EQ(d.xDensity, 300);
    const std::vector<int> markers = MarkersUpToScan(bytes);
    ASSERT_GE(markers.size(), 4u);
    EXPECT_EQ(std::vector<int>(markers.begin(), markers.begin() + 4),
              (std::vector<int>{0xD8, 0xE0, 0xFE, 0xDB}));
    TMemoryStream dense;
    WriteBitmapAsJpeg(pic, 85, dense, 300);
    EXPECT_EQ(with.Bytes().size(), dense.Bytes().size() + 4 + comment.size());
  }

  TempDir dir;
  const auto file = dir.path / "map.jpg";
  WriteAll(file, "old picture");
  const std::string tooLong(kMaxJpegComment + 1, 'x');
  try {
    SaveBitmapAsJpeg(pic, 85, file.string(), 0, tooLong);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "The JPEG comment is 65534 bytes long; one comment holds at most 65533");
  }
  EXPECT_EQ(ReadAll(file), "old picture");
  EXPECT_EQ(dir.Count(), 1u);
  TMemoryStream refused;
  EXPECT_THROW(WriteBitmapAsJpeg(pic, 85, refused, 0, tooLong), Exception);
  EXPECT_TRUE(refused.Bytes().empty());
}
