// A comment (COM segment) of a JPEG file, for the optional provenance text: how long one
// may be. The JPEG writer puts it into the stream it encodes.
#pragma once

#include <cstddef>
#include <string_view>

namespace orv {

// The largest comment one COM segment holds: its 16-bit length counts itself too.
inline constexpr size_t kMaxJpegComment = 65533;

// Raises orv::Exception, saying how long the comment is and how long it may be, when it
// does not fit one COM segment.
void CheckJpegComment(std::string_view comment);

}  // namespace orv
