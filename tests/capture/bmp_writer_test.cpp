#include "capture/bmp_writer.h"

#include <gtest/gtest.h>

#include "capture_test_util.h"
#include "common/errors.h"

using namespace orv;
using namespace orv::test;

namespace {

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
  return v;
}
uint32_t U16(const std::string& s, size_t at) {
  return static_cast<uint8_t>(s[at]) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}

}  // namespace

// Header fields as they must appear on disk, for sizes with and without row padding.
TEST(BmpWriter, HeaderFieldsAndSizes) {
  struct Case {
    int w, h;
    uint32_t rowBytes, fileSize;
  };
  const Case cases[] = {
      {640, 480, 1920, 921654},
      {641, 480, 1924, 54 + 1924 * 480},
      {1, 1, 4, 58},
      {2, 3, 8, 54 + 8 * 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    TempDir dir;
    Bitmap24 pic;
    pic.SetSize(c.w, c.h);
    const auto file = dir.path / "map.bmp";
    SaveBitmapAsBmp(pic, file.string());
    const std::string s = ReadAll(file);
    ASSERT_EQ(s.size(), c.fileSize);
    const uint32_t imageSize = c.rowBytes * static_cast<uint32_t>(c.h);
    EXPECT_EQ(s.substr(0, 2), "BM");
    struct Field {
      size_t offset, size;
      uint32_t value;
    };
    const Field fields[] = {
        {2, 4, c.fileSize},
        {6, 2, 0},
        {8, 2, 0},
        {10, 4, 54},
        {14, 4, 40},
        {18, 4, static_cast<uint32_t>(c.w)},
        {22, 4, static_cast<uint32_t>(c.h)},
        {26, 2, 1},
        {28, 2, 24},
        {30, 4, 0},
        {34, 4, imageSize},
        {38, 4, 0},
        {42, 4, 0},
        {46, 4, 0},
        {50, 4, 0},
    };
    for (const Field& f : fields) {
      EXPECT_EQ(f.size == 4 ? U32(s, f.offset) : U16(s, f.offset), f.value)
          << "field at offset " << f.offset;
    }
  }
}

// Bottom row first, blue-green-red, zero padding even though the picture's own padding is
// not zero.
TEST(BmpWriter, PixelRowsBottomUpWithZeroPadding) {
  TempDir dir;
  Bitmap24 pic;
  pic.SetSize(3, 2);                      // rows of 9 pixel bytes + 3 padding bytes
  SetPixel(pic, 0, 0, 0x10, 0x20, 0x30);  // top-left
  SetPixel(pic, 2, 0, 0x11, 0x21, 0x31);  // top-right
  SetPixel(pic, 0, 1, 0x12, 0x22, 0x32);  // bottom-left
  SetPixel(pic, 1, 1, 0x13, 0x23, 0x33);
  const auto file = dir.path / "p.bmp";
  SaveBitmapAsBmp(pic, file.string());
  const std::string s = ReadAll(file);
  ASSERT_EQ(s.size(), 54u + 24u);
  const std::string expected = std::string(
      "\x32\x22\x12"
      "\x33\x23\x13"
      "\xFF\xFF\xFF"
      "\0\0\0"  // bottom row
      "\x30\x20\x10"
      "\xFF\xFF\xFF"
      "\x31\x21\x11"
      "\0\0\0",  // top row
      24);
  EXPECT_EQ(s.substr(54), expected);
}

// An empty picture is refused: no 0-byte file, and an existing picture stays as it was.
TEST(BmpWriter, EmptyPictureIsRefusedAndKeepsTheOldFile) {
  for (auto [w, h] : {std::pair{0, 5}, std::pair{5, 0}, std::pair{0, 0}}) {
    TempDir dir;
    const auto file = dir.path / "e.bmp";
    WriteAll(file, "previous content");
    Bitmap24 pic;
    pic.SetSize(w, h);
    EXPECT_THROW(SaveBitmapAsBmp(pic, file.string()), Exception) << w << "x" << h;
    EXPECT_EQ(ReadAll(file), "previous content");
    EXPECT_EQ(dir.Count(), 1u);
  }
}

TEST(BmpWriter, ReplacesExistingFile) {
  TempDir dir;
  const auto file = dir.path / "map.bmp";
  WriteAll(file, std::string(5000, 'x'));
  Bitmap24 pic;
  pic.SetSize(4, 4);
  SaveBitmapAsBmp(pic, file.string());
  EXPECT_EQ(fs::file_size(file), 54u + 12u * 4u);
  EXPECT_EQ(ReadAll(file).substr(0, 2), "BM");
  EXPECT_EQ(dir.Count(), 1u);
}

// Beyond 4 GiB the 32-bit size fields would wrap; such pictures are refused.
TEST(BmpWriter, FileSizeFitsTheFormatOrIsRefused) {
  struct Case {
    int32_t w, h;
    std::optional<uint32_t> size;
  };
  const Case cases[] = {
      {640, 480, 921654u},
      {0, 480, 0u},
      {640, 0, 0u},
      {65536, 21845, 54u + 196608u * 21845u},  // just under 4 GiB
      {65536, 21846, std::nullopt},            // 54 + 4,295,098,368: would wrap
      {2147483647, 2147483647, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(BmpFileSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}
