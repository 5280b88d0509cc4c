// The typed settings value against real files in a temporary folder, without a display.
#include "settings/app_settings.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "mapview/url_format.h"
#include "settings/settings_location.h"
#include "support/test_files.h"

using namespace orv;
using orv::test::FileSizeLimit;
using orv::test::ReadAll;
using orv::test::TempDir;
using orv::test::WriteAll;

namespace {

// Each instance works in its own temporary folder. dir must stay declared before path, because
// members are initialised in declaration order and path is built from dir.path. The file itself
// does not exist until a test writes or saves it.
struct SettingsFile {
  TempDir dir;
  std::string path = (dir.path / "orvanta.ini").string();
  // Replaces the file's whole text on every call, so one fixture can serve a row of cases without
  // the previous text showing through.
  TAppSettings LoadText(const std::string& text) {
    WriteAll(path, text);
    return TAppSettings::Load(path);
  }
};

}  // namespace

TEST(AppSettings, MissingFileGivesTheDefaultsAndSavingThemWritesTheFirstRunFile) {
  SettingsFile f;
  const TAppSettings s = TAppSettings::Load(f.path);
  EXPECT_TRUE(s.PlaceHistory.empty());
  EXPECT_TRUE(s.ImageSizes.empty());
  EXPECT_EQ(s.Place, "Sanya, China");
  EXPECT_EQ(s.ZoomLevel, 10);
  EXPECT_EQ(s.ImageSize, "VGA(640*480)");
  EXPECT_EQ(s.SizeName, "VGA");
  EXPECT_EQ(s.MapWidth, 640);
  EXPECT_EQ(s.MapHeight, 480);
  EXPECT_EQ(s.ChinaMapUrl, kChinaMapUrl);
  EXPECT_EQ(s.GlobalMapUrl, kGlobalMapUrl);
  EXPECT_FALSE(std::filesystem::exists(f.path));  // reading creates nothing

  // Load leaves ImageSizes empty when there is no file and does not fill in the presets. The
  // caller has to add them before the first save, as done here.
  TAppSettings first = s;
  first.ImageSizes.assign(std::begin(kImageSizePresets), std::end(kImageSizePresets));
  first.Save(f.path);
  std::string expected = "[Image_Size]\n";
  for (size_t i = 0; i < std::size(kImageSizePresets); ++i)
    expected += "Size" + std::to_string(i) + "=" + kImageSizePresets[i] + "\n";
  expected +=
      "\n[LastInfo]\nPOI=Sanya, China\nZoomLevel=10\nImageSize=VGA(640*480)\nSizeName=VGA\n"
      "Map_Width=640\nMap_Height=480\n\n[Maps]\nChina=" +
      std::string(kChinaMapUrl) + "\nGlobal=" + kGlobalMapUrl + "\n";
  // The exact match also pins the section order, and that an empty UserAgent writes no line under
  // [Maps].
  EXPECT_EQ(ReadAll(f.path), expected);  // no [POI_History] while the history is empty
}

TEST(AppSettings, LoadReadsEveryKeyWithItsFallbacks) {
  SettingsFile f;
  const TAppSettings s = f.LoadText(
      "[POI_History]\nPOI0=Paris\nPOI1=paris\nhand=Oslo\n"
      "[Image_Size]\nMine=Square(3000*3000)\nSize0=VGA(640*480)\n"
      "[LastInfo]\nPOI=\nImageSize=Anything at all\nSizeName=Mine\nMap_Width=-40\nMap_Height=x\n"
      "[Maps]\nGlobal = http://h/%s/%d\nUserAgent=MapShop/2 (+mailto:ops@example.org)\n");
  // Every key counts, in file order, duplicates included.
  EXPECT_EQ(s.PlaceHistory, (std::vector<std::string>{"Paris", "paris", "Oslo"}));
  EXPECT_EQ(s.ImageSizes, (std::vector<std::string>{"Square(3000*3000)", "VGA(640*480)"}));
  EXPECT_EQ(s.Place, "");  // present but empty is not the default
  EXPECT_EQ(s.ImageSize, "Anything at all");
  EXPECT_EQ(s.SizeName, "Mine");
  EXPECT_EQ(s.MapWidth, -40);  // taken unchanged
  // "x" is no number, so the default height stays, while the readable but negative width above is
  // not corrected.
  EXPECT_EQ(s.MapHeight, 480);
  EXPECT_EQ(s.ChinaMapUrl, kChinaMapUrl);
  EXPECT_EQ(s.GlobalMapUrl, "http://h/%s/%d");
  EXPECT_EQ(s.UserAgent, "MapShop/2 (+mailto:ops@example.org)");
  EXPECT_EQ(TAppSettings().UserAgent, "");  // the program's own
}

