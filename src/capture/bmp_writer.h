// Uncompressed 24-bit BMP output of the save command: a 14-byte file header, a 40-byte
// information header, then the picture's rows as they lie in memory (bottom row first).
#pragma once

#include <string>

#include "common/bitmap24.h"
#include "common/filestream.h"

namespace orv {

// Writes the whole BMP file into a stream. A picture of width or height 0 writes nothing.
// A picture too large for the format's 32-bit sizes raises an orv::Exception before any
// byte is written.
void WriteBitmapAsBmp(const Bitmap24& picture, TStream& stream);

// Saves the picture as a BMP file. The file replaces an existing one only when it has been
// written completely; on any error the old file (if any) is kept and nothing is left behind.
void SaveBitmapAsBmp(const Bitmap24& picture, const std::string& fileName);

}  // namespace orv
