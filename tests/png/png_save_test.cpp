/*
 * Saves images to streams and files, many of them made to fail at a chosen point, and checks what
 * the caller and the disk are left with. FailingStream cuts off stream output after a set number
 * of bytes, while a temporary directory and a file size limit do the same work for real files.
 * After a failure the tests compare the error message, the bytes already written, the old target
 * file and the number of directory entries.
 */
#include <gtest/gtest.h>

#include "common/filestream.h"
#include "png/pngimage.h"
#include "png_test_support.h"

using namespace orv;
using namespace pngtest;
using orv::test::FileSizeLimit;
namespace fs = std::filesystem;

namespace {

// A sink that takes the first `limit` bytes and then fails the way a full disk does.
class FailingStream : public TStream {
 public:
  explicit FailingStream(size_t limit) : FLimit(limit) {}
  void WriteBuffer(const void* data, size_t count) override {
    const auto* p = static_cast<const uint8_t*>(data);
    // This cannot wrap below zero: each write adds at most the remaining room, so FBytes never
    // grows past FLimit.
    const size_t room = FLimit - FBytes.size();
    FBytes.insert(FBytes.end(), p, p + std::min(room, count));
    // A write that exactly fills the room succeeds, and the next non-empty one throws. The part
    // that fitted is kept first, so a test can compare it.
    if (count > room) throw EWriteError(ResStr("Stream write error"));
  }
  Bytes FBytes;

 private:
  size_t FLimit;
};

}  // namespace

TEST(PngSave, WriteFailureAtAnyPointReachesTheCaller) {
  const Bitmap24 bmp = NoisyPicture(300, 300);
  TPNGObject png;
  png.Assign(bmp);
  TMemoryStream good;
  png.SaveToStream(good);
  const Bytes& full = good.Bytes();
  const auto chunks = ParseChunks(full);
  // The 270,000 bytes of noise need more than one IDAT, so the first one is followed by another
  // and the failure points fall in a file with several.
  ASSERT_GE(chunks.size(), 4u);
  // Skips the 4-byte length, the 4-byte type and the data to reach the CRC. Adding 2 to this in
  // the table stops the write halfway through those four bytes.
  const size_t firstIdatCrc = chunks[1].offset + 8 + chunks[1].data.size();

  // The signature (8 bytes) and IHDR (12 + 13) end at 33, so that limit fails on the first byte of
  // the IDAT length. IEND is 12 bytes long, so size - 6 stops in the middle of its type.
  const struct {
    const char* where;
    size_t limit;
  } points[] = {
      {"signature", 0},
      {"inside the signature", 5},
      {"inside IHDR", 20},
      {"IDAT length", 33},
      {"inside IDAT data", 33 + 8 + 1000},
      {"first IDAT CRC", firstIdatCrc + 2},
      {"IEND", full.size() - 6},
      {"last byte", full.size() - 1},
  };
  for (const auto& p : points) {
    FailingStream sink(p.limit);
    try {
      png.SaveToStream(sink);
      // ADD_FAILURE does not return, so the remaining points are still tried.
      ADD_FAILURE() << p.where << ": no exception";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message(), "Stream write error") << p.where;
    }
    // The sink must hold an exact prefix of the good file: nothing reordered, and nothing missing
    // before the cut.
    EXPECT_EQ(sink.FBytes, Bytes(full.begin(), full.begin() + p.limit)) << p.where;
  }

  // A failed write leaves the image as it was.
  TMemoryStream again;
  png.SaveToStream(again);
  EXPECT_EQ(again.Bytes(), full);
}

TEST(PngSave, SaveToFileWritesAndReplacesCompletely) {
  TempDir dir;
  const fs::path target = dir.path / "map.png";
  // An older, longer file of the same name.
  const Bytes big = Bytes(500000, 0x55);
  // The stream is a temporary, closed at the end of this statement, so the old file is complete on
  // disk before the save starts.
  std::ofstream(target, std::ios::binary)
      .write(reinterpret_cast<const char*>(big.data()), big.size());

  const Bitmap24 bmp = MakePicture(64, 48, [](int x, int y) {
    return Rgb{uint8_t(x), uint8_t(y), 99};
  });
  TPNGObject png;
  png.Assign(bmp);
  png.SaveToFile(target.string());

  TMemoryStream expected;
  png.SaveToStream(expected);
  const Bytes file = ReadFile(target);
  EXPECT_EQ(file, expected.Bytes());
  ExpectDecodesTo(file, bmp);
  // A single entry means that no helper file stays beside the target.
  EXPECT_EQ(dir.Count(), 1u);
}

