// The save command's rules that need no window: the dialog's file types and their format
// codes, the JPEG qualities, the extensions, the output-name rule, and which files a save
// writes (through the file road, capture/picture_files.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/picture_files.h"
#include "capture/picture_format.h"
#include "capture/world_file.h"
#include "common/picture_rows.h"

namespace orv {

// Format codes as kept in the main window's FSaveFormat.
inline constexpr uint8_t kSaveJpegHigh = 0;
inline constexpr uint8_t kSaveJpegMiddle = 1;
inline constexpr uint8_t kSaveJpegLow = 2;
inline constexpr uint8_t kSavePng = 4;
inline constexpr uint8_t kSaveBmp = 5;

enum class TPictureKind { Png, Jpeg, Bmp };

// One file type the save offers: everything about it in one row.
struct TSaveType {
  int FilterIndex;          // one-based position in the save dialog's type list
  const char* Description;  // shown in the dialog
  const char* Pattern;
  uint8_t Format;         // the format code
  const char* Extension;  // put on the output name
  TPictureKind Kind;
  int JpegQuality;   // 0 for the other kinds
  const char* Name;  // the type's short name, as the command line spells it
};

// The file types in the dialog's order.
const std::vector<TSaveType>& SaveTypes();
const TSaveType* SaveTypeForFormat(uint8_t format);
const TSaveType* SaveTypeForFilterIndex(int filterIndex);
const TSaveType* SaveTypeForName(std::string_view name);

// The save dialog's file-type list: pairs of a shown text and a pattern, joined by '|'.
const std::string& SavePictureFilter();

struct FileFilter {
  std::string description;  // "Portable Network Graphics (*.png)"
  std::string pattern;      // "*.png"
  bool operator==(const FileFilter&) const = default;
};

// Splits a filter text ("text|pattern|text|pattern...") into its pairs, in order. A last
// text without a pattern gives a pair with an empty pattern, so the (one-based) type
// indexes still match the texts.
std::vector<FileFilter> SplitFileFilter(std::string_view filter);

// The name filter for Qt's file dialog: the text itself when it already shows its pattern
// in parentheses, else the text followed by " (<pattern>)", so that a translated text
// without the pattern still filters.
std::string QtNameFilter(const FileFilter& filter);
std::vector<std::string> QtNameFilters(std::string_view filter);

// The format code for a one-based file-type index of the dialog; other indexes keep
// `current`.
uint8_t SaveFormatFromFilterIndex(int filterIndex, uint8_t current);

// JPEG quality of a format code: 85, 65, 45 for the three JPEG codes, 0 for the others.
int JpegQualityForFormat(uint8_t format);

// ".jpg", ".png" or ".bmp" for a format code; empty for an unknown code.
std::string ExtensionForFormat(uint8_t format);

// The dialog's default extension after a file-type change; nullopt keeps the old one.
std::optional<std::string> DefaultExtForFilterIndex(int index);

// The output name: if the last '.' or '/' of the name is a '.', everything from it on is
// replaced by `ext`; otherwise `ext` is appended.
std::string ReplaceExtension(const std::string& fileName, const std::string& ext);

// The picture format of a format code, if it is one.
std::optional<OutputFormat> OutputFormatForSaveFormat(uint8_t format);

// Writes the picture under `outputName` in the given format, through WritePictureFiles.
// The file replaces an existing one only when it has been written completely; an empty
// picture or an unknown format code raises orv::Exception before any file is touched.
void WritePicture(const TPictureRows& picture, uint8_t format, const std::string& outputName);

// What the window's save writes besides its picture, as its options say.
struct TSaveExtras {
  bool WorldFile = false;  // the world file, .prj and .aux.xml beside the picture
  bool GeoTiff = false;    // a GeoTIFF of the same pixels beside it: the name with ".tif"
  int32_t Dpi = 0;         // written into every file; 0: none
  bool operator==(const TSaveExtras&) const = default;
};

// Where the window's page lies, when the extras need it (a world file or a GeoTIFF):
// `place` is the place the page was asked for. Raises orv::Exception with
// PlaceForWorldFile's message when it is not a "lat,lon" pair that Web Mercator draws.
std::optional<LatLon> PlaceForSaveExtras(const TSaveExtras& extras, std::string_view place);

// The files of one window save, in the order they are written: the picture under
// `outputName` in the format code's format, with its side files when asked for, then the
// GeoTIFF beside it. The page of width x height pixels shows `place` at its centre at
// `zoom`, one pixel for every pixel of the map (the window draws at scale 1). Raises
// orv::Exception for an unknown format code and as PlaceForSaveExtras does.
std::vector<TPictureFiles> WindowSaveFiles(uint8_t format, const std::string& outputName,
                                           const TSaveExtras& extras, std::string_view place,
                                           int32_t zoom, int32_t width, int32_t height);

}  // namespace orv
