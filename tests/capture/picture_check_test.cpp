// Whole pictures of every format, as the file road writes them, and the same files
// emptied, cut off or altered: only the whole ones are told whole, with their size.
#include "capture/picture_check.h"

#include <sys/stat.h>

#include <cstring>
#include <functional>

#include <tiffio.h>

#include <gtest/gtest.h>

#include "capture/picture_files.h"
#include "capture_test_util.h"

using namespace orv;
using namespace orv::test;

namespace {

// A row of 301 pixels takes 903 bytes, one short of a multiple of four, so a BMP pads it to 904.
constexpr int32_t kWidth = 301, kHeight = 203;  // a BMP row needs padding; PNG has 3 IDATs

// The bytes of a whole picture in `format`, with density and metadata where it has room.
std::string WholePicture(OutputFormat format, const fs::path& folder) {
  Bitmap24 picture;
  picture.SetSize(kWidth, kHeight);
  FillNoise(picture);
  TPictureFiles files;
  files.Output = (folder / ("whole" + FormatExtension(format))).string();
  files.Format = format;
  files.Dpi = 300;
  // The writer refuses metadata for a BMP and a GeoTIFF without a world, so both are set by
  // format; otherwise it would throw before any damage is tried.
  if (format != OutputFormat::Bmp) files.Metadata = {{"Place", "18.25,109.5"}};
  if (format == OutputFormat::GeoTiff)
    files.World = ComputeWorldFile({18.25, 109.5}, 12, kWidth, kHeight, 1.0);
  WritePictureFiles(picture, files);
  return ReadAll(files.Output);
}

// Overwrites four bytes low byte first, whatever the host's byte order. The four bytes from `at`
// must already exist, or the string would grow.
void Put32(std::string& bytes, size_t at, uint32_t value) {
  const char little[4] = {static_cast<char>(value), static_cast<char>(value >> 8),
                          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
  bytes.replace(at, 4, little, 4);
}

// The value field of a classic little-endian TIFF's first-directory entry for `tag`.
size_t TiffEntryValue(const std::string& b, uint16_t tag) {
  const auto u16 = [&](size_t at) {
    // Going through uint8_t keeps a char of 0x80 or more from being sign-extended into the high
    // byte.
    return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
  };
  uint32_t ifd = 0;
  std::memcpy(&ifd, b.data() + 4, 4);
  // Entries of 12 bytes follow a 2-byte count, and the value field starts 8 bytes into its entry:
  // for entry 2 that is ifd + 2 + 24 + 8 = ifd + 34.
  for (uint16_t i = 0; i < u16(ifd); ++i)
    if (u16(ifd + 2 + 12 * i) == tag) return ifd + 2 + 12 * i + 8;
  ADD_FAILURE() << "no tag " << tag;
  return 0;
}

// The bytes are taken by value, so each damage starts from its own copy of the whole file and none
// adds to another.
struct Damage {
  const char* name;
  std::function<std::string(std::string)> apply;
};

// The short cuts end at telling places: 8 bytes are exactly a PNG signature or a classic TIFF
// header, and 60 bytes hold both BMP headers (54) and two pixels.
const Damage kEveryFormat[] = {
    {"empty", [](std::string) { return std::string(); }},
    {"first 8 bytes", [](std::string b) { return b.substr(0, 8); }},
    {"first 60 bytes", [](std::string b) { return b.substr(0, 60); }},
    {"half", [](std::string b) { return b.substr(0, b.size() / 2); }},
    {"last byte missing", [](std::string b) { return b.substr(0, b.size() - 1); }},
    {"first byte changed", [](std::string b) { return b.replace(0, 1, "x"); }},
};

struct FormatCase {
  OutputFormat format;
  std::vector<Damage> own;  // damage that only this format can tell
};

TEST(PictureCheck, OnlyWholePicturesCountAndTellTheirSize) {
  // PNG offsets: IEND is 12 bytes (length, type, CRC); the type of IHDR is at 8 + 4 = 12; the next
  // chunk starts at 8 + 25 = 33. The length put there is big-endian, 0x00100000 or 1048576, more
  // than the file holds. Literals with zero bytes need an explicit count, or they would end at the
  // first zero.
  const FormatCase cases[] = {
      {OutputFormat::Png,
       {{"IEND missing", [](std::string b) { return b.substr(0, b.size() - 12); }},
        {"bytes after IEND", [](std::string b) { return b + "tail"; }},
        {"IHDR not first", [](std::string b) { return b.replace(12, 4, "tEXt"); }},
        {"a chunk length beyond the file",
         [](std::string b) { return b.replace(33, 4, "\x00\x10\x00\x00", 4); }}}},
      {OutputFormat::JpegHigh,
       {{"EOI missing", [](std::string b) { return b.substr(0, b.size() - 2); }},
        {"bytes after EOI", [](std::string b) { return b + "tail"; }},
        {"no frame header",
         [](std::string b) {
           // Every frame marker turned into an unknown application segment.
           for (size_t at = b.find("\xff\xc0"); at != std::string::npos; at = b.find("\xff\xc0"))
             b[at + 1] = '\xe9';
           // Each pass overwrites one match, so the search can restart from the beginning and
           // still ends.
           return b;
         }}}},
      {OutputFormat::Bmp,
       {{"bytes after its rows", [](std::string b) { return b + "tail"; }},
        {"cut off, size field made to fit",
         [](std::string b) {
           b.resize(b.size() - 4096);
           // The file shrinks from 183566 to 179470 bytes and its size field at offset 2 agrees,
           // so only the rows promised by the headers give the cut away.
           Put32(b, 2, static_cast<uint32_t>(b.size()));
           return b;
         }},
        {"no planes", [](std::string b) { return b.replace(26, 2, "\0\0", 2); }},
        {"info header too short",
         [](std::string b) {
           // Offset 14 holds the info header's own length, normally 40.
           Put32(b, 14, 12);
           return b;
         }}}},
      {OutputFormat::GeoTiff,
       {{"directory beyond the file",
         [](std::string b) {
           Put32(b, 4, static_cast<uint32_t>(b.size() + 100));
           return b;
         }},
        {"a strip beyond the file",
         [](std::string b) {
           // Tag 273 is StripOffsets. The new offset still lies inside the file, 10 bytes before
           // its end, so checking the start alone would not be enough.
           Put32(b, TiffEntryValue(b, 273), static_cast<uint32_t>(b.size() - 10));
           return b;
         }},
        {"no GeoTIFF keys",
         [](std::string b) {
           // Stepping back 8 bytes from the value field reaches the tag, whose low byte comes
           // first: 0x87AF becomes 0x8710.
           const size_t at = TiffEntryValue(b, 34735) - 8;
           b[at] = '\x10';  // tag 34735 becomes 34576, a private one
           return b;
         }}}},
      {OutputFormat::Pdf,
       {{"bytes after %%EOF", [](std::string b) { return b + "tail"; }},
        {"startxref beyond the file",
         [](std::string b) {
           // The 10 skips "startxref" and its newline, so only the digits are replaced.
           const size_t at = b.rfind("startxref\n") + 10;
           return b.replace(at, b.find('\n', at) - at, "99999999");
         }},
        {"no map image",
         [](std::string b) {
           // Both names are 15 characters long, so no later object moves and the cross-reference
           // offsets stay right.
           return b.replace(b.rfind("/Subtype /Image"), 15, "/Subtype /Other");
         }}}},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(FormatName(c.format));
    TempDir dir;
    const std::string whole = WholePicture(c.format, dir.path);
    const fs::path file = dir.path / ("map" + FormatExtension(c.format));
    WriteAll(file, whole);
    const TPictureCheck check = CheckPictureFile(file.string(), c.format);
    // The whole file must pass first, or the refusals below would prove nothing; ASSERT also
    // guards the dereference that follows.
    ASSERT_TRUE(check.size) << check.problem;
    EXPECT_EQ(*check.size, (TPictureSize{kWidth, kHeight}));

    std::vector<Damage> damages(std::begin(kEveryFormat), std::end(kEveryFormat));
    damages.insert(damages.end(), c.own.begin(), c.own.end());
    for (const Damage& damage : damages) {
      const std::string bytes = damage.apply(whole);
      // A damage that found nothing to change, such as a JPEG without FF C0, would hand back the
      // whole picture.
      ASSERT_NE(bytes, whole) << damage.name;
      WriteAll(file, bytes);
      const TPictureCheck broken = CheckPictureFile(file.string(), c.format);
      EXPECT_FALSE(broken.size) << damage.name << ": told whole";
      EXPECT_FALSE(broken.problem.empty()) << damage.name;
    }
    // Another format's whole picture is not one of this format.
    const OutputFormat other =
        c.format == OutputFormat::Png ? OutputFormat::Bmp : OutputFormat::Png;
    // The file keeps this format's extension, so only its contents can give it away.
    WriteAll(file, WholePicture(other, dir.path));
    EXPECT_FALSE(CheckPictureFile(file.string(), c.format).size);
  }
}

// A BigTIFF's directory (8-byte offsets) is walked as well: one that libtiff writes reads
// as far as the GeoTIFF keys it lacks, and cut off it is cut off.
TEST(PictureCheck, ABigTiffIsReadToo) {
  TempDir dir;
  const std::string file = (dir.path / "big.tif").string();
  // The "8" in the mode asks libtiff for a BigTIFF.
  TIFF* t = TIFFOpen(file.c_str(), "w8");
  ASSERT_TRUE(t);
  const uint8_t row[3 * 5] = {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 5u);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, 3u);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  // A BigTIFF entry holds at most 8 bytes itself; this longer text is stored elsewhere and gives
  // the cut below something to hit.
  TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, "a text long enough to lie outside its entry");
  for (uint32_t y = 0; y < 3; ++y) ASSERT_EQ(TIFFWriteScanline(t, (void*)row, y, 0), 1);
  TIFFClose(t);
  EXPECT_EQ(CheckPictureFile(file, OutputFormat::GeoTiff).problem, "no GeoTIFF keys");
  const std::string whole = ReadAll(file);
  // Confirms the layout under test: "II" is little-endian and "+" is 43, the BigTIFF version
  // number, where a classic TIFF has 42.
  ASSERT_EQ(whole.substr(0, 4), std::string("II+\0", 4));
  WriteAll(file, whole.substr(0, whole.size() - 1));
  EXPECT_EQ(CheckPictureFile(file, OutputFormat::GeoTiff).problem,
            "cut off in its directory's values");
}

TEST(PictureCheck, WhatIsNoFileIsNoPicture) {
  TempDir dir;
  EXPECT_EQ(CheckPictureFile((dir.path / "none.png").string(), OutputFormat::Png).problem,
            "No such file or directory");
  EXPECT_FALSE(CheckPictureFile(dir.path.string(), OutputFormat::Png).size);
  // A FIFO with no writer is answered at once, not waited on.
  const fs::path fifo = dir.path / "fifo.png";
  // A plain blocking open for reading would wait here for a writer, and the test would hang
  // instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(CheckPictureFile(fifo.string(), OutputFormat::Png).problem, "not a regular file");
}

}  // namespace
