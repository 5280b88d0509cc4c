// The settings file through the real window: what a start reads from it and what closing
// the window writes back, with real files in the window's temporary folder.
#include <sys/resource.h>

#include <QButtonGroup>
#include <QRadioButton>
#include <QSlider>
#include <csignal>

#include "app_fixture.h"
#include "settings/inifile.h"
#include "support/test_files.h"

using namespace orv;
using namespace orv::test;

namespace {

// The order here is the order of the keys Size0 to Size10 in the settings file and of the first
// items in the size box. With eleven presets the first size added by hand gets number 11, so a
// preset added or removed shifts the "Size11", the item count of 12 and the index 11 expected
// further down.
const char* const kPresets[] = {"QVGA(320*240)",     "VGA(640*480)",      "SVGA(800*600)",
                                "XGA(1024*768)",     "720P(1280*720)",    "1080P(1920*1080)",
                                "Normal(1024*1024)", "Normal(2048*1024)", "Normal(2048*2048)",
                                "Normal(4096*2048)", "Normal(4096*4096)"};

// The stream is binary and the string carries its own length, so NULs, lone CRs and mixed line
// ends reach the disk exactly as the test spells them.
void WriteRaw(const QString& path, const std::string& bytes) {
  std::ofstream(path.toStdString(), std::ios::binary) << bytes;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace

// Nothing is written before the start, so every value comes from the defaults. The whole file is
// compared, which also pins the order of sections and keys and the blank line between sections.
TEST(SettingsFile, FirstRunWritesTheDefaults) {
  App app;
  app.Start();
  app.Close();

  std::string expected = "[Image_Size]\n";
  for (size_t i = 0; i < std::size(kPresets); ++i)
    expected += "Size" + std::to_string(i) + "=" + kPresets[i] + "\n";
  // The width and height agree with the default size text, VGA(640*480). There is no [POI_History]
  // section because no place has been used yet.
  expected +=
      "\n[LastInfo]\nPOI=Sanya, China\nZoomLevel=10\nImageSize=VGA(640*480)\nSizeName=VGA\n"
      "Map_Width=640\nMap_Height=480\n\n[Maps]\n";
  expected += std::string("China=") + kChinaMapUrl + "\nGlobal=" + kGlobalMapUrl + "\n";
  EXPECT_EQ(app.ReadSettings(), expected);
  EXPECT_TRUE(app.errors.empty());
}

// Places are compared without regard to case and the first spelling wins, so "paris" gives no
// second item. Closing does not remove keys that no longer stand for an item: POI1 stays in the
// file although the list holds one place.
TEST(SettingsFile, PlaceHistoryDropsDuplicatesButKeepsStaleKeys) {
  App app;
  app.WriteSettings("[POI_History]\nPOI0=Paris\nPOI1=paris\n");
  TMainForm& f = app.Start();
  EXPECT_EQ(f.cbbPOI->Items(), QStringList{"Paris"});
  app.Close();
  EXPECT_TRUE(Contains(app.ReadSettings(), "[POI_History]\nPOI0=Paris\nPOI1=paris\n"))
      << app.ReadSettings();
}

// A key that is present but empty is not the same as a missing one: a missing POI would give the
// default place, "Sanya, China".
TEST(SettingsFile, EmptyPlaceStartsEmptyAndGoRequestsNothing) {
  App app;
  app.WriteSettings("[LastInfo]\nPOI=\n");
  TMainForm& f = app.Start();
  EXPECT_EQ(f.cbbPOI->Text(), "");
  EXPECT_EQ(f.FPOIText, "");
  app.Click(f.btnGo);
  // A navigation would have recorded the address asked for at once.
  EXPECT_TRUE(f.wb->page()->requestedUrl().isEmpty());
  EXPECT_FALSE(f.wb->Busy());
  EXPECT_TRUE(app.errors.empty());
}

TEST(SettingsFile, ZoomLevelIsConvertedAndHeldWithinTheSlider) {
  // Out of range is held to the nearest end (35 gives 20, -3 gives 0), text that is no number and
  // an empty value give the default 10, hexadecimal is read (0x0C is 12), and blanks around the
  // number do not matter.
  const struct {
    const char* stored;
    int zoom;
  } cases[] = {{"35", 20}, {"-3", 0}, {"abc", 10}, {"0x0C", 12}, {"", 10}, {" 7 ", 7}};
  App app;
  for (const auto& c : cases) {
    app.WriteSettings(std::string("[LastInfo]\nZoomLevel=") + c.stored + "\n");
    TMainForm& f = app.Start();
    EXPECT_EQ(f.trackbarMapZoomLevel->value(), c.zoom) << c.stored;
    EXPECT_EQ(f.FZoomLevel, c.zoom) << c.stored;
    app.Close();
    // The file is read after the close, which is when it is written. It then holds the value in
    // use, not the one it was given: "35" has become "20" and "0x0C" has become "12".
    EXPECT_EQ(TIniDocument(app.ReadSettings()).ReadString("LastInfo", "ZoomLevel", ""),
              std::to_string(c.zoom))
        << c.stored;
  }
  EXPECT_TRUE(app.errors.empty());
}

// Only the page area is held at 0. The fields, the edit boxes and the file keep the number as
// stored, so -40 x 480 shows an area of 0 x 480 and is still -40 after the close.
TEST(SettingsFile, ZeroAndNegativeMapSizesAreKeptAndGiveAnEmptyArea) {
  const struct {
    int width, height;
    QSize area;
  } cases[] = {{0, 480, QSize(0, 480)},
               {-40, 480, QSize(0, 480)},
               {0, 0, QSize(0, 0)},
               {-40, -30, QSize(0, 0)},
               {-20000, -20000, QSize(0, 0)}};
  App app;
  for (const auto& c : cases) {
    app.WriteSettings("[LastInfo]\nMap_Width=" + std::to_string(c.width) +
                      "\nMap_Height=" + std::to_string(c.height) + "\n");
    TMainForm& f = app.Start();
    const std::string label = std::to_string(c.width) + " x " + std::to_string(c.height);
    EXPECT_EQ(f.FMapWidth, c.width) << label;
    EXPECT_EQ(f.FMapHeight, c.height) << label;
    EXPECT_EQ(f.edImageSizeWidth.Edit->text(), QString::number(c.width)) << label;
    EXPECT_EQ(f.edImageSizeHeight.Edit->text(), QString::number(c.height)) << label;
    EXPECT_EQ(f.wb->size(), c.area) << label;
    app.Close();
    EXPECT_TRUE(Contains(app.ReadSettings(), "Map_Width=" + std::to_string(c.width) +
                                                 "\nMap_Height=" + std::to_string(c.height) + "\n"))
        << label;
  }
  EXPECT_TRUE(app.errors.empty());
}

// The size text alone would give 1024 x 768, but Map_Width and Map_Height decide the area. The
// text and the name are shown as stored, even where they disagree with it.
TEST(SettingsFile, StoredSizeWinsOverTheSizeText) {
  App app;
  app.WriteSettings(
      "[LastInfo]\nImageSize=XGA(1024*768)\nSizeName=Mine\nMap_Width=300\nMap_Height=200\n");
  TMainForm& f = app.Start();
  EXPECT_EQ(f.cbbImageSize->Text(), "XGA(1024*768)");
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "Mine");
  EXPECT_EQ(f.wb->size(), QSize(300, 200));
}

TEST(SettingsFile, HandEditedGlobalTemplateIsUsedAndWrittenBackUnchanged) {
  App app;
  // The two extra parameters are there to be found again in the requested address, which shows
  // that this template was used and that its own parameters survive filling in the place.
  const std::string global = app.server.MapTemplate().toStdString() + "&svc=hand&lang=fr";
  const std::string line =
      "Global = " + global + "\n";  // blanks around "=" as a hand might leave them
  WriteRaw(app.IniPath(), "[Maps]\nChina=" + app.ChinaTemplate() + "\n" + line);

  TMainForm& f = app.Start();
  EXPECT_EQ(f.FGlobalMapUrl, global);
  f.rgMapLocaleItems->button(1)->click();
  app.TypePlace("Lyon");
  const QString target = app.Go();
  EXPECT_EQ(QueryValue(target, "q"), "Lyon");
  EXPECT_EQ(QueryValue(target, "svc"), "hand");
  EXPECT_EQ(QueryValue(target, "lang"), "fr");
  app.Close();
  // The search includes the blanks around "=", so rewriting an unchanged value as "Global=" would
  // fail here.
  EXPECT_TRUE(Contains(app.ReadSettings(), "[Maps]\nChina=" + app.ChinaTemplate() + "\n" + line))
      << app.ReadSettings();
  EXPECT_TRUE(app.errors.empty());
}

TEST(SettingsFile, HandAddedSizeFollowsThePresetsAndIsSavedUnderItsNumber) {
  App app;
  // A preset under another key and spelling adds nothing.
  app.WriteSettings("[Image_Size]\nMine=Square(3000*3000)\nAgain=vga(640*480)\n");
  TMainForm& f = app.Start();
  QStringList expected;
  for (const char* preset : kPresets) expected << preset;
  expected << "Square(3000*3000)";
  EXPECT_EQ(f.cbbImageSize->Items(), expected);
  app.ChooseSize("Square(3000*3000)");
  EXPECT_EQ(f.wb->size(), QSize(3000, 3000));
  app.Close();

  const std::string saved = app.ReadSettings();
  // The presets take 0 to 10, so the added size is stored as Size11, while the lines written by
  // hand stay beside it under their own keys.
  EXPECT_TRUE(Contains(saved, "Size11=Square(3000*3000)\n")) << saved;
  EXPECT_TRUE(Contains(saved, "Mine=Square(3000*3000)\nAgain=vga(640*480)\n")) << saved;
  EXPECT_TRUE(Contains(
      saved, "ImageSize=Square(3000*3000)\nSizeName=Square\nMap_Width=3000\nMap_Height=3000\n"))
      << saved;

  // The next start reads it once, from either key.
  EXPECT_EQ(app.Start().cbbImageSize->Items(), expected);
  EXPECT_TRUE(app.errors.empty());
}

TEST(SettingsFile, FailedWriteAtCloseIsReportedAndKeepsTheOldFile) {
  App app;
  // Larger than the file size limit below, so that writing its new version must fail.
  app.WriteSettings("[LastInfo]\nPOI=Old\n; " + std::string(8000, '#') + "\n");
  const std::string old = app.ReadSettings();
  app.Start();
  app.TypePlace("New");

  {
    FileSizeLimit limit(4096);
    app.Close();
  }

  EXPECT_EQ(app.errors,
            std::vector<std::string>{"Unable to write to " + app.IniPath().toStdString() + "."});
  EXPECT_EQ(app.ReadSettings(), old);
  // Hidden files are listed too, since a temporary file left by the failed write would have a name
  // that starts with a dot.
  EXPECT_EQ(
      QDir(app.dir.path()).entryList({"orvanta.ini*", ".orvtmp-*"}, QDir::Files | QDir::Hidden),
      QStringList{"orvanta.ini"});
}

TEST(SettingsFile, DamagedFileGivesWhatCanBeReadAndDefaultsForTheRest) {
  App app;
  const char junk[] = "\x89PNG\r\n\x1a\n\0\0junk\r\n";
  const char body[] =
      "[LastInfo]\r\n"
      "POI=Rome\0after a NUL\r\n"
      "ZoomLevel=7\n"
      "\xff\xfe\0\x01 no equals sign\r\n"
      "Map_Width=1200\r"
      "Map_Height=\x01\x02\r\n"
      "=no name\r\n"
      "[Image_Size]\r\n"
      "Mine=Wide(1200*300)\r\n";
  // The arrays contain NULs, so their length comes from sizeof, less the one zero that ends the
  // literal. Building the string from the bare pointer would stop at the first NUL.
  const std::string prefix(junk, sizeof junk - 1);
  const char tail[] = "\r\n\0\0\0\xff";
  const std::string text = prefix + std::string(body, sizeof body - 1) +
                           "[Maps]\r\nGlobal=" + app.GlobalTemplate() +
                           std::string(tail, sizeof tail - 1);
  WriteRaw(app.IniPath(), text);

  TMainForm& f = app.Start();
  // The value ends at the NUL; the rest of that line is dropped.
  EXPECT_EQ(f.cbbPOI->Text(), "Rome");
  EXPECT_EQ(f.FPOIText, "Rome");
  EXPECT_EQ(f.cbbPOI->count(), 0);
  EXPECT_EQ(f.FZoomLevel, 7);
  // The lone CR after 1200 counts as a line end. Map_Height is therefore a key of its own, and as
  // its value is no number the default 480 is used.
  EXPECT_EQ(f.FMapWidth, 1200);
  EXPECT_EQ(f.FMapHeight, 480);
  EXPECT_EQ(f.wb->size(), QSize(1200, 480));
  EXPECT_EQ(f.cbbImageSize->Text(), "VGA(640*480)");
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "VGA");
  EXPECT_EQ(f.cbbImageSize->count(), 12);
  EXPECT_EQ(f.cbbImageSize->itemText(11), "Wide(1200*300)");
  EXPECT_EQ(f.FChinaMapUrl, kChinaMapUrl);
  EXPECT_EQ(f.FGlobalMapUrl, app.GlobalTemplate());
  EXPECT_TRUE(app.errors.empty());

  // Closing writes the values into the damaged text without an error and keeps the junk.
  app.Close();
  EXPECT_TRUE(app.errors.empty());
  const std::string saved = app.ReadSettings();
  // The bytes ahead of the first section belong to no key and must come back unchanged.
  EXPECT_EQ(saved.substr(0, prefix.size()), prefix);
  EXPECT_TRUE(Contains(saved, "Map_Height=480\r\n"));
  EXPECT_TRUE(Contains(saved, "Size11=Wide(1200*300)\r\n"));
}
