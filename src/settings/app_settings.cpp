/*
 * Moves the settings between an INI file and a TAppSettings value. Load starts from a
 * default-built value and passes most current fields as the fallback of their own reads, so the
 * defaults live in one place. Save reopens the same file and writes over it, so the section
 * constants and key names must match in both directions. ProgramBaseName is separate and works on
 * the path text alone.
 */
#include "settings/app_settings.h"

#include <algorithm>

#include "mapview/url_format.h"
#include "settings/inifile.h"
#include "settings/settings_location.h"

namespace orv {

const char* const kImageSizePresets[11] = {
    "QVGA(320*240)",     "VGA(640*480)",      "SVGA(800*600)",     "XGA(1024*768)",
    "720P(1280*720)",    "1080P(1920*1080)",  "Normal(1024*1024)", "Normal(2048*1024)",
    "Normal(2048*2048)", "Normal(4096*2048)", "Normal(4096*4096)"};

namespace {

constexpr char kHistory[] = "POI_History";
constexpr char kSizes[] = "Image_Size";
constexpr char kLast[] = "LastInfo";
constexpr char kMaps[] = "Maps";

std::vector<std::string> ReadList(const TIniFile& ini, const std::string& section) {
  std::vector<std::string> values;
  for (const std::string& key : ini.ReadSectionKeys(section))
    values.push_back(ini.ReadString(section, key, ""));
  return values;
}

void WriteList(TIniFile& ini, const std::string& section, const std::string& keyPrefix,
               const std::vector<std::string>& values) {
  // Keys past the end of the list stay in the file: two values written over POI0 to POI2 leave
  // POI2, which the next ReadList returns as well.
  for (size_t i = 0; i < values.size(); ++i)
    ini.WriteString(section, keyPrefix + std::to_string(i), values[i]);
}

}  // namespace

TAppSettings::TAppSettings() : ChinaMapUrl(kChinaMapUrl), GlobalMapUrl(kGlobalMapUrl) {}

TAppSettings TAppSettings::Load(const std::string& path) {
  const TIniFile ini(path);
  TAppSettings s;
  s.PlaceHistory = ReadList(ini, kHistory);
  s.ImageSizes = ReadList(ini, kSizes);
  s.Place = ini.ReadString(kLast, "POI", s.Place);
  // The clamp comes after the fallback: a stored 25 becomes 20 and -3 becomes 0, while text that
  // is no number gives the default 10.
  s.ZoomLevel =
      std::clamp(ini.ReadInteger(kLast, "ZoomLevel", s.ZoomLevel), kMinZoomLevel, kMaxZoomLevel);
  s.ImageSize = ini.ReadString(kLast, "ImageSize", s.ImageSize);
  s.SizeName = ini.ReadString(kLast, "SizeName", s.SizeName);
  s.MapWidth = ini.ReadInteger(kLast, "Map_Width", s.MapWidth);
  s.MapHeight = ini.ReadInteger(kLast, "Map_Height", s.MapHeight);
  s.ChinaMapUrl = ini.ReadString(kMaps, "China", s.ChinaMapUrl);
  s.GlobalMapUrl = ini.ReadString(kMaps, "Global", s.GlobalMapUrl);
  s.ChinaWaitFor = ini.ReadString(kMaps, "ChinaWaitFor", "");
  s.GlobalWaitFor = ini.ReadString(kMaps, "GlobalWaitFor", "");
  s.ChinaAttribution = ini.ReadString(kMaps, "ChinaAttribution", "");
  s.GlobalAttribution = ini.ReadString(kMaps, "GlobalAttribution", "");
  s.UserAgent = ini.ReadString(kMaps, "UserAgent", "");
  return s;
}

void TAppSettings::Save(const std::string& path) const {
  // Opening reads the existing text first, which is how keys not written below survive.
  TIniFile ini(path);
  WriteList(ini, kHistory, "POI", PlaceHistory);
  WriteList(ini, kSizes, "Size", ImageSizes);
  ini.WriteString(kLast, "POI", Place);
  ini.WriteInteger(kLast, "ZoomLevel", ZoomLevel);
  ini.WriteString(kLast, "ImageSize", ImageSize);
  ini.WriteString(kLast, "SizeName", SizeName);
  ini.WriteInteger(kLast, "Map_Width", MapWidth);
  ini.WriteInteger(kLast, "Map_Height", MapHeight);
  ini.WriteString(kMaps, "China", ChinaMapUrl);
  ini.WriteString(kMaps, "Global", GlobalMapUrl);
  // Called explicitly because the destructor would swallow a write error. If no value changed,
  // nothing is pending and the disk is not touched.
  ini.UpdateFile();
}

std::string ProgramBaseName(const std::string& executablePath) {
  // Taken from the name of the settings file beside the program, so that the two can
  // never disagree.
  std::string name = SettingsFileBesideProgram(executablePath);
  // Without a slash, npos + 1 wraps to 0 and nothing is erased. "/opt/a.b.exe" arrives as
  // "/opt/a.b.ini" and leaves "a.b.ini".
  name.erase(0, name.find_last_of('/') + 1);
  constexpr std::string_view kExt = ".ini";
  if (name.size() >= kExt.size() && name.compare(name.size() - kExt.size(), kExt.size(), kExt) == 0)
    name.resize(name.size() - kExt.size());
  return name;
}

}  // namespace orv
