#include "capture/picture_format.h"

namespace orv {

std::string FormatExtension(OutputFormat format) {
  switch (format) {
    case OutputFormat::Png:
      return ".png";
    case OutputFormat::Bmp:
      return ".bmp";
    case OutputFormat::GeoTiff:
      return ".tif";
    default:
      return ".jpg";
  }
}

int FormatJpegQuality(OutputFormat format) {
  switch (format) {
    case OutputFormat::JpegHigh:
      return 85;
    case OutputFormat::JpegMiddle:
      return 65;
    case OutputFormat::JpegLow:
      return 45;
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
  }
  return "png";
}

std::optional<OutputFormat> FormatOfExtension(std::string_view name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return std::nullopt;
  std::string ext(name.substr(dot));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == ".png") return OutputFormat::Png;
  if (ext == ".jpg" || ext == ".jpeg") return OutputFormat::JpegHigh;
  if (ext == ".bmp") return OutputFormat::Bmp;
  if (ext == ".tif" || ext == ".tiff") return OutputFormat::GeoTiff;
  return std::nullopt;
}

}  // namespace orv
