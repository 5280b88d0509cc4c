// The picture formats a job writes: the window's five save types, GeoTIFF, Cloud
// Optimized GeoTIFF (deflate or JPEG tiles) and PDF (its map lossless, or JPEG at a JPEG
// format's quality), with their names, extensions and JPEG
// qualities. No Qt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orv {

enum class OutputFormat {
  Png,
  JpegHigh,
  JpegMiddle,
  JpegLow,
  Bmp,
  GeoTiff,
  Pdf,
  PdfJpegHigh,
  PdfJpegMiddle,
  PdfJpegLow,
  Cog,
  CogJpeg
};

// GeoTIFF, COG and COG with JPEG tiles: a TIFF that carries where it lies.
bool IsGeoTiffFormat(OutputFormat format);

// Whether the format is one of the PDFs.
bool IsPdfFormat(OutputFormat format);

// ".png", ".jpg", ".bmp", ".tif" or ".pdf".
std::string FormatExtension(OutputFormat format);
// JPEG quality (85, 65, 45, also of the PDFs with a JPEG map; 85 for cog-jpg), 0 for the
// others.
int FormatJpegQuality(OutputFormat format);
// "png", "jpg-high", "jpg-middle", "jpg-low", "bmp", "geotiff", "pdf", "pdf-jpg-high",
// "pdf-jpg-middle", "pdf-jpg-low", "cog", "cog-jpg".
const char* FormatName(OutputFormat format);
// The format a file name's extension names (.png, .jpg, .jpeg, .bmp, .tif, .tiff, .pdf,
// case ignored; a JPEG is jpg-high, a PDF lossless), if any.
std::optional<OutputFormat> FormatOfExtension(std::string_view fileName);

}  // namespace orv
