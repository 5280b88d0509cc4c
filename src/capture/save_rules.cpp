#include "capture/save_rules.h"

#include "capture/bmp_writer.h"
#include "capture/jpeg_writer.h"
#include "common/errors.h"
#include "common/format.h"
#include "png/pngimage.h"

namespace orv {

const char* const kSavePictureFilter =
    "Portable Network Graphics (*.png)|*.png|JPEG High Quality (*.jpg)|*.jpg|"
    "JPEG Middle Quality (*.jpg)|*.jpg|JPEG Low Quality (*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp";

std::vector<FileFilter> SplitFileFilter(std::string_view filter) {
  std::vector<std::string_view> parts;
  if (!filter.empty()) {
    size_t start = 0;
    while (true) {
      const size_t bar = filter.find('|', start);
      parts.push_back(filter.substr(start, bar == std::string_view::npos ? bar : bar - start));
      if (bar == std::string_view::npos) break;
      start = bar + 1;
    }
  }
  std::vector<FileFilter> result;
  for (size_t i = 0; i < parts.size(); i += 2) {
    result.push_back(
        {std::string(parts[i]), i + 1 < parts.size() ? std::string(parts[i + 1]) : std::string()});
  }
  return result;
}

std::string QtNameFilter(const FileFilter& filter) {
  if (filter.pattern.empty() ||
      filter.description.find("(" + filter.pattern + ")") != std::string::npos)
    return filter.description;
  return filter.description + " (" + filter.pattern + ")";
}

std::vector<std::string> QtNameFilters(std::string_view filter) {
  std::vector<std::string> result;
  for (const FileFilter& f : SplitFileFilter(filter)) result.push_back(QtNameFilter(f));
  return result;
}

uint8_t SaveFormatFromFilterIndex(int filterIndex, uint8_t current) {
  switch (filterIndex) {
    case 1:
      return kSavePng;
    case 2:
      return kSaveJpegHigh;
    case 3:
      return kSaveJpegMiddle;
    case 4:
      return kSaveJpegLow;
    case 5:
      return kSaveBmp;
    default:
      return current;
  }
}

int JpegQualityForFormat(uint8_t format) {
  switch (format) {
    case kSaveJpegHigh:
      return 85;
    case kSaveJpegMiddle:
      return 65;
    case kSaveJpegLow:
      return 45;
    default:
      return 0;
  }
}

std::string ExtensionForFormat(uint8_t format) {
  switch (format) {
    case kSaveJpegHigh:
    case kSaveJpegMiddle:
    case kSaveJpegLow:
      return ".jpg";
    case kSavePng:
      return ".png";
    case kSaveBmp:
      return ".bmp";
    default:
      return std::string();
  }
}

std::optional<std::string> DefaultExtForFilterIndex(int index) {
  switch (index) {
    case 1:
      return ".png";
    case 2:
    case 3:
    case 4:
      return ".jpg";
    case 5:
      return ".bmp";
    default:
      return std::nullopt;
  }
}

std::string ReplaceExtension(const std::string& fileName, const std::string& ext) {
  // UTF-8 continuation bytes are never '.' or '/', so a byte search is enough.
  const size_t last = fileName.find_last_of("./");
  if (last != std::string::npos && fileName[last] == '.') return fileName.substr(0, last) + ext;
  return fileName + ext;
}

void WritePicture(const Bitmap24& picture, uint8_t format, const std::string& outputName) {
  switch (format) {
    case kSaveJpegHigh:
    case kSaveJpegMiddle:
    case kSaveJpegLow:
      SaveBitmapAsJpeg(picture, JpegQualityForFormat(format), outputName);
      return;
    case kSaveBmp:
      SaveBitmapAsBmp(picture, outputName);
      return;
    case kSavePng: {
      TPNGObject png;
      png.Assign(picture);
      png.SaveToFile(outputName);
      return;
    }
    default:
      throw Exception(Format(ResStr("Unknown picture format %d"), {int32_t{format}}));
  }
}

}  // namespace orv