TEST(PngSave, DiskFullKeepsTheOldFileAndLeavesNoPartialFile) {
  TempDir dir;
  const fs::path target = dir.path / "map.png";
  const Bytes old = Bytes(1000, 0x11);
  std::ofstream(target, std::ios::binary)
      .write(reinterpret_cast<const char*>(old.data()), old.size());

  TPNGObject png;
  png.Assign(NoisyPicture(400, 300));  // about 360 KB of output
  // Records that the handler ran; without it, a save that wrongly succeeded under the limit would
  // pass this part unnoticed.
  bool failed = false;
  {
    // The limit lasts for this block only, so the later reads and the second save run without it.
    // At 102,400 bytes it is well below the output size.
    FileSizeLimit limit(100 * 1024);
    try {
      png.SaveToFile(target.string());
    } catch (const EWriteError& e) {
      failed = true;
      // The message names the target the caller asked for, followed by the system's reason.
      EXPECT_EQ(e.Message(), "Cannot write file \"" + target.string() + "\". File too large");
    }
  }
  EXPECT_TRUE(failed);
  EXPECT_EQ(ReadFile(target), old);
  EXPECT_EQ(dir.Count(), 1u);  // no temporary file left behind

  // Without the limit the same image saves.
  png.SaveToFile(target.string());
  EXPECT_GT(ReadFile(target).size(), 300000u);
}

TEST(PngSave, RefusalsTouchNoFile) {
  TempDir dir;
  const fs::path target = dir.path / "map.png";
  std::ofstream(target) << "old";

  Bitmap24 zeroWide;
  zeroWide.SetSize(0, 10);
  TPNGObject zero;
  // Assign takes the zero-width picture without complaint; the refusal comes from the save.
  zero.Assign(zeroWide);
  try {
    zero.SaveToFile(target.string());
    FAIL() << "no exception";
  } catch (const EPngError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot save a PNG image of 0 x 10 pixels: width and height must be at least 1.");
  }

  // A file holding the signature alone would be no picture at all.
  TPNGObject empty;
  EXPECT_THROW(empty.SaveToFile(target.string()), EPNGHeaderNotPresent);

  // Both refused saves aimed at this one file, so a single comparison covers them.
  EXPECT_EQ(ReadFile(target), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(dir.Count(), 1u);
}

TEST(PngSave, UncreatableFileGivesCreateError) {
  TempDir dir;
  // The parent directory does not exist and SaveToFile does not create it, so opening the file
  // fails.
  const fs::path target = dir.path / "missing" / "map.png";
  TPNGObject png;
  png.Assign(MakePicture(3, 3, [](int, int) { return Rgb{0, 0, 0}; }));
  try {
    png.SaveToFile(target.string());
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(),
              "Cannot create file \"" + target.string() + "\". No such file or directory");
  }
  EXPECT_FALSE(fs::exists(target));
}

// Rows are read and filtered on a thread of their own, batches ahead of deflate: a failure
// on either side, with batches still in flight, reaches the caller and ends both.
TEST(PngSave, FailuresWithRowsInFlightReachTheCaller) {
  const Bitmap24 bmp = NoisyPicture(2000, 1200);  // several batches of rows
  TPNGObject png;
  png.Assign(bmp);
  // Stops 1000 bytes into the first IDAT's data, with most of the 7.2 million pixel bytes still to
  // be compressed: the failure on the writing side.
  FailingStream sink(33 + 8 + 1000);
  EXPECT_THROW(png.SaveToStream(sink), EWriteError);

  class Unreadable : public TPictureRows {
   public:
    explicit Unreadable(const Bitmap24& b) : FB(b) {}
    int32_t Width() const override { return FB.Width(); }
    int32_t Height() const override { return FB.Height(); }
    const uint8_t* Row(int32_t y, uint8_t* scratch) const override {
      // The failure on the reading side, three quarters of the way down the 1200 rows, when
      // earlier rows have already been handed over.
      if (y == 900) throw Exception("row 900 is unreadable");
      return FB.Row(y, scratch);
    }

   private:
    const Bitmap24& FB;
  } rows(bmp);
  TPNGObject fromRows;
  // This stands outside the try because the rows are read during the save, not here. The source
  // and the bitmap it refers to must therefore outlive SaveToStream.
  fromRows.AssignRows(rows);
  TMemoryStream out;
  try {
    fromRows.SaveToStream(out);
    ADD_FAILURE() << "no exception";
  } catch (const Exception& e) {
    // The original message must survive the passage from the row thread to the caller.
    EXPECT_EQ(e.Message(), "row 900 is unreadable");
  }
}
