// A comment (COM segment) in an encoded JPEG stream, for the optional provenance text.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orv {

// The largest comment one COM segment holds.
inline constexpr size_t kMaxJpegComment = 65533;

// The stream with a COM segment holding `comment` put right after the start-of-image
// marker and the application segments (JFIF APP0, EXIF APP1...) that follow it, where
// readers expect the file's description. The rest of the stream is kept byte for byte.
// Raises orv::Exception when the stream does not begin like a JPEG file, when a segment
// runs past its end, or when the comment is longer than kMaxJpegComment bytes.
std::vector<uint8_t> InsertJpegComment(const std::vector<uint8_t>& jpeg, std::string_view comment);

}  // namespace orv
