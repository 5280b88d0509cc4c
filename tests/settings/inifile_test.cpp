/*
 * Drives the INI reader and writer against real files and mostly compares the resulting bytes
 * exactly. A typical test puts text into a temporary folder, opens a TIniFile on it, reads or
 * writes keys, and then looks at the file again. Writes stay pending in the object, where later
 * reads already see them, until UpdateFile or the destructor stores them. UpdateFile reports a
 * failure as EWriteError, while the destructor stays quiet, so the failure tests call UpdateFile
 * themselves. Several tests close the first object in an inner block so that the checks see the
 * finished file.
 */
#include "settings/inifile.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/errors.h"
#include "settings/settings_location.h"
#include "support/test_files.h"

namespace fs = std::filesystem;
using namespace orv;

namespace {

using orv::test::ReadAll;
using orv::test::TempDir;
using orv::test::WriteAll;

// Counts the direct entries of a folder. Tests expect 1 after a save, whether it worked or failed,
// since a leftover temporary file would make it 2.
size_t EntryCount(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A settings file in a fresh folder holding the given bytes.
struct IniFixture {
  TempDir dir;
  // Must stay declared after dir, because the constructor builds it from dir.path.
  fs::path file;
  explicit IniFixture(const std::string& bytes) : file(dir.path / "orvanta.ini") {
    WriteAll(file, bytes);
  }
};

}  // namespace

// Only the last extension is replaced, so y.z.bin becomes y.z.ini. A dot in a folder name or at
// the start of the file name begins no extension, and there .ini is simply added.
TEST(SettingsFileBesideProgram, ReplacesOnlyTheFileNamesExtension) {
  const std::pair<std::string, std::string> cases[] = {
      {"/opt/orvanta/orvanta", "/opt/orvanta/orvanta.ini"},
      {"/opt/a.b/orvanta", "/opt/a.b/orvanta.ini"},
      {"/x/y.z.bin", "/x/y.z.ini"},
      {"/x/orvanta.exe", "/x/orvanta.ini"},
      {"/x/.orvanta", "/x/.orvanta.ini"},
      {"orvanta", "orvanta.ini"},
  };
  for (const auto& [exe, ini] : cases) EXPECT_EQ(SettingsFileBesideProgram(exe), ini) << exe;
}

TEST(IniFile, MissingFileReadsDefaultsAndIsCreatedOnlyByAWrite) {
  TempDir dir;
  const fs::path file = dir.path / "orvanta.ini";
  {
    TIniFile ini(file.string());
    EXPECT_EQ(ini.FileName(), file.string());
    EXPECT_EQ(ini.ReadString("LastInfo", "POI", "Sanya, China"), "Sanya, China");
    EXPECT_EQ(ini.ReadInteger("LastInfo", "ZoomLevel", 10), 10);
    EXPECT_TRUE(ini.ReadSectionKeys("POI_History").empty());
    // Nothing was written, so nothing is pending and this call must not create an empty file. The
    // inner block makes sure that the destructor has run too before the check.
    ini.UpdateFile();
  }
  EXPECT_FALSE(fs::exists(file));
  {
    TIniFile ini(file.string());
    ini.WriteInteger("LastInfo", "ZoomLevel", 12);
  }  // the destructor writes what is pending
  EXPECT_EQ(ReadAll(file), "[LastInfo]\nZoomLevel=12\n");
}

TEST(IniFile, NamesMatchWithoutRegardToCaseOrOuterBlanks) {
  IniFixture f("[LastInfo]\nPOI=Paris\n  map_WIDTH  =  800\n");
  TIniFile ini(f.file.string());
  // Four spellings of the section times three of the key, all of which must reach the same line.
  // The last section name has blanks around it.
  for (const char* section : {"LastInfo", "lastinfo", "LASTINFO", " LastInfo "})
    for (const char* key : {"POI", "poi", "Poi"})
      EXPECT_EQ(ini.ReadString(section, key, "-"), "Paris") << section << "/" << key;
  EXPECT_EQ(ini.ReadInteger("lastINFO", "Map_Width", 640), 800);
  // Names are listed in the file's own spelling, without their outer blanks, whatever spelling the
  // caller used.
  EXPECT_EQ(ini.ReadSectionKeys("LASTINFO"), (std::vector<std::string>{"POI", "map_WIDTH"}));

  ini.WriteString("LASTINFO", "poi", "Rome");
  ini.UpdateFile();
  // A write through another spelling changes the value on the existing line. It neither renames
  // the key nor adds a second one, and the oddly spaced neighbour stays as it was.
  EXPECT_EQ(ReadAll(f.file), "[LastInfo]\nPOI=Rome\n  map_WIDTH  =  800\n");
}

TEST(IniFile, KeysAreListedInFileOrderAndTheFirstOfANameCounts) {
  // Holds POI0 twice in one section, and a second section whose name differs only in case. The
  // listing keeps both POI0 entries but takes nothing from the second section.
  IniFixture f(
      "[POI_History]\nPOI2=Rome\nPOI0=Paris\nzz=Oslo\nPOI0=Lyon\n"
      "[Other]\nPOI9=Nowhere\n[poi_history]\nPOI7=Later\n");
  TIniFile ini(f.file.string());
  EXPECT_EQ(ini.ReadSectionKeys("POI_History"),
            (std::vector<std::string>{"POI2", "POI0", "zz", "POI0"}));
  EXPECT_EQ(ini.ReadString("POI_History", "POI0", ""), "Paris");
  EXPECT_EQ(ini.ReadString("POI_History", "POI7", "none"), "none");  // second section of the name
  // The new key joins the first section of that name and is listed at once, before any UpdateFile.
  ini.WriteString("POI_History", "POI5", "Bern");
  EXPECT_EQ(ini.ReadSectionKeys("POI_History"),
            (std::vector<std::string>{"POI2", "POI0", "zz", "POI0", "POI5"}));
}

TEST(IniFile, ValuesAreTrimmedUnquotedAndEmptyIsNotTheDefault) {
  // Blanks around a value go first, then one matching pair of quotes, so blanks inside the quotes
  // survive. Quotes that do not match, or a single one, are part of the value. The first equals
  // sign ends the key, so inner=a=b gives "a=b".
  IniFixture f(
      "[S]\nempty=\nblanks=   \nspaced =  a b  \ndq=\"  quoted  \"\nsq='x'\nmixed=\"x'\n"
      "lonequote=\"\ninner=a=b\ntabbed=\tv\t\n");
  TIniFile ini(f.file.string());
  const std::pair<const char*, const char*> cases[] = {
      {"empty", ""},   {"blanks", ""},         {"spaced", "a b"},   {"dq", "  quoted  "},
      {"sq", "x"},     {"mixed", "\"x'"},      {"lonequote", "\""}, {"inner", "a=b"},
      {"tabbed", "v"}, {"missing", "default"},
  };
  for (const auto& [key, expected] : cases)
    EXPECT_EQ(ini.ReadString("S", key, "default"), expected) << key;
  // The key exists in [S], but a lookup must not fall back on another section.
  EXPECT_EQ(ini.ReadString("NoSection", "empty", "default"), "default");
}

TEST(IniFile, ValuesArriveWithAtMost2047Bytes) {
  const std::string longValue(3000, 'v');
  // A two-byte character straddling the cut is dropped whole, not split.
  const std::string straddling = std::string(2046, 'a') + "\xc3\xbc" + "tail";
  IniFixture f("[S]\nlong=" + longValue + "\nexact=" + std::string(2047, 'e') +
               "\nutf8=" + straddling + "\nquoted=\"" + std::string(2100, 'q') + "\"\n");
  TIniFile ini(f.file.string());
  EXPECT_EQ(ini.ReadString("S", "long", ""), std::string(2047, 'v'));
  EXPECT_EQ(ini.ReadString("S", "exact", ""), std::string(2047, 'e'));
  // The limit falls between the two bytes of the last character: 2046 letters plus its first byte
  // make 2047. Dropping that byte leaves 2046, so the result is shorter than the limit but still
  // valid UTF-8.
  EXPECT_EQ(ini.ReadString("S", "utf8", ""), std::string(2046, 'a'));
  // The quotes come off before the cut. The other way round, the opening quote would take one of
  // the 2047 bytes and stay in the value, its partner having been cut away.
  EXPECT_EQ(ini.ReadString("S", "quoted", ""), std::string(2047, 'q'));

  // Writing keeps the whole value: only reading is limited.
  ini.WriteString("S", "written", longValue);
  ini.UpdateFile();
  EXPECT_NE(ReadAll(f.file).find("written=" + longValue + "\n"), std::string::npos);
}

TEST(IniFile, KeyNamesAreListedAsFarAsTheyFit16384Bytes) {
  // Sixteen names of 1023 bytes, each with its terminating byte, fill the list exactly.
  std::string text = "[Big]\n";
  std::vector<std::string> names;
  for (char c = 'a'; c < 'a' + 16; ++c) {
    names.push_back(std::string(1023, c));
    text += names.back() + "=1\n";
  }
  text += "k=2\n";
  IniFixture f(text);
  TIniFile ini(f.file.string());
  // 16 * (1023 + 1) = 16384, so the list is full and even the one-letter name k has no room.
  EXPECT_EQ(ini.ReadSectionKeys("Big"), names);
  EXPECT_EQ(ini.ReadString("Big", "k", ""), "2");  // unlisted, yet readable by name

  // Listing stops at the first name that does not fit; later short ones are not read.
  IniFixture g("[Big]\na=1\n" + std::string(16383, 'x') + "=2\nb=3\n");
  TIniFile ini2(g.file.string());
  // "a" and its terminating byte take 2 of the 16384 bytes. The next name needs 16383 + 1, which
  // is too much for the 16382 left. "b" would fit, but the listing has already ended.
  EXPECT_EQ(ini2.ReadSectionKeys("Big"), (std::vector<std::string>{"a"}));
}

TEST(IniFile, IntegersUseTheSharedConversion) {
  IniFixture f(
      "[LastInfo]\nZoomLevel=35\nneg=-3\nbad=abc\nhex=0x0C\nspaced= 7 \nempty=\nbig=99999999999\n");
  TIniFile ini(f.file.string());
  // No range is applied at this level: 35 comes back as 35, and holding the zoom level within 0 to
  // 20 is left to TAppSettings. A number too large for 32 bits counts as unreadable and gives the
  // default rather than a wrapped or clipped value.
  const std::pair<const char*, int32_t> cases[] = {
      {"ZoomLevel", 35}, {"neg", -3},   {"bad", 10},     {"hex", 12},
      {"spaced", 7},     {"empty", 10}, {"missing", 10}, {"big", 10},
  };
  for (const auto& [key, expected] : cases)
    EXPECT_EQ(ini.ReadInteger("LastInfo", key, 10), expected) << key;
  // The smallest 32-bit integer is spelled as a subtraction because 2147483648 does not fit an int
  // before the minus sign is applied.
  ini.WriteInteger("LastInfo", "neg", -2147483647 - 1);
  EXPECT_EQ(ini.ReadString("LastInfo", "neg", ""), "-2147483648");
}

TEST(IniFile, UpdateInPlaceKeepsEveryOtherByte) {
  const std::string before =
      "; written by hand\r\n"
      "[LastInfo]\r\n"
      "POI = Paris \r\n"
      "\r\n"
      "  ZoomLevel=12\r\n"
      "; keep me\r\n"
      "SizeName=VGA\r\n"
      "\r\n"
      "[Maps]\r\n"
      "China=http://china.example/maps?q=%s\r\n";
  IniFixture f(before);
  ::chmod(f.file.c_str(), 0640);
  {
    TIniFile ini(f.file.string());
    // Only the value is replaced. The blanks around the equals sign and the CR LF stay, while the
    // blank after "Paris" goes with the old value.
    ini.WriteString("LastInfo", "POI", "Rome");
    ini.WriteInteger("LastInfo", "ZoomLevel", 3);
    ini.WriteString("Maps", "China", "http://china.example/maps?q=%s");  // unchanged
    ini.UpdateFile();
  }
  EXPECT_EQ(ReadAll(f.file),
            "; written by hand\r\n"
            "[LastInfo]\r\n"
            "POI = Rome\r\n"
            "\r\n"
            "  ZoomLevel=3\r\n"
            "; keep me\r\n"
            "SizeName=VGA\r\n"
            "\r\n"
            "[Maps]\r\n"
            "China=http://china.example/maps?q=%s\r\n");
  struct stat st {};
  ASSERT_EQ(::stat(f.file.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions. The save has to carry over 0640
  // instead of giving the file default permissions.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(EntryCount(f.dir.path), 1u);  // no temporary file left behind
}

TEST(IniFile, NewKeysGoToTheEndOfTheirSectionAndNewSectionsToTheEndOfTheFile) {
  const std::pair<std::string, std::string> cases[] = {
      // a new key after the section's last key, before the blank line and the next section
      {"[Image_Size]\nSize0=VGA\n\n[LastInfo]\nPOI=Paris\n",
       "[Image_Size]\nSize0=VGA\nSize1=SVGA\n\n[LastInfo]\nPOI=Paris\n\n[POI_History]\nPOI0="
       "Rome\n"},
      // CR LF files get CR LF lines; the missing final line end is supplied where needed
      {"[Image_Size]\r\nSize0=VGA",
       "[Image_Size]\r\nSize0=VGA\r\nSize1=SVGA\r\n\r\n[POI_History]\r\n"
       "POI0=Rome\r\n"},
      // a section with only its header; a file already ending in a blank line
      {"[Image_Size]\n\n", "[Image_Size]\nSize1=SVGA\n\n[POI_History]\nPOI0=Rome\n"},
      {"", "[Image_Size]\nSize1=SVGA\n\n[POI_History]\nPOI0=Rome\n"},
  };
  // Each case adds one key to [Image_Size], which may be missing, and one to [POI_History], which
  // always is. A new section is set off by one blank line, but an empty file gets none at its top,
  // and a blank line already at the end is used rather than doubled.
  for (const auto& [before, after] : cases) {
    IniFixture f(before);
    TIniFile ini(f.file.string());
    ini.WriteString("Image_Size", "Size1", "SVGA");
    ini.WriteString("POI_History", "POI0", "Rome");
    ini.UpdateFile();
    EXPECT_EQ(ReadAll(f.file), after) << before;
  }
}

TEST(IniFile, AwkwardValuesReadBackAsWritten) {
  TempDir dir;
  const fs::path file = dir.path / "o.ini";
  // Reading trims blanks and strips quotes, so values such as " Paris " or "'x'" would come back
  // changed if they were stored bare. The writer has to protect them. Each CR or LF becomes one
  // blank, so CR LF turns into two.
  const std::pair<std::string, std::string> cases[] = {
      {" Paris ", " Paris "},
      {"\"quoted\"", "\"quoted\""},
      {"'x'", "'x'"},
      {"", ""},
      {"a=b;c", "a=b;c"},
      {"\"", "\""},
      {"two\nlines", "two lines"},  // a line break cannot be stored; it must not forge lines
      {"cr\r\n[Maps]\nChina=evil", "cr  [Maps] China=evil"},
  };
  {
    TIniFile ini(file.string());
    int i = 0;
    for (const auto& [value, expected] : cases)
      ini.WriteString("S", "k" + std::to_string(i++), value);
    ini.UpdateFile();
  }
  // A second object is needed to prove the round trip through the file, because the first would
  // answer from its own memory.
  TIniFile ini(file.string());
  int i = 0;
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(ini.ReadString("S", "k" + std::to_string(i++), "-"), expected) << value;
  // Had the line break in the last value been stored, its text would have opened a real [Maps]
  // section with a key in it.
  EXPECT_EQ(ini.ReadSectionKeys("Maps").size(), 0u);
}

TEST(IniFile, NamesThatCannotBeStoredAreRefused) {
  TempDir dir;
  TIniFile ini((dir.path / "o.ini").string());
  // Each of these would read back as something else: a bracket ends the section header early, an
  // equals sign ends the key, and a leading semicolon or bracket turns the line into a comment or
  // a header. The explicit length 2 keeps the NUL byte, at which a plain literal would stop.
  const std::pair<std::string, std::string> bad[] = {
      {"", "k"},    {"  ", "k"}, {"a]b", "k"}, {"a\nb", "k"}, {"S", ""},
      {"S", "a=b"}, {"S", ";k"}, {"S", "[k"},  {"S", "k\r"},  {"S", std::string("k\0", 2)},
  };
  for (const auto& [section, key] : bad)
    EXPECT_THROW(ini.WriteString(section, key, "v"), Exception) << section << "/" << key;
  // A refused write must leave nothing pending, not even its section, so this call has no reason
  // to create the file.
  ini.UpdateFile();
  EXPECT_FALSE(fs::exists(dir.path / "o.ini"));
}

// The file SaveSettings makes on a first run: no place history, the eleven size presets,
// the last inputs and the two URL templates.
TEST(IniFile, FirstRunFileLayout) {
  TempDir dir;
  const fs::path file = dir.path / "orvanta.ini";
  const char* presets[] = {"VGA(640*480)",      "SVGA(800*600)",     "XGA(1024*768)",
                           "SXGA(1280*1024)",   "UXGA(1600*1200)",   "QXGA(2048*1536)",
                           "HD(1280*720)",      "FullHD(1920*1080)", "Small(1024*1024)",
                           "Medium(2048*2048)", "Normal(4096*4096)"};
  {
    // The calls run in the order expected in the file, since new sections and keys are appended in
    // the order they are written.
    TIniFile ini(file.string());
    for (int i = 0; i < 11; ++i)
      ini.WriteString("Image_Size", "Size" + std::to_string(i), presets[i]);
    ini.WriteString("LastInfo", "POI", "Sanya, China");
    ini.WriteInteger("LastInfo", "ZoomLevel", 10);
    ini.WriteString("LastInfo", "ImageSize", "VGA(640*480)");
    ini.WriteString("LastInfo", "SizeName", "VGA");
    ini.WriteInteger("LastInfo", "Map_Width", 640);
    ini.WriteInteger("LastInfo", "Map_Height", 480);
    ini.WriteString("Maps", "China", "http://ditu.example.cn/maps?q=%s&z=%d&output=embed&hf=0");
    ini.WriteString("Maps", "Global", "http://maps.example.com/maps?q=%s&z=%d&output=embed&hf=0");
    ini.UpdateFile();
  }
  std::string expected = "[Image_Size]\n";
  for (int i = 0; i < 11; ++i) expected += "Size" + std::to_string(i) + "=" + presets[i] + "\n";
  expected +=
      "\n[LastInfo]\nPOI=Sanya, China\nZoomLevel=10\nImageSize=VGA(640*480)\nSizeName=VGA\n"
      "Map_Width=640\nMap_Height=480\n"
      "\n[Maps]\nChina=http://ditu.example.cn/maps?q=%s&z=%d&output=embed&hf=0\n"
      "Global=http://maps.example.com/maps?q=%s&z=%d&output=embed&hf=0\n";
  EXPECT_EQ(ReadAll(file), expected);

  // A second save of the same values changes nothing.
  const auto written = fs::last_write_time(file);
  TIniFile ini(file.string());
  ini.WriteString("LastInfo", "POI", "Sanya, China");
  ini.UpdateFile();
  // The time stamp is checked as well as the bytes, because rewriting the file with equal content
  // would pass the byte comparison alone.
  EXPECT_EQ(fs::last_write_time(file), written);
  EXPECT_EQ(ReadAll(file), expected);
}

// Real failures, each of which must give the error with the file's full path and leave the
// old file exactly as it was.
TEST(IniFile, AFailedWriteReportsTheFileAndKeepsTheOldOne) {
  struct Case {
    const char* name;
    // Runs after the new value is pending and just before UpdateFile, so opening and preparing the
    // file are not affected.
    std::function<void(const fs::path& dir, const fs::path& file)> breakIt;
    // Undoes what would outlast the case's temporary folder. Only the file size limit needs this,
    // as it applies to the whole process.
    std::function<void()> repair;
  };
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  std::vector<Case> cases;
  // The file size limit makes write(2) fail part way (works as root too).
  cases.push_back({"file size limit",
                   [](const fs::path&, const fs::path&) {
                     // By default SIGXFSZ ends the process when a write passes the limit. Once it
                     // is ignored, write(2) returns an error that the code under test can report.
                     std::signal(SIGXFSZ, SIG_IGN);
                     rlimit limited{};
                     getrlimit(RLIMIT_FSIZE, &limited);
                     // Only the soft limit goes down. A process without privileges may raise it
                     // again up to the hard limit, but could not restore a lowered hard limit.
                     limited.rlim_cur = 4096;
                     setrlimit(RLIMIT_FSIZE, &limited);
                   },
                   [saved] { setrlimit(RLIMIT_FSIZE, &saved); }});
  if (::geteuid() != 0) {  // permissions do not bind root
    cases.push_back({"read-only folder",
                     [](const fs::path& dir, const fs::path&) { ::chmod(dir.c_str(), 0555); },
                     [] {}});
    cases.push_back({"read-only file",
                     [](const fs::path&, const fs::path& file) { ::chmod(file.c_str(), 0444); },
                     [] {}});
  }
  const std::string old = "[LastInfo]\r\nPOI=Paris\r\n; hand comment\r\n";
  for (const Case& c : cases) {
    IniFixture f(old);
    TIniFile ini(f.file.string());
    // 10000 bytes are well over the 4096 allowed, so in the first case the write fails after it
    // has begun.
    ini.WriteString("LastInfo", "POI", std::string(10000, 'x'));
    c.breakIt(f.dir.path, f.file);
    try {
      ini.UpdateFile();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + f.file.string()) << c.name;
    }
    // Comes before the checks, so that the limit and the folder's permissions no longer get in the
    // way of reading or of removing the folder.
    c.repair();
    ::chmod(f.dir.path.c_str(), 0755);
    // Must run while ini is still alive. Its destructor tries the pending write again, and with
    // the obstacle gone that attempt could succeed and change the file.
    EXPECT_EQ(ReadAll(f.file), old) << c.name;
    EXPECT_EQ(EntryCount(f.dir.path), 1u) << c.name;
  }
}

TEST(IniFile, APathThatCannotHoldTheFileGivesTheError) {
  TempDir dir;
  WriteAll(dir.path / "plain", "not a folder");
  fs::create_directory(dir.path / "folder.ini");
  // The first path uses a plain file as its folder, the second is itself a folder. Neither can be
  // opened as a settings file, yet reading just gives the default, and only the write reports the
  // trouble.
  for (const fs::path& file : {dir.path / "plain" / "orvanta.ini", dir.path / "folder.ini"}) {
    TIniFile ini(file.string());
    EXPECT_EQ(ini.ReadString("LastInfo", "POI", "d"), "d");
    ini.WriteString("LastInfo", "POI", "Rome");
    try {
      ini.UpdateFile();
      ADD_FAILURE() << file;
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + file.string());
    }
  }  // the destructors retry, fail again and stay quiet
  EXPECT_TRUE(fs::is_directory(dir.path / "folder.ini"));
  EXPECT_EQ(ReadAll(dir.path / "plain"), "not a folder");
}

TEST(IniFile, ALinkedSettingsFileIsWrittenThroughTheLink) {
  TempDir dir;
  WriteAll(dir.path / "real.ini", "[LastInfo]\nPOI=Paris\n");
  // The link's target is relative, so it has to be resolved from the link's own folder and not
  // from the current directory.
  fs::create_symlink("real.ini", dir.path / "orvanta.ini");
  {
    TIniFile ini((dir.path / "orvanta.ini").string());
    ini.WriteString("LastInfo", "POI", "Rome");
  }
  // Renaming a new file over the given path would replace the link with a plain file and leave
  // real.ini with the old text.
  EXPECT_TRUE(fs::is_symlink(dir.path / "orvanta.ini"));
  EXPECT_EQ(ReadAll(dir.path / "real.ini"), "[LastInfo]\nPOI=Rome\n");
}

// Damaged files, named after their defect: what can be read is read, the rest gives the
// defaults, and a write leaves every untouched byte in place.
TEST(IniFile, DamagedFilesReadWhatCanBeRead) {
  // One damaged file and the lookups it must still answer. The value "(default)" is also the
  // fallback passed to ReadString, so it marks a key that must not be found.
  struct Case {
    const char* fixture;
    std::vector<std::tuple<const char*, const char*, const char*>> reads;  // section, key, value
  };
  const Case cases[] = {
      {"nul-in-key.ini",
       {{"LastInfo", "POI", "(default)"},
        {"LastInfo", "PO", "(default)"},
        {"LastInfo", "ZoomLevel", "12"},
        {"LastInfo", "SizeName", "VG"}}},
      {"no-final-newline.ini", {{"LastInfo", "POI", "Paris"}, {"LastInfo", "ZoomLevel", "12"}}},
      {"crlf.ini",
       {{"LastInfo", "POI", "Paris"},
        {"LastInfo", "ZoomLevel", "12"},
        {"Maps", "China", "http://china.example/maps?q=%s&z=%d"}}},
      {"lone-cr.ini", {{"LastInfo", "POI", "Paris"}, {"LastInfo", "ZoomLevel", "12"}}},
      {"lines-without-equals.ini",
       {{"Image_Size", "Size0", "VGA(640*480)"},
        {"Image_Size", "Size1", "SVGA(800*600)"},
        {"Image_Size", "Square(3000*3000)", "(default)"}}},
      {"keys-before-section.ini",
       {{"LastInfo", "POI", "(default)"}, {"LastInfo", "ZoomLevel", "5"}}},
      {"unclosed-section.ini", {{"LastInfo", "POI", "Paris"}, {"Maps", "China", "c"}}},
      {"utf8-bom.ini", {{"LastInfo", "POI", "Z\xc3\xbcrich"}}},
      {"empty-section-name.ini",
       {{"LastInfo", "POI", "Paris"}, {"LastInfo", "ZoomLevel", "(default)"}}},
      {"binary-junk.ini", {{"Maps", "China", "http://china.example/"}}},
  };
  for (const Case& c : cases) {
    const std::string original = ReadAll(fs::path(ORV_SETTINGS_FIXTURES) / c.fixture);
    // An empty original would make the later comparison of old bytes pass whatever the save had
    // done.
    ASSERT_FALSE(original.empty()) << c.fixture;
    // Works on a copy in a temporary folder, so the write below never reaches the stored fixture.
    IniFixture f(original);
    {
      TIniFile ini(f.file.string());
      for (const auto& [section, key, value] : c.reads)
        EXPECT_EQ(ini.ReadString(section, key, "(default)"), value) << c.fixture << " " << key;
      // The result is ignored on purpose: listing the keys of a damaged section only has to come
      // through without failing.
      ini.ReadSectionKeys("LastInfo");
      ini.WriteString("Added", "Key", "v");
      ini.UpdateFile();
    }
    const std::string after = ReadAll(f.file);
    // [Added] is a new section and goes to the end of the file, so the original must remain, byte
    // for byte, as the beginning of the new content.
    EXPECT_EQ(after.compare(0, original.size(), original), 0) << c.fixture << ": old bytes changed";
    TIniFile again(f.file.string());
    // The same lookups again after the save. An appended section must not change how the damaged
    // part before it is read.
    for (const auto& [section, key, value] : c.reads)
      EXPECT_EQ(again.ReadString(section, key, "(default)"), value) << c.fixture << " " << key;
    EXPECT_EQ(again.ReadString("Added", "Key", ""), "v") << c.fixture;
  }
}

TEST(IniFile, ALineOf100MegabytesIsReadAndKeptWhole) {
  TempDir dir;
  const fs::path file = dir.path / "orvanta.ini";
  const size_t hugeSize = size_t{100} << 20;
  {
    std::ofstream out(file, std::ios::binary);
    out << "[LastInfo]\nPOI=Paris\nJunk=";
    const std::string block(1 << 20, 'j');
    // 100 blocks of 1 MiB make the value, written in pieces so that the test never holds the whole
    // line in one string.
    for (size_t i = 0; i < hugeSize / block.size(); ++i) out << block;
    // The megabyte of "~" has no equals sign. It is no key and is missing from the listing below,
    // but the keys after it must still be found.
    out << "\n" << std::string(1 << 20, '~') << "\nZoomLevel=12\n[Maps]\nChina=c\n";
  }
  const auto sizeBefore = fs::file_size(file);
  TIniFile ini(file.string());
  EXPECT_EQ(ini.ReadString("LastInfo", "POI", ""), "Paris");
  EXPECT_EQ(ini.ReadString("LastInfo", "Junk", ""), std::string(2047, 'j'));
  EXPECT_EQ(ini.ReadInteger("LastInfo", "ZoomLevel", 10), 12);
  EXPECT_EQ(ini.ReadString("Maps", "China", ""), "c");
  EXPECT_EQ(ini.ReadSectionKeys("LastInfo"),
            (std::vector<std::string>{"POI", "Junk", "ZoomLevel"}));
  ini.WriteInteger("LastInfo", "ZoomLevel", 7);
  ini.UpdateFile();
  // "12" became "7", one byte less. Any larger difference would mean that the long line was cut to
  // the 2047 bytes that reading returns.
  EXPECT_EQ(fs::file_size(file), sizeBefore - 1);
  TIniFile again(file.string());
  EXPECT_EQ(again.ReadInteger("LastInfo", "ZoomLevel", 10), 7);
  EXPECT_EQ(again.ReadString("Maps", "China", ""), "c");
}

TEST(IniDocument, TooManyEntriesIsReadInPartAndNeverWrittenBack) {
  std::string text = "[S]\n";
  // Ten entries more than the document accepts, so the object knows only part of the file.
  for (size_t i = 0; i < TIniDocument::kMaxEntries + 10; ++i) text += "k=1\n";
  IniFixture f(text);
  {
    TIniFile ini(f.file.string());
    EXPECT_EQ(ini.ReadString("S", "k", ""), "1");
    ini.WriteString("S", "new", "2");
    // Saving from a partial reading would drop the entries that were not read, so the update is
    // refused even though the disk would allow it.
    EXPECT_THROW(ini.UpdateFile(), EWriteError);
  }
  // By now the destructor has run with the write still pending, and it must not have stored the
  // shortened text either.
  EXPECT_EQ(ReadAll(f.file), text);
}
