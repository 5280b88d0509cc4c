// Uncompressed 24-bit BMP output of the save command: a 14-byte file header, a 40-byte
// information header, then the picture's rows bottom row first, each padded with zeros.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/bitmap24.h"
#include "common/filestream.h"
#include "common/picture_rows.h"

namespace orv {

// The size of the BMP file for a picture of this size: 54 header bytes plus the padded
// rows; 0 for a width or height of 0; nullopt when it does not fit the format's 32-bit
// size fields.
std::optional<uint32_t> BmpFileSize(int32_t width, int32_t height);

// Writes the whole BMP file into a stream. An empty picture (width or height 0) and a
// picture too large for the format's 32-bit sizes raise an orv::Exception before any byte
// is written.
// A `dpi` above 0 goes into the resolution fields (pixels per metre); 0 leaves them 0.
void WriteBitmapAsBmp(const TPictureRows& picture, TStream& stream, int32_t dpi = 0);

// Saves the picture as a BMP file. The file replaces an existing one only when it has been
// written completely; on any error the old file (if any) is kept and nothing is left behind.
void SaveBitmapAsBmp(const TPictureRows& picture, const std::string& fileName, int32_t dpi = 0);

}  // namespace orv
