#include "capture/save_rules.h"

#include <gtest/gtest.h>

#include "capture_test_util.h"
#include "common/errors.h"

using namespace orv;
using namespace orv::test;

// The dialog's five types, in order, with what each one means.
TEST(SaveRules, FileTypesFormatsExtensionsAndQualities) {
  struct Row {
    int index;
    uint8_t format;
    const char* ext;
    int quality;
    const char* nameFilter;
  };
  const Row rows[] = {
      {1, kSavePng, ".png", 0, "Portable Network Graphics (*.png)"},
      {2, kSaveJpegHigh, ".jpg", 85, "JPEG High Quality (*.jpg)"},
      {3, kSaveJpegMiddle, ".jpg", 65, "JPEG Middle Quality (*.jpg)"},
      {4, kSaveJpegLow, ".jpg", 45, "JPEG Low Quality (*.jpg)"},
      {5, kSaveBmp, ".bmp", 0, "Bitmaps (*.bmp)"},
  };
  const std::vector<std::string> nameFilters = QtNameFilters(SavePictureFilter());
  ASSERT_EQ(nameFilters.size(), 5u);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.index);
    EXPECT_EQ(SaveFormatFromFilterIndex(r.index, kSaveJpegHigh), r.format);
    EXPECT_EQ(SaveFormatFromFilterIndex(r.index, kSaveBmp), r.format);
    EXPECT_EQ(ExtensionForFormat(r.format), r.ext);
    EXPECT_EQ(JpegQualityForFormat(r.format), r.quality);
    EXPECT_EQ(DefaultExtForFilterIndex(r.index), std::optional<std::string>(r.ext));
    EXPECT_EQ(nameFilters[r.index - 1], r.nameFilter);
  }
  EXPECT_EQ(kSaveJpegHigh, 0);
  EXPECT_EQ(kSaveJpegMiddle, 1);
  EXPECT_EQ(kSaveJpegLow, 2);
  EXPECT_EQ(kSavePng, 4);
  EXPECT_EQ(kSaveBmp, 5);
  // Other indexes change nothing.
  for (int index : {0, -1, 6, 100}) {
    EXPECT_EQ(SaveFormatFromFilterIndex(index, kSaveJpegMiddle), kSaveJpegMiddle);
    EXPECT_EQ(SaveFormatFromFilterIndex(index, kSavePng), kSavePng);
    EXPECT_EQ(DefaultExtForFilterIndex(index), std::nullopt);
  }
  EXPECT_EQ(ExtensionForFormat(3), "");
  EXPECT_EQ(JpegQualityForFormat(kSavePng), 0);
}

