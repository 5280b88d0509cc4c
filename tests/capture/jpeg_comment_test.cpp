// The provenance comment in a JPEG stream, read back by libjpeg.
#include "capture/jpeg_comment.h"

#include <cstdio>
// jpeglib.h needs size_t and FILE first.
#include <jpeglib.h>

#include <gtest/gtest.h>

#include "capture/jpeg_writer.h"
#include "common/bitmap24.h"
#include "common/errors.h"
#include "common/filestream.h"

namespace orv {
namespace {

// Width and height differ, so a mix-up of the two would show when the size is read back.
std::vector<uint8_t> EncodedPicture() {
  Bitmap24 picture;
  picture.SetSize(17, 9);
  TMemoryStream stream;
  WriteBitmapAsJpeg(picture, 85, stream);
  return stream.Bytes();
}

struct ReadBack {
  std::vector<std::string> comments;
  // Holds just the APP0 and COM markers, the two kinds Decode asks libjpeg to save.
  std::vector<int> markers;  // in file order
  int width = 0, height = 0;
};

// Needs a valid stream: the standard error handler ends the process on a fatal error instead of
// throwing.
ReadBack Decode(const std::vector<uint8_t>& bytes) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
  // Saving must be requested before jpeg_read_header, which otherwise skips these segments. The
  // limit 0xFFFF keeps even the longest segment whole.
  jpeg_save_markers(&cinfo, JPEG_COM, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  ReadBack r;
  // The list belongs to cinfo and goes away with it, so the texts are copied out here.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    r.markers.push_back(m->marker);
    if (m->marker == JPEG_COM)
      r.comments.emplace_back(reinterpret_cast<const char*>(m->data), m->data_length);
  }
  jpeg_start_decompress(&cinfo);
  r.width = static_cast<int>(cinfo.output_width);
  r.height = static_cast<int>(cinfo.output_height);
  std::vector<JSAMPLE> row(cinfo.output_width * cinfo.output_components);
  // The pixels are discarded, but every row must be read before jpeg_finish_decompress, which
  // otherwise raises an error.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW p = row.data();
    jpeg_read_scanlines(&cinfo, &p, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return r;
}

TEST(JpegCommentTest, CommentFollowsTheJfifSegmentAndTheRestIsKept) {
  const std::vector<uint8_t> plain = EncodedPicture();
  const std::string comment = "Place: Zürich, \"Altstadt\"\nZoom: 12\n";
  const std::vector<uint8_t> with = InsertJpegComment(plain, comment);
  const ReadBack r = Decode(with);
  ASSERT_EQ(r.comments.size(), 1u);
  EXPECT_EQ(r.comments[0], comment);
  EXPECT_EQ(r.markers, (std::vector<int>{JPEG_APP0, JPEG_COM}));
  EXPECT_EQ(r.width, 17);
  EXPECT_EQ(r.height, 9);
  // Only the new segment was added: 4 bytes of marker and length plus the text.
  ASSERT_EQ(with.size(), plain.size() + 4 + comment.size());
  // The big-endian length counts its own two bytes but not the marker: a JFIF segment of length 16
  // gives 2 + 2 + 16 = 20, where the comment begins.
  const size_t at = 2 + 2 + (size_t{plain[4]} << 8 | plain[5]);  // after SOI and APP0
  EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + at, with.begin()));
  EXPECT_TRUE(std::equal(plain.begin() + at, plain.end(), with.begin() + at + 4 + comment.size()));
}

TEST(JpegCommentTest, LimitsAndBrokenStreams) {
  const std::vector<uint8_t> plain = EncodedPicture();
  const std::string longest(kMaxJpegComment, 'x');
  EXPECT_EQ(Decode(InsertJpegComment(plain, longest)).comments.at(0), longest);
  EXPECT_THROW(InsertJpegComment(plain, longest + "x"), Exception);
  // An empty text still gets its own segment; without one, at(0) would throw.
  EXPECT_EQ(Decode(InsertJpegComment(plain, "")).comments.at(0), "");
  EXPECT_THROW(InsertJpegComment({}, "x"), Exception);
  EXPECT_THROW(InsertJpegComment({0x89, 'P', 'N', 'G'}, "x"), Exception);
  // An APP0 segment whose length runs past the end.
  EXPECT_THROW(InsertJpegComment({0xFF, 0xD8, 0xFF, 0xE0, 0x40, 0x00, 0x4A}, "x"), Exception);
  // The stream ends after the first of the two length bytes.
  EXPECT_THROW(InsertJpegComment({0xFF, 0xD8, 0xFF, 0xE0, 0x00}, "x"), Exception);
}

}  // namespace
}  // namespace orv
