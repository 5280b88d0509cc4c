/*
 * Turns the choice made in a save dialog into a format code, an extension, an output name and a
 * list of files to write. One table holds the file types, and the lookups by code, dialog position
 * and short name search it; the dialog's filter text is made from it too. WritePicture hands a
 * single picture to WritePictureFiles, while WindowSaveFiles just builds the descriptions and
 * leaves the writing to its caller.
 */
#include "capture/save_rules.h"

#include "common/errors.h"
#include "common/format.h"

namespace orv {

const std::vector<TSaveType>& SaveTypes() {
  // Built on the first call and kept until the program ends, so the row pointers that the lookups
  // return stay valid. A new row also needs a case in OutputFormatForSaveFormat, or KnownFormat
  // refuses its code.
  static const std::vector<TSaveType> types = {
      {1, "Portable Network Graphics (*.png)", "*.png", kSavePng, ".png", TPictureKind::Png, 0,
       "png"},
      {2, "JPEG High Quality (*.jpg)", "*.jpg", kSaveJpegHigh, ".jpg", TPictureKind::Jpeg, 85,
       "jpg-high"},
      {3, "JPEG Middle Quality (*.jpg)", "*.jpg", kSaveJpegMiddle, ".jpg", TPictureKind::Jpeg, 65,
       "jpg-middle"},
      {4, "JPEG Low Quality (*.jpg)", "*.jpg", kSaveJpegLow, ".jpg", TPictureKind::Jpeg, 45,
       "jpg-low"},
      {5, "Bitmaps (*.bmp)", "*.bmp", kSaveBmp, ".bmp", TPictureKind::Bmp, 0, "bmp"},
  };
  return types;
}

namespace {
// Returns the first matching row, or null when none matches; callers must test for null.
template <class Match>
const TSaveType* FindSaveType(Match match) {
  for (const TSaveType& type : SaveTypes())
    if (match(type)) return &type;
  return nullptr;
}
}  // namespace

const TSaveType* SaveTypeForFormat(uint8_t format) {
  return FindSaveType([&](const TSaveType& t) { return t.Format == format; });
}

const TSaveType* SaveTypeForFilterIndex(int filterIndex) {
  return FindSaveType([&](const TSaveType& t) { return t.FilterIndex == filterIndex; });
}

const TSaveType* SaveTypeForName(std::string_view name) {
  return FindSaveType([&](const TSaveType& t) { return name == t.Name; });
}

const std::string& SavePictureFilter() {
  // Joins the rows as "Portable Network Graphics (*.png)|*.png|JPEG High Quality
  // (*.jpg)|*.jpg|...", the form that SplitFileFilter takes apart again. No description or pattern
  // may therefore contain a '|'.
  static const std::string filter = [] {
    std::string text;
    for (const TSaveType& type : SaveTypes()) {
      if (!text.empty()) text += '|';
      text += std::string(type.Description) + '|' + type.Pattern;
    }
    return text;
  }();
  return filter;
}

std::vector<FileFilter> SplitFileFilter(std::string_view filter) {
  std::vector<std::string_view> parts;
  // Without this test an empty filter would give one pair of empty texts instead of no pairs.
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
  // Texts sit at even positions and patterns at odd ones: "a|*.a|b" has three parts and gives {a,
  // *.a} and {b, empty}.
  for (size_t i = 0; i < parts.size(); i += 2) {
    result.push_back(
        {std::string(parts[i]), i + 1 < parts.size() ? std::string(parts[i + 1]) : std::string()});
  }
  return result;
}

std::string QtNameFilter(const FileFilter& filter) {
  // A text without a pattern is passed on bare, since appending would add empty parentheses.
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
  const TSaveType* type = SaveTypeForFilterIndex(filterIndex);
  return type ? type->Format : current;
}

int JpegQualityForFormat(uint8_t format) {
  const TSaveType* type = SaveTypeForFormat(format);
  // 0 stands both for a format without a JPEG quality and for an unknown code.
  return type ? type->JpegQuality : 0;
}

std::string ExtensionForFormat(uint8_t format) {
  const TSaveType* type = SaveTypeForFormat(format);
  return type ? type->Extension : std::string();
}

std::optional<std::string> DefaultExtForFilterIndex(int index) {
  const TSaveType* type = SaveTypeForFilterIndex(index);
  if (!type) return std::nullopt;
  return std::string(type->Extension);
}

std::string ReplaceExtension(const std::string& fileName, const std::string& ext) {
  // UTF-8 continuation bytes are never '.' or '/', so a byte search is enough.
  const size_t last = fileName.find_last_of("./");
  // Searching for '/' as well keeps a dot in a directory name from being taken for an extension:
  // "a.b/map" becomes "a.b/map.png", while "map.old.jpg" becomes "map.old.png".
  if (last != std::string::npos && fileName[last] == '.') return fileName.substr(0, last) + ext;
  return fileName + ext;
}

std::optional<OutputFormat> OutputFormatForSaveFormat(uint8_t format) {
  switch (format) {
    case kSavePng:
      return OutputFormat::Png;
    case kSaveJpegHigh:
      return OutputFormat::JpegHigh;
    case kSaveJpegMiddle:
      return OutputFormat::JpegMiddle;
    case kSaveJpegLow:
      return OutputFormat::JpegLow;
    case kSaveBmp:
      return OutputFormat::Bmp;
  }
  // The codes have a gap: 3 ends here, as does anything above 5.
  return std::nullopt;
}

namespace {
OutputFormat KnownFormat(uint8_t format) {
  const std::optional<OutputFormat> known = OutputFormatForSaveFormat(format);
  if (!known) throw Exception(Format(ResStr("Unknown picture format %d"), {int32_t{format}}));
  return *known;
}
}  // namespace

void WritePicture(const TPictureRows& picture, uint8_t format, const std::string& outputName) {
  TPictureFiles files;
  files.Output = outputName;
  // The code is resolved before WritePictureFiles is called, so an unknown one raises while no
  // file has been touched.
  files.Format = KnownFormat(format);
  WritePictureFiles(picture, files);
}

std::optional<LatLon> PlaceForSaveExtras(const TSaveExtras& extras, std::string_view place) {
  // The place is not even parsed when no extra needs it, so a plain save works for a place given
  // as a name.
  if (!extras.WorldFile && !extras.GeoTiff) return std::nullopt;
  return PlaceForWorldFile(place, extras.WorldFile ? "world file" : "GeoTIFF file");
}

std::vector<TPictureFiles> WindowSaveFiles(uint8_t format, const std::string& outputName,
                                           const TSaveExtras& extras, std::string_view place,
                                           int32_t zoom, int32_t width, int32_t height) {
  TPictureFiles picture;
  picture.Output = outputName;
  picture.Format = KnownFormat(format);
  picture.Dpi = extras.Dpi;
  // The scale of 1.0 matches a window that draws one picture pixel per map pixel. World is filled
  // in for a GeoTIFF alone as well; SideFiles then stays false, so the picture gets no files
  // beside it.
  if (const std::optional<LatLon> centre = PlaceForSaveExtras(extras, place))
    picture.World = ComputeWorldFile(*centre, zoom, width, height, 1.0);
  picture.SideFiles = extras.WorldFile;
  std::vector<TPictureFiles> files{picture};
  if (extras.GeoTiff) {
    // The copy takes over Dpi and World, which hold for the GeoTIFF too because it has the same
    // pixels.
    TPictureFiles tiff = picture;
    tiff.Output = ReplaceExtension(outputName, FormatExtension(OutputFormat::GeoTiff));
    tiff.Format = OutputFormat::GeoTiff;
    tiff.SideFiles = false;  // the GeoTIFF carries where it lies itself
    files.push_back(tiff);
  }
  return files;
}

}  // namespace orv
