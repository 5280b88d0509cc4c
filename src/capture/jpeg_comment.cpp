/*
 * Builds a new JPEG stream with a comment segment spliced in: a walk over the leading application
 * segments finds the offset, then head, segment and tail are copied in order.
 */
#include "capture/jpeg_comment.h"

#include <string>

#include "common/errors.h"

namespace orv {

std::vector<uint8_t> InsertJpegComment(const std::vector<uint8_t>& jpeg, std::string_view comment) {
  if (comment.size() > kMaxJpegComment)
    throw Exception("The JPEG comment is " + std::to_string(comment.size()) +
                    " bytes long; one comment holds at most " + std::to_string(kMaxJpegComment));
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
    throw Exception("Not a JPEG stream: it does not begin with a start-of-image marker");
  // Walk the application segments after SOI: FF En, then a big-endian length that
  // counts itself but not the marker.
  size_t pos = 2;
  while (pos + 1 < jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] >= 0xE0 &&
         jpeg[pos + 1] <= 0xEF) {
    if (pos + 4 > jpeg.size())
      throw Exception("Broken JPEG stream: an application segment is cut off");
    // Bytes 00 10 give 16, so a segment at offset 2 ends at 2 + 2 + 16 = 20.
    const size_t length = size_t{jpeg[pos + 2]} << 8 | jpeg[pos + 3];
    // Keeps pos within the stream, which the iterator arithmetic below relies on.
    if (length < 2 || pos + 2 + length > jpeg.size())
      throw Exception("Broken JPEG stream: an application segment runs past the end");
    pos += 2 + length;
  }
  // Counts its own two bytes: the longest comment, 65533, gives 65535, the most two bytes can
  // hold; an empty one gives 2.
  const size_t length = comment.size() + 2;
  std::vector<uint8_t> out;
  out.reserve(jpeg.size() + 2 + length);
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(pos));
  out.push_back(0xFF);
  out.push_back(0xFE);
  out.push_back(static_cast<uint8_t>(length >> 8));
  out.push_back(static_cast<uint8_t>(length & 0xFF));
  out.insert(out.end(), comment.begin(), comment.end());
  out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(pos), jpeg.end());
  return out;
}

}  // namespace orv
