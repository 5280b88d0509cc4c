// The program's settings as one typed value: every key of the settings file with its
// default and its limits, read and written in one place. No Qt: the window and the command
// line both read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

// The size list that a window starts with, before the stored entries.
extern const char* const kImageSizePresets[11];

constexpr int32_t kMinZoomLevel = 0;
constexpr int32_t kMaxZoomLevel = 20;

struct TAppSettings {
  // [POI_History] and [Image_Size]: the stored entries in file order, whatever their key
  // names, duplicates included (the window's lists drop entries equal without regard to
  // letter case). A list is saved under the keys POI0, POI1... and Size0, Size1...
  std::vector<std::string> PlaceHistory;
  std::vector<std::string> ImageSizes;

  // [LastInfo]: the inputs of the last run. The map size is the size that was in force,
  // never one that was refused.
  std::string Place = "Sanya, China";
  int32_t ZoomLevel = 10;  // held within kMinZoomLevel..kMaxZoomLevel
  std::string ImageSize = "VGA(640*480)";
  std::string SizeName = "VGA";
  int32_t MapWidth = 640;
  int32_t MapHeight = 480;

  // [Maps]: the request templates, "%s" for the place and "%d" for the zoom level.
  std::string ChinaMapUrl;
  std::string GlobalMapUrl;
  // Each service's own signal that its map is drawn (ChinaWaitFor=, GlobalWaitFor=): a
  // script expression in the page, such as a map library's loaded state; empty: none.
  // Written by hand only: Save() leaves them as they are in the file.
  std::string ChinaWaitFor;
  std::string GlobalWaitFor;
  // The attribution each service's maps must show, drawn by --attribution without a text
  // (ChinaAttribution=, GlobalAttribution=); empty: the page's own. Written by hand only.
  std::string ChinaAttribution;
  std::string GlobalAttribution;
  // The HTTP User-Agent of every page (UserAgent=); empty: the program's own
  // (ChooseUserAgent). Written by hand only, as the ready signals.
  std::string UserAgent;

  // The defaults, with the built-in templates.
  TAppSettings();

  // Reads the file at `path`. A missing file, section or key gives the default; so does a
  // number that does not convert. A key that is present but empty reads as empty text.
  static TAppSettings Load(const std::string& path);

  // Writes every key into the file at `path`, keeping what the file holds beside them
  // (stale numbered keys, hand-written keys, comments). Raises EWriteError
  // "Unable to write to <path>" and leaves the old file as it was when that fails.
  void Save(const std::string& path) const;
};

// The program's base name: the name of the settings file beside the program without
// ".ini" ("a.b.exe" gives "a.b", a name without a dot stays whole). One rule for both, so
// that the text domain and that settings file always carry the same name.
std::string ProgramBaseName(const std::string& executablePath);

}  // namespace orv
