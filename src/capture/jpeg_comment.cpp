/*
 * Checks a JPEG comment by its byte count alone; an empty one passes.
 */
#include "capture/jpeg_comment.h"

#include <string>

#include "common/errors.h"

namespace orv {

void CheckJpegComment(std::string_view comment) {
  // 65533 bytes still pass: with the 2 length bytes they make 65535, the 16-bit maximum.
  if (comment.size() > kMaxJpegComment)
    throw Exception("The JPEG comment is " + std::to_string(comment.size()) +
                    " bytes long; one comment holds at most " + std::to_string(kMaxJpegComment));
}

}  // namespace orv
