/*
 * Builds images in memory and checks what they report about settings, chunks, header fields and
 * stored pixels. Pictures go in through Assign, which rebuilds the chunk list, and the tests then
 * read the results back through HeaderChunk, ChunkList and ComputeRowLayout. Where the model's
 * state has to show in a file, the image is also saved to a memory stream. The chunk copying test
 * works on chunks made directly, without Assign.
 */
#include <gtest/gtest.h>

#include "common/filestream.h"
#include "png/pngimage.h"
#include "png_test_support.h"

using namespace orv;
using namespace pngtest;

TEST(PngModel, NewImageIsEmptyAndHasTheInitialSettings) {
  TPNGObject png;
  EXPECT_EQ(png.Width(), 0);
  EXPECT_EQ(png.Height(), 0);
  EXPECT_TRUE(png.Empty());
  EXPECT_FALSE(png.HasHeader());
  EXPECT_EQ(png.ComputeRowLayout().RowBytes, 0);
  EXPECT_EQ(png.ComputeRowLayout().PixelStep, 0);
  try {
    // FAIL leaves the test at once, so a missing exception also skips the checks of the initial
    // settings below.
    png.HeaderChunk();
    FAIL() << "no exception";
  } catch (const EPNGHeaderNotPresent& e) {
    EXPECT_EQ(e.Message(),
              "This operation is not valid because the current image contains no valid header.");
  }
  EXPECT_EQ(png.FilterSet(), 0x02);
  EXPECT_EQ(png.DeflateLevel(), 7);
  EXPECT_EQ(png.MaxIdatBytes(), 65535);
  EXPECT_EQ(png.InterlaceMode(), 0);
  // Both tables start as the identity, each byte value mapping to itself.
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(png.EncodeTable[i], i);
    ASSERT_EQ(png.DecodeTable[i], i);
  }

  // Nothing to examine: an empty image writes the signature alone.
  TMemoryStream s;
  png.SaveToStream(s);
  EXPECT_EQ(s.Bytes(), (Bytes{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}));
}

TEST(PngModel, MaxIdatBytesNeverGoesBelow65535) {
  TPNGObject png;
  // A negative limit ends at the same floor as a small positive one, while a value above the floor
  // is stored unchanged.
  png.SetMaxIdatBytes(100);
  EXPECT_EQ(png.MaxIdatBytes(), 65535);
  png.SetMaxIdatBytes(-1);
  EXPECT_EQ(png.MaxIdatBytes(), 65535);
  png.SetMaxIdatBytes(70000);
  EXPECT_EQ(png.MaxIdatBytes(), 70000);
}

TEST(PngModel, AssignBuildsHeaderDataAndEnd) {
  const Bitmap24 bmp = MakePicture(640, 480, [](int x, int y) {
    return Rgb{uint8_t(x), uint8_t(y), uint8_t(x ^ y)};
  });
  TPNGObject png;
  png.Assign(bmp);

  ASSERT_EQ(png.ChunkList().Count(), 3);
  EXPECT_EQ(png.ChunkList().Item(0)->TypeName(), "IHDR");
  EXPECT_EQ(png.ChunkList().Item(1)->TypeName(), "IDAT");
  EXPECT_EQ(png.ChunkList().Item(2)->TypeName(), "IEND");
  // An index one past the end gives null instead of throwing.
  EXPECT_EQ(png.ChunkList().Item(3), nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(png.ChunkList().Item(i)->Owner(), &png);
    // The header fields and the pixels are held apart from the chunk's own data buffer, so even
    // IHDR and IDAT report zero bytes here.
    EXPECT_EQ(png.ChunkList().Item(i)->DataSize(), 0u);
  }
  EXPECT_FALSE(png.Empty());
  EXPECT_TRUE(png.HasHeader());
  EXPECT_EQ(png.Width(), 640);
  EXPECT_EQ(png.Height(), 480);

  const TChunkIHDR& h = png.HeaderChunk();
  EXPECT_EQ(h.Width, 640);
  EXPECT_EQ(h.Height, 480);
  EXPECT_EQ(h.BitDepth, 8);
  EXPECT_EQ(h.ColorType, 2);
  EXPECT_EQ(h.CompressionMethod, 0);
  EXPECT_EQ(h.FilterMethod, 0);
  EXPECT_EQ(h.InterlaceMethod, 0);
  EXPECT_FALSE(h.UsesPalette());
  // 640 pixels of 3 bytes make 1920, already a multiple of four, so the stride and RowBytes agree
  // and the rows have no padding.
  EXPECT_EQ(h.RowStride(), 1920u);
  EXPECT_EQ(png.ComputeRowLayout().RowBytes, 1920);
  EXPECT_EQ(png.ComputeRowLayout().PixelStep, 3);

  // The store is the picture, byte for byte: bottom-up, blue first.
  EXPECT_EQ(std::memcmp(h.PixelData(), bmp.Bits(), bmp.SizeBytes()), 0);
  // The store is bottom-up, so the top row is the last of the 480 and starts after 479 full
  // strides.
  const uint8_t* topLeft = h.PixelData() + 1920 * 479;
  EXPECT_EQ(topLeft[0], 0);                                       // blue = x ^ y
  EXPECT_EQ(topLeft[2], 0);                                       // red = x
  const uint8_t* secondTopLeft = h.PixelData() + 1920 * 478 + 3;  // pixel (1, 1)
  EXPECT_EQ(secondTopLeft[1], 1);                                 // green = y
}

