// The save command's rules that need no window: the dialog's file types and their format
// codes, the JPEG qualities, the extensions, the output-name rule and the writing itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Writes the picture under `outputName` in the given format. The file replaces an existing
// one only when it has been written completely; an empty picture or an unknown format code
// raises orv::Exception before any file is touched.
void WritePicture(const TPictureRows& picture, uint8_t format, const std::string& outputName);

}  // namespace orv
