/*
 * Answers questions about an OutputFormat from fixed tables, and goes back from a file name to a
 * format. The way back is coarser: JpegLow gives ".jpg", which reads as JpegHigh, and Cog gives
 * ".tif", which reads as GeoTiff. WritePictureFiles uses the two family tests and the quality to
 * choose its checks and writer settings.
 */
#include "capture/picture_format.h"

namespace orv {

bool IsPdfFormat(OutputFormat format) {
  return format == OutputFormat::Pdf || format == OutputFormat::PdfJpegHigh ||
         format == OutputFormat::PdfJpegMiddle || format == OutputFormat::PdfJpegLow;
}

bool IsGeoTiffFormat(OutputFormat format) {
  return format == OutputFormat::GeoTiff || format == OutputFormat::Cog ||
         format == OutputFormat::CogJpeg;
}

std::string FormatExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png:
      return ".png";
    case OutputFormat::Bmp:
      return ".bmp";
    case OutputFormat::GeoTiff:
    case OutputFormat::Cog:
    case OutputFormat::CogJpeg:
      return ".tif";
    case OutputFormat::Pdf:
    case OutputFormat::PdfJpegHigh:
    case OutputFormat::PdfJpegMiddle:
    case OutputFormat::PdfJpegLow:
      return ".pdf";
    // Of the enumerators only the three JPEG formats land here; one added without its own case
    // would get ".jpg" too.
    default:
      return ".jpg";
  }
}

int FormatJpegQuality(OutputFormat format) {
  switch (format) {
    case OutputFormat::JpegHigh:
    case OutputFormat::PdfJpegHigh:
    case OutputFormat::CogJpeg:
      return 85;
    case OutputFormat::JpegMiddle:
    case OutputFormat::PdfJpegMiddle:
      return 65;
    case OutputFormat::JpegLow:
    case OutputFormat::PdfJpegLow:
      return 45;
    // Zero means not JPEG: WritePictureFiles tests `quality > 0` to tell how a PDF stores its map.
    default:
      return 0;
  }
}

const char* FormatName(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png:
      return "png";
    case OutputFormat::JpegHigh:
      return "jpg-high";
    case OutputFormat::JpegMiddle:
      return "jpg-middle";
    case OutputFormat::JpegLow:
      return "jpg-low";
    case OutputFormat::Bmp:
      return "bmp";
    case OutputFormat::GeoTiff:
      return "geotiff";
    case OutputFormat::Pdf:
      return "pdf";
    case OutputFormat::PdfJpegHigh:
      return "pdf-jpg-high";
    case OutputFormat::PdfJpegMiddle:
      return "pdf-jpg-middle";
    case OutputFormat::PdfJpegLow:
      return "pdf-jpg-low";
    case OutputFormat::Cog:
      return "cog";
    case OutputFormat::CogJpeg:
      return "cog-jpg";
  }
  // Reached only by a value that is none of the enumerators, since each has its case above.
  return "png";
}

std::optional<OutputFormat> FormatOfExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // A dot before the last slash belongs to a folder: "maps.v2/sheet" has no extension, while
  // "maps.v2/sheet.PNG" yields ".PNG", lowered next.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string ext(name.substr(dot));
  // Only ASCII letters are lowered, so the result does not depend on the locale.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".png") return OutputFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return OutputFormat::JpegHigh;
  if (ext == ".bmp") return OutputFormat::Bmp;
  if (ext == ".tif" || ext == ".tiff") return OutputFormat::GeoTiff;
  if (ext == ".pdf") return OutputFormat::Pdf;
  return std::nullopt;
}

}  // namespace orv
