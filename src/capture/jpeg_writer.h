// JPEG output of the save command: baseline JFIF (YCbCr, 2x2 luminance sampling, the
// standard tables scaled to the quality), float DCT, an optional comment, encoded
// completely in memory and then written in one piece.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/filestream.h"
#include "common/picture_rows.h"

namespace orv {

// The largest side libjpeg writes (JPEG_MAX_DIMENSION): a larger picture is refused with
// the options, before any page is loaded.
constexpr int32_t kMaxJpegSide = 65500;

// Encodes the picture and writes the encoded stream into `stream` in one write. An empty
// picture (width or height 0) raises orv::Exception and writes nothing; so does an encoder
// failure, with "JPEG error #<libjpeg message number>". A `dpi` above 0 goes into the JFIF
// header as the density in dots per inch; 0 leaves libjpeg's default (no unit, 1:1). A
// non-empty `comment` goes into one COM segment right after the JFIF header; one longer
// than kMaxJpegComment (capture/jpeg_comment.h) is refused before anything is encoded.
void WriteBitmapAsJpeg(const TPictureRows& picture, int quality, TStream& stream, int32_t dpi = 0,
                       std::string_view comment = {});

// The same for any blue-green-red raster: `topRow` is the top row of `width` pixels, each
// next row lies `rowStep` bytes further on (negative for a bottom-up store, 0 repeats one
// row).
void WriteBgrRowsAsJpeg(const uint8_t* topRow, ptrdiff_t rowStep, int32_t width, int32_t height,
                        int quality, TStream& stream);

// Saves the picture as a JPEG file. The file replaces an existing one only when it has
// been written completely; on any error (an empty picture too) the old file (if any) is
// kept and nothing is left.
void SaveBitmapAsJpeg(const TPictureRows& picture, int quality, const std::string& fileName,
                      int32_t dpi = 0, std::string_view comment = {});

}  // namespace orv
