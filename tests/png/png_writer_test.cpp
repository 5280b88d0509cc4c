#include <gtest/gtest.h>

#include "common/filestream.h"
#include "png/pngimage.h"
#include "png/pngwriter.h"
#include "png_test_support.h"

using namespace orv;
using namespace pngtest;

namespace {

Bytes Save(const TPNGObject& png) {
  TMemoryStream s;
  png.SaveToStream(s);
  return s.Bytes();
}

Bytes Encode(const Bitmap24& bmp) {
  TPNGObject png;
  png.Assign(bmp);
  return Save(png);
}

// Every row of the inflated data must be the filter byte 1 and 3 x width bytes.
void ExpectSubRows(const Bytes& raw, int32_t w, int32_t h) {
  const size_t rowLen = 1 + 3 * size_t(w);
  ASSERT_EQ(raw.size(), rowLen * h);
  for (int32_t r = 0; r < h; ++r) ASSERT_EQ(raw[r * rowLen], 1) << "row " << r;
}

const Bytes kIend = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

}  // namespace

TEST(PngWriter, ExactBytesOf640x480) {
  const Bitmap24 bmp = MakePicture(640, 480, [](int x, int y) {
    return Rgb{uint8_t(x / 40 * 16), uint8_t(y / 30 * 16), uint8_t((x + y) % 7 == 0 ? 0 : 255)};
  });
  const Bytes file = Encode(bmp);

  const Bytes head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,              // signature
                      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,              // IHDR
                      0x00, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0, 0x08, 0x02,  //
                      0x00, 0x00, 0x00, 0xBA, 0xB3, 0x4B, 0xB3};
  ASSERT_GT(file.size(), head.size() + kIend.size());
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 33), head);
  EXPECT_EQ(Bytes(file.end() - 12, file.end()), kIend);

  const auto chunks = ParseChunks(file);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  for (size_t i = 1; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
  const Bytes idat = IdatData(chunks);
  ASSERT_GE(idat.size(), 2u);
  EXPECT_EQ(idat[0], 0x78);
  EXPECT_EQ(idat[1], 0xDA);
  ExpectSubRows(Inflate(idat), 640, 480);
  ExpectDecodesTo(file, bmp);

  // Writing changes nothing: a second save is identical.
  TPNGObject png;
  png.Assign(bmp);
  EXPECT_EQ(Save(png), file);
  EXPECT_EQ(Save(png), file);
}

TEST(PngWriter, OnePixel) {
  const Bitmap24 bmp = MakePicture(1, 1, [](int, int) { return Rgb{0x12, 0x34, 0x56}; });
  const Bytes file = Encode(bmp);
  const auto chunks = ParseChunks(file);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(Bytes(file.begin() + 29, file.begin() + 33), (Bytes{0x90, 0x77, 0x53, 0xDE}));
  EXPECT_EQ(chunks[1].type, "IDAT");
  EXPECT_EQ(Inflate(chunks[1].data), (Bytes{0x01, 0x12, 0x34, 0x56}));
  EXPECT_EQ(Bytes(file.end() - 12, file.end()), kIend);
  ExpectDecodesTo(file, bmp);
}

TEST(PngWriter, WorkedRowExample) {
  Bitmap24 bmp;
  bmp.SetSize(2, 1);
  const uint8_t stored[] = {0x1E, 0x14, 0x0A, 0x28, 0x19, 0x0C};
  std::memcpy(bmp.ScanLine(0), stored, sizeof stored);
  const Bytes raw = Inflate(IdatData(ParseChunks(Encode(bmp))));
  EXPECT_EQ(raw, (Bytes{0x01, 0x0A, 0x14, 0x1E, 0x02, 0x05, 0x0A}));
}

TEST(PngWriter, ShapesDecodeExactly) {
  // Odd widths leave padding (filled with 0xAB by MakePicture) that must never reach
  // the file; tall and wide pictures test the row walk at its extremes.
  const struct {
    int32_t w, h;
  } cases[] = {{5, 3}, {7, 7}, {1, 3000}, {3000, 1}, {2, 2}, {333, 17}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
    const Bitmap24 bmp = MakePicture(c.w, c.h, [](int x, int y) {
      return Rgb{uint8_t(x * 7 + y), uint8_t(y * 3), uint8_t(x ^ (y << 2))};
    });
    const Bytes file = Encode(bmp);
    const Bytes raw = Inflate(IdatData(ParseChunks(file)));
    ExpectSubRows(raw, c.w, c.h);  // exact length: 3 x width bytes a row, no padding
    ExpectDecodesTo(file, bmp);
  }
}

TEST(PngWriter, LargeDataIsSplitInto65535ByteChunks) {
  const Bitmap24 bmp = NoisyPicture(400, 300);  // 360,000 bytes of noise
  const Bytes file = Encode(bmp);
  const auto chunks = ParseChunks(file);
  std::vector<uint32_t> lengths;
  for (const auto& c : chunks)
    if (c.type == "IDAT") lengths.push_back(uint32_t(c.data.size()));
  ASSERT_GE(lengths.size(), 5u);
  for (size_t i = 0; i + 1 < lengths.size(); ++i) EXPECT_EQ(lengths[i], 65535u) << i;
  EXPECT_GE(lengths.back(), 1u);
  EXPECT_LE(lengths.back(), 65535u);
  ExpectDecodesTo(file, bmp);
}