// Five pixels take 15 bytes and round up to a stride of 16; one pixel takes 3 and rounds up to 4.
TEST(PngModel, RowStrideIsRoundedToFourBytes) {
  const struct {
    int32_t width;
    size_t stride;
  } cases[] = {{1, 4}, {2, 8}, {4, 12}, {5, 16}, {640, 1920}, {4096, 12288}};
  for (const auto& c : cases) {
    TPNGObject png;
    png.Assign(MakePicture(c.width, 1, [](int, int) { return Rgb{1, 2, 3}; }));
    EXPECT_EQ(png.HeaderChunk().RowStride(), c.stride) << c.width;
    // RowBytes counts pixel bytes alone: 15 for width 5, where the stride is 16.
    EXPECT_EQ(png.ComputeRowLayout().RowBytes, 3 * c.width);
  }
}

TEST(PngModel, SecondAssignReplacesEverything) {
  TPNGObject png;
  // The first picture is far larger than the second, so a size, stride or pixel store left over
  // from it would show in the checks below.
  png.Assign(MakePicture(640, 480, [](int, int) { return Rgb{9, 9, 9}; }));
  png.EncodeTable[5] = 6;  // cleared by the rebuild
  const Bitmap24 second = MakePicture(5, 3, [](int x, int y) {
    return Rgb{uint8_t(x), uint8_t(y), 7};
  });
  png.Assign(second);
  ASSERT_EQ(png.ChunkList().Count(), 3);
  EXPECT_EQ(png.ChunkList().Item(0)->TypeName(), "IHDR");
  EXPECT_EQ(png.ChunkList().Item(1)->TypeName(), "IDAT");
  EXPECT_EQ(png.ChunkList().Item(2)->TypeName(), "IEND");
  EXPECT_EQ(png.Width(), 5);
  EXPECT_EQ(png.Height(), 3);
  EXPECT_EQ(png.HeaderChunk().RowStride(), 16u);
  EXPECT_EQ(png.EncodeTable[5], 5);
  EXPECT_EQ(std::memcmp(png.HeaderChunk().PixelData(), second.Bits(), second.SizeBytes()), 0);

  TMemoryStream s;
  png.SaveToStream(s);
  ExpectDecodesTo(s.Bytes(), second);

  // With the header gone, the width reads 0 again, as on a new image.
  png.RemoveAllChunks();
  EXPECT_TRUE(png.Empty());
  EXPECT_EQ(png.Width(), 0);
}

TEST(PngModel, ChunkTypesAndCopying) {
  TPNGObject png;
  TChunk generic(&png);
  EXPECT_EQ(generic.TypeName(), std::string(4, '\0'));
  EXPECT_EQ(generic.DataSize(), 0u);
  // Data gives a usable pointer even when the chunk holds no bytes.
  ASSERT_NE(generic.Data(), nullptr);

  // AllocatePixelStore takes no arguments, so the dimensions, depth and colour type are set before
  // it is called. Two pixels take 6 bytes, which gives the stride of 8 expected of the copy.
  TChunkIHDR a(&png), b(&png);
  a.Width = 2;
  a.Height = 2;
  a.BitDepth = 8;
  a.ColorType = 2;
  a.AllocatePixelStore();
  a.PixelData()[0] = 0x42;
  b.CopyFrom(a);
  EXPECT_EQ(b.Width, 2);
  EXPECT_EQ(b.RowStride(), 8u);
  EXPECT_EQ(b.PixelData()[0], 0x42);
  // The copy owns a separate buffer with equal contents; sharing one would let a change to either
  // header alter the other.
  EXPECT_NE(b.PixelData(), a.PixelData());

  TChunkIEND end(&png);
  try {
    // An IHDR accepts only a compatible source, and an IEND has no header fields to give it.
    b.CopyFrom(end);
    FAIL() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(), "The chunks must be compatible to be assigned.");
  }
  generic.CopyFrom(end);  // the base takes any chunk's type
  EXPECT_EQ(generic.TypeName(), "IEND");
}

// Assign accepts a picture with no pixels and keeps both dimensions as given, so 5 x 0 still
// reports width 5. With no bytes to hold, the store pointer stays null.
TEST(PngModel, ZeroSizedPictureBuildsAHeaderWithoutStore) {
  for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 5}, std::pair{5, 0}}) {
    Bitmap24 bmp;
    bmp.SetSize(w, h);
    TPNGObject png;
    png.Assign(bmp);
    EXPECT_EQ(png.ChunkList().Count(), 3);
    EXPECT_EQ(png.Width(), w);
    EXPECT_EQ(png.Height(), h);
    EXPECT_EQ(png.HeaderChunk().PixelData(), nullptr);
  }
}
