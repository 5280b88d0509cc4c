// The picture formats a job writes: the window's five save types and GeoTIFF, with their
// names, extensions and JPEG qualities. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

enum class OutputFormat { Png, JpegHigh, JpegMiddle, JpegLow, Bmp, GeoTiff };

// ".png", ".jpg", ".bmp" or ".tif".
std::string FormatExtension(OutputFormat format);
// JPEG quality (85, 65, 45), 0 for the others.
int FormatJpegQuality(OutputFormat format);
// "png", "jpg-high", "jpg-middle", "jpg-low", "bmp", "geotiff".
const char* FormatName(OutputFormat format);
// The format a file name's extension names (.png, .jpg, .jpeg, .bmp, .tif, .tiff, case
// ignored; a JPEG is jpg-high), if any.
std::optional<OutputFormat> FormatOfExtension(std::string_view fileName);

}  // namespace orv