TEST(AppSettings, ZoomLevelIsConvertedAndHeldWithinItsRange) {
  // Numbers outside 0 to 20 move to the nearer end: 35 gives 20 and -3 gives 0. Text that is no
  // number, or is empty, gives the default 10 instead. Hexadecimal and outer blanks are accepted,
  // so "0x0C" gives 12.
  const std::pair<const char*, int32_t> cases[] = {
      {"35", 20}, {"-3", 0}, {"abc", 10}, {"0x0C", 12}, {"", 10}, {" 7 ", 7}, {"20", 20}, {"0", 0}};
  SettingsFile f;
  for (const auto& [stored, zoom] : cases)
    EXPECT_EQ(f.LoadText(std::string("[LastInfo]\nZoomLevel=") + stored + "\n").ZoomLevel, zoom)
        << stored;
}

TEST(AppSettings, SaveOverwritesItsKeysAndKeepsEverythingElse) {
  SettingsFile f;
  WriteAll(f.path,
           "; kept\n[POI_History]\nPOI0=Old0\nPOI1=Old1\nPOI2=Stale\nhand=Oslo\n"
           "[LastInfo]\nExtra=kept too\nPOI=Old\n");
  TAppSettings s;
  // Two places go over three stored ones. Save overwrites POI0 and POI1 but removes nothing, so
  // POI2 survives.
  s.PlaceHistory = {"Rome", "Berlin"};
  s.ImageSizes = {"A(1*2)"};
  s.Place = "Rome";
  s.ZoomLevel = 3;
  s.MapWidth = 0;
  s.MapHeight = -7;
  s.ChinaMapUrl = "http://c/%s/%d";
  s.Save(f.path);
  // Keys already in the file change where they stand. Missing ones go to the end of their section,
  // after Extra and POI, and missing sections follow at the end of the file.
  EXPECT_EQ(ReadAll(f.path),
            "; kept\n[POI_History]\nPOI0=Rome\nPOI1=Berlin\nPOI2=Stale\nhand=Oslo\n"
            "[LastInfo]\nExtra=kept too\nPOI=Rome\nZoomLevel=3\nImageSize=VGA(640*480)\n"
            "SizeName=VGA\nMap_Width=0\nMap_Height=-7\n\n[Image_Size]\nSize0=A(1*2)\n\n[Maps]\n"
            "China=http://c/%s/%d\nGlobal=" +
                std::string(kGlobalMapUrl) + "\n");

  // What was saved loads back; the stale and hand-written keys come along.
  const TAppSettings back = TAppSettings::Load(f.path);
  EXPECT_EQ(back.PlaceHistory, (std::vector<std::string>{"Rome", "Berlin", "Stale", "Oslo"}));
  EXPECT_EQ(back.Place, "Rome");
  EXPECT_EQ(back.ZoomLevel, 3);
  EXPECT_EQ(back.MapWidth, 0);
  EXPECT_EQ(back.MapHeight, -7);
  EXPECT_EQ(back.ChinaMapUrl, "http://c/%s/%d");
}

TEST(AppSettings, AFailedSaveRaisesTheWriteErrorAndKeepsTheOldFile) {
  SettingsFile f;
  const std::string old = "[LastInfo]\nPOI=Old\n";
  WriteAll(f.path, old);
  TAppSettings s;
  s.Place = std::string(8000, 'x');  // more than the file may grow to below
  try {
    // The limit lives only inside the try block, so it covers the save but not the later ReadAll.
    FileSizeLimit limit(4096);
    s.Save(f.path);
    FAIL() << "no error";
  } catch (const EWriteError& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + f.path);
  }
  // The old text must still be complete, not cut short at the limit.
  EXPECT_EQ(ReadAll(f.path), old);
}

TEST(ProgramBaseName, IsTheNameOfTheSettingsFileBesideTheProgram) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/orvanta/orvanta", "orvanta"}, {"/x/x.y.exe", "x.y"},
      {"/opt/a.b/prog", "prog"},  // a dot in a folder starts no extension
      {"/x/.orvanta", ".orvanta"},         {"orvanta", "orvanta"},
  };
  // Checks two functions against each other, so the base name and the name of the settings file
  // cannot drift apart.
  for (const auto& [exe, base] : cases) {
    EXPECT_EQ(ProgramBaseName(exe), base) << exe;
    const std::string beside = SettingsFileBesideProgram(exe);
    // For a bare "orvanta.ini" find_last_of returns npos, and npos + 1 wraps to 0, so substr keeps
    // the whole name.
    EXPECT_EQ(beside.substr(beside.find_last_of('/') + 1), std::string(base) + ".ini") << exe;
  }
}
