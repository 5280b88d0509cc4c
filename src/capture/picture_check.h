// Whether a picture file is whole, told from its format's structure without decoding its
// pixels: enough for --resume to trust a file an earlier run left, and cheap enough for a
// folder of thousands. No Qt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/picture_format.h"

namespace orv {

struct TPictureSize {
  int32_t width = 0;
  int32_t height = 0;
  bool operator==(const TPictureSize&) const = default;
};

// A whole picture's size, or why the file is not one.
struct TPictureCheck {
  std::optional<TPictureSize> size;
  std::string problem;  // when not whole: "cut off in a chunk", "no EOI at its end", ...
};

// Reads the frame of the picture file `fileName` in `format`:
// - PNG: the signature, IHDR first, every chunk's length inside the file, IDAT, and IEND
//   last, ending the file;
// - JPEG: SOI at the start, a frame header (SOFn) among the segments before the scan, EOI
//   ending the file;
// - BMP: "BM", the file header's size equal to the file's, an information header of sane
//   values and the pixel rows inside the file;
// - GeoTIFF: a header and first directory that libtiff reads, every strip or tile inside
//   the file, and the GeoTIFF keys.
// A file that cannot be opened, or is no regular file, is not whole either.
TPictureCheck CheckPictureFile(const std::string& fileName, OutputFormat format);

}  // namespace orv