TEST(PngWriter, LargerMaxIdatBytesMakesLargerChunks) {
  const Bitmap24 bmp = NoisyPicture(400, 300);
  TPNGObject png;
  png.Assign(bmp);
  png.SetMaxIdatBytes(100000);
  const Bytes file = Save(png);
  const auto chunks = ParseChunks(file);
  ASSERT_GE(chunks.size(), 5u);
  EXPECT_EQ(chunks[1].data.size(), 100000u);
  ExpectDecodesTo(file, bmp);
}

TEST(PngWriter, CrcMatchesKnownValues) {
  const uint8_t iend[] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, iend, 4), 0xAE426082u);
  const uint8_t text[] = "123456789";
  EXPECT_EQ(~UpdateCrc(0xFFFFFFFFu, text, 9), 0xCBF43926u);
  // Running over pieces equals running over the whole.
  EXPECT_EQ(UpdateCrc(UpdateCrc(0xFFFFFFFFu, text, 4), text + 4, 5),
            UpdateCrc(0xFFFFFFFFu, text, 9));
}

TEST(PngWriter, ZlibErrorIsReported) {
  TPNGObject png;
  png.Assign(MakePicture(4, 4, [](int, int) { return Rgb{1, 2, 3}; }));
  png.SetDeflateLevel(12);  // deflateInit refuses it
  TMemoryStream s;
  try {
    png.SaveToStream(s);
    FAIL() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), "PNG compression failed (zlib error -2)");
  }
}

TEST(PngWriter, ImagesNoValidFileCanHoldAreRefused) {
  {
    Bitmap24 bmp;
    bmp.SetSize(0, 7);
    TPNGObject png;
    png.Assign(bmp);
    TMemoryStream s;
    try {
      png.SaveToStream(s);
      FAIL() << "no exception";
    } catch (const EPngError& e) {
      EXPECT_EQ(e.Message(),
                "Cannot save a PNG image of 0 x 7 pixels: width and height must be at least 1.");
    }
    EXPECT_TRUE(s.Bytes().empty());
  }
  {
    TPNGObject png;
    png.Assign(MakePicture(2, 2, [](int, int) { return Rgb{1, 2, 3}; }));
    png.SetInterlaceMode(1);
    TMemoryStream s;
    try {
      png.SaveToStream(s);
      FAIL() << "no exception";
    } catch (const EPngError& e) {
      EXPECT_EQ(e.Message(), "Interlaced PNG writing is not supported.");
    }
    EXPECT_TRUE(s.Bytes().empty());
  }
}

// Writing straight from a picture's rows gives exactly the bytes of the copying road, also
// for rows that are made on demand (a top-down source that fills the scratch row) and for
// a header copied from one that reads rows.
TEST(PngWriter, RowsReadInPlaceGiveTheSameBytes) {
  const Bitmap24 bmp = NoisyPicture(301, 77);
  class TopDown : public TPictureRows {
   public:
    explicit TopDown(const Bitmap24& b) : FB(b) {}
    int32_t Width() const override { return FB.Width(); }
    int32_t Height() const override { return FB.Height(); }
    const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
      std::copy_n(FB.ScanLine(y), 3 * FB.Width(), scratch);
      return scratch;
    }

   private:
    const Bitmap24& FB;
  } made(bmp);
  const Bytes copied = Encode(bmp);
  for (const TPictureRows* rows :
       {static_cast<const TPictureRows*>(&bmp), static_cast<const TPictureRows*>(&made)}) {
    TPNGObject png;
    png.AssignRows(*rows);
    EXPECT_EQ(png.HeaderChunk().PixelData(), nullptr);  // no copy of the pixels
    EXPECT_EQ(Save(png), copied);
    TPNGObject other;
    other.Assign(bmp);
    other.HeaderChunk().CopyFrom(png.HeaderChunk());
    EXPECT_EQ(Save(other), copied);
  }
}

// However the rows are handed to deflate (in batches from another thread), the data is one
// deflate stream at level 7 of the picture's rows, each filtered with Sub, top row first:
// the same bytes as one call on rows filtered here would make.
TEST(PngWriter, BatchedRowsAreOneDeflateStream) {
  const Bitmap24 picture = NoisyPicture(2000, 1200);
  const Bytes idat = IdatData(ParseChunks(Encode(picture)));
  Bytes raw;
  for (int32_t y = 0; y < picture.Height(); ++y) {
    const uint8_t* bgr = picture.ScanLine(y);
    raw.push_back(1);  // Sub
    for (int32_t x = 0; x < picture.Width(); ++x)
      for (int c = 0; c < 3; ++c) {
        const auto sample = [&](int32_t at) { return at < 0 ? 0 : bgr[3 * at + 2 - c]; };
        raw.push_back(static_cast<uint8_t>(sample(x) - sample(x - 1)));
      }
  }
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 7), Z_OK);
  Bytes whole(deflateBound(&z, raw.size()));
  z.next_in = const_cast<Bytef*>(raw.data());
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = whole.data();
  z.avail_out = static_cast<uInt>(whole.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  whole.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(idat, whole);
}