TEST(SaveRules, FilterTextSplitsIntoPairs) {
  EXPECT_EQ(std::string(SavePictureFilter()),
            "Portable Network Graphics (*.png)|*.png|JPEG High Quality (*.jpg)|*.jpg|"
            "JPEG Middle Quality (*.jpg)|*.jpg|JPEG Low Quality (*.jpg)|*.jpg|"
            "Bitmaps (*.bmp)|*.bmp");
  const auto pairs = SplitFileFilter(SavePictureFilter());
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0], (FileFilter{"Portable Network Graphics (*.png)", "*.png"}));
  EXPECT_EQ(pairs[4], (FileFilter{"Bitmaps (*.bmp)", "*.bmp"}));

  struct Case {
    const char* filter;
    std::vector<FileFilter> pairs;
    std::vector<std::string> nameFilters;
  };
  const Case cases[] = {
      {"", {}, {}},
      // A translation that dropped the pattern from the text still filters.
      {"Bilder|*.bmp", {{"Bilder", "*.bmp"}}, {"Bilder (*.bmp)"}},
      {"A (*.a)|*.a|B", {{"A (*.a)", "*.a"}, {"B", ""}}, {"A (*.a)", "B"}},
      {"||x|", {{"", ""}, {"x", ""}}, {"", "x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitFileFilter(c.filter), c.pairs) << c.filter;
    EXPECT_EQ(QtNameFilters(c.filter), c.nameFilters) << c.filter;
  }
}

TEST(SaveRules, OutputNameRule) {
  struct Case {
    const char* name;
    const char* ext;
    const char* expected;
  };
  const Case cases[] = {
      {"map", ".png", "map.png"},
      {"map.old", ".png", "map.png"},
      {"map.jpg", ".bmp", "map.bmp"},
      {"map.png", ".png", "map.png"},
      {"map.tar.gz", ".jpg", "map.tar.jpg"},  // only the last extension goes
      {"map.", ".png", "map.png"},
      {"/tmp/my.maps/map", ".png", "/tmp/my.maps/map.png"},
      {"/tmp/my.maps/map.old", ".bmp", "/tmp/my.maps/map.bmp"},
      {"/tmp/.map", ".png", "/tmp/.png"},  // a hidden name is all extension
      {"/tmp/maps/", ".png", "/tmp/maps/.png"},
      {"", ".png", ".png"},
      {"/tmp/Straße.karte/Zürich", ".jpg", "/tmp/Straße.karte/Zürich.jpg"},
      {"/tmp/地图.旧", ".png", "/tmp/地图.png"},
      {"C:\\maps\\city.old", ".png", "C:\\maps\\city.png"},  // '\\' is a plain byte here
  };
  for (const Case& c : cases) EXPECT_EQ(ReplaceExtension(c.name, c.ext), c.expected) << c.name;
}

// Each format code goes to its writer under the given name (PNG through the png module);
// the JPEG codes carry their quality (seen in the first quantisation value, 16 scaled:
// 5, 11, 18).
TEST(SaveRules, WritePictureDispatchesByFormat) {
  Bitmap24 pic;
  pic.SetSize(20, 10);
  struct Case {
    uint8_t format;
    int firstQuant;  // 0: BMP, -1: PNG
  };
  for (const Case& c : {Case{kSaveJpegHigh, 5}, Case{kSaveJpegMiddle, 11}, Case{kSaveJpegLow, 18},
                        Case{kSaveBmp, 0}, Case{kSavePng, -1}}) {
    TempDir dir;
    const auto file = dir.path / ("out" + ExtensionForFormat(c.format));
    WritePicture(pic, c.format, file.string());
    const std::string s = ReadAll(file);
    if (c.firstQuant == -1) {
      EXPECT_EQ(s.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
      continue;
    }
    if (c.firstQuant == 0) {
      EXPECT_EQ(s.size(), 54u + 60u * 10u);
      EXPECT_EQ(s.substr(0, 2), "BM");
      continue;
    }
    // The first DQT follows SOI (2) and APP0 (2 + 16): marker, length, table id, values.
    ASSERT_GT(s.size(), 26u);
    EXPECT_EQ(static_cast<uint8_t>(s[20]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(s[21]), 0xDB);
    EXPECT_EQ(static_cast<uint8_t>(s[25]), c.firstQuant) << int{c.format};
  }
}

TEST(SaveRules, UnknownFormatIsAnErrorAndWritesNothing) {
  TempDir dir;
  Bitmap24 pic;
  pic.SetSize(4, 4);
  for (uint8_t format : {3, 6, 255}) {
    EXPECT_THROW(WritePicture(pic, format, (dir.path / "x").string()), Exception);
  }
  EXPECT_EQ(dir.Count(), 0u);
}

// Every format writes through the same safe file stream: a folder that does not exist
// gives the create error and leaves nothing; a write that comes up short (disk full) is
// an error and keeps the old file.
TEST(SaveRules, FailedWritesOfEveryFormat) {
  Bitmap24 pic;
  pic.SetSize(400, 400);  // encodes to more than the size limit below in every format
  FillNoise(pic);
  for (const uint8_t format : {kSavePng, kSaveJpegHigh, kSaveBmp}) {
    SCOPED_TRACE(int{format});
    TempDir dir;
    const auto missing = dir.path / "no-such-folder" / ("map" + ExtensionForFormat(format));
    try {
      WritePicture(pic, format, missing.string());
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
      EXPECT_EQ(e.Message(),
                "Cannot create file \"" + missing.string() + "\". No such file or directory");
    }
    EXPECT_EQ(dir.Count(), 0u);

    const auto file = dir.path / ("map" + ExtensionForFormat(format));
    const std::string old(3000, 'o');
    WriteAll(file, old);
    bool failed = false;
    {
      FileSizeLimit limit(4096);
      try {
        WritePicture(pic, format, file.string());
      } catch (const EWriteError& e) {
        failed = true;
        EXPECT_EQ(e.Message(), "Cannot write file \"" + file.string() + "\". File too large");
      }
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(ReadAll(file), old);
    EXPECT_EQ(dir.Count(), 1u);
  }
}

// An empty picture (a width or height of 0, or negative, which counts as 0) is no picture
// in any format: refused with one message before a file is created or replaced.
TEST(SaveRules, EmptyPictureIsRefusedForEveryFormat) {
  for (const TSaveType& type : SaveTypes()) {
    for (auto [w, h] : {std::pair{0, 480}, std::pair{640, 0}, std::pair{-5, 480}}) {
      SCOPED_TRACE(std::string(type.Name) + " " + std::to_string(w) + "x" + std::to_string(h));
      TempDir dir;
      Bitmap24 pic;
      pic.SetSize(w, h);
      const auto file = dir.path / (std::string("map") + type.Extension);
      WriteAll(file, "old picture");
      try {
        WritePicture(pic, type.Format, file.string());
        ADD_FAILURE() << "no error";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "The picture is empty (" + std::to_string(std::max(w, 0)) + " x " +
                                   std::to_string(h) +
                                   " pixels): width and height must be at least 1");
      }
      EXPECT_EQ(ReadAll(file), "old picture");
      EXPECT_EQ(dir.Count(), 1u);
    }
  }
}

// One table decides everything about a file type: the dialog's list, the format codes,
// the extensions and the JPEG qualities all come from it.
TEST(SaveRules, SaveTypesTableAgreesWithTheDialogList) {
  const auto pairs = SplitFileFilter(SavePictureFilter());
  ASSERT_EQ(pairs.size(), SaveTypes().size());
  for (const TSaveType& type : SaveTypes()) {
    EXPECT_EQ(pairs[static_cast<size_t>(type.FilterIndex - 1)].pattern,
              std::string("*") + type.Extension);
    EXPECT_EQ(SaveTypeForName(type.Name), &type);
    EXPECT_EQ(SaveFormatFromFilterIndex(type.FilterIndex, 99), type.Format);
  }
  EXPECT_EQ(SaveTypeForName("gif"), nullptr);
}

// The window's save: the picture first, with its side files when asked, then the GeoTIFF
// beside it; both placed by the page's place and zoom at scale 1 and given the density.
TEST(SaveRules, WindowSaveFilesFollowTheExtras) {
  const WorldFile world = ComputeWorldFile({18.25, 109.5}, 12, 800, 600, 1.0);
  struct Case {
    TSaveExtras extras;
    std::vector<std::pair<std::string, OutputFormat>> files;
    bool sideFiles;
  };
  const Case cases[] = {
      {{}, {{"/maps/a.png", OutputFormat::Png}}, false},
      {{true, false, 0}, {{"/maps/a.png", OutputFormat::Png}}, true},
      {{false, true, 300},
       {{"/maps/a.png", OutputFormat::Png}, {"/maps/a.tif", OutputFormat::GeoTiff}},
       false},
      {{true, true, 0},
       {{"/maps/a.png", OutputFormat::Png}, {"/maps/a.tif", OutputFormat::GeoTiff}},
       true},
  };
  for (const Case& c : cases) {
    const auto files =
        WindowSaveFiles(kSavePng, "/maps/a.png", c.extras, "18.25,109.5", 12, 800, 600);
    ASSERT_EQ(files.size(), c.files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i].Output);
      EXPECT_EQ(files[i].Output, c.files[i].first);
      EXPECT_EQ(files[i].Format, c.files[i].second);
      EXPECT_EQ(files[i].Dpi, c.extras.Dpi);
      EXPECT_EQ(files[i].SideFiles, c.sideFiles && i == 0);  // a GeoTIFF carries its own
      EXPECT_TRUE(files[i].Metadata.empty());
      ASSERT_EQ(files[i].World.has_value(), c.extras.WorldFile || c.extras.GeoTiff);
      if (files[i].World) {
        EXPECT_EQ(WorldFileText(*files[i].World), WorldFileText(world));
      }
    }
  }
  EXPECT_EQ(WindowSaveFiles(kSaveJpegLow, "m.jpg", {false, true, 0}, "1,2", 3, 4, 5).at(1).Output,
            "m.tif");

  // A place name is no place for either; without them it is no matter.
  const auto refusal = [](const TSaveExtras& extras) {
    try {
      WindowSaveFiles(kSaveBmp, "a.bmp", extras, "Sanya, China", 12, 800, 600);
    } catch (const Exception& e) {
      return e.Message();
    }
    return std::string();
  };
  EXPECT_EQ(refusal({true, true, 0}),
            "The place \"Sanya, China\" is not a \"lat,lon\" pair in decimal degrees, so no world "
            "file can be made for it");
  EXPECT_EQ(refusal({false, true, 0}),
            "The place \"Sanya, China\" is not a \"lat,lon\" pair in decimal degrees, so no "
            "GeoTIFF file can be made for it");
  EXPECT_EQ(refusal({false, false, 300}), "");
  EXPECT_EQ(PlaceForSaveExtras({}, "Sanya, China"), std::nullopt);
  EXPECT_THROW(WindowSaveFiles(3, "a.png", {}, "", 0, 1, 1), Exception);
}
