/*
 * Checks how a language code is chosen, which catalog file serves a domain, and what the
 * process-wide translator returns and reports. The fixture tests write catalogs into a temporary
 * folder first and then start the translator on it, so a changed file is followed by a new start.
 * User messages and diagnostic lines go into two separate lists, because a catalog in the wrong
 * charset is told to the user while a damaged one only yields a diagnostic.
 */
#include "i18n/translator.h"

#include "common/errors.h"
#include "i18n_test_util.h"

using namespace orv;
using namespace orvtest;

namespace {
const fs::path kFixtures = ORV_I18N_FIXTURES;

// Starts the process-wide layer on a temporary executable folder and records what it shows.
class TranslatorTest : public ::testing::Test {
 protected:
  // Folder, language and both callbacks are overwritten whatever the given config holds. A test
  // may call this again to restart the translator; the recorded lists are not cleared by that.
  void Start(const std::string& lang, TTranslatorConfig config = {}) {
    config.ExecutableFolder = dir.path.string();
    config.Lang = lang;
    // Caption and text are joined with "|", so one string comparison checks both.
    config.ShowMessage = [this](const std::string& caption, const std::string& text) {
      messages.push_back(caption + "|" + text);
    };
    config.Diagnostic = [this](const std::string& line) { diagnostics.push_back(line); };
    Translator().Start(std::move(config));
  }
  // Clears the process-wide resource text translator so that it does not outlive the test.
  void TearDown() override { SetResStrTranslator(nullptr); }

  TempDir dir;
  std::vector<std::string> messages;
  std::vector<std::string> diagnostics;
};
}  // namespace

TEST(LanguageChoice, FromLangThenSystemThenC) {
  // Answers with a code that no LANG value in the table gives, so a result of zh_CN proves that
  // the system was asked.
  const SystemLocaleHook zh = [] { return std::string("zh_CN"); };
  const struct {
    // nullopt is an unset variable, "" an empty one; both fall through to the system hook, and
    // without a hook to "C".
    std::optional<std::string> lang;
    SystemLocaleHook system;
    std::string code;
  } cases[] = {
      {"de_DE.UTF-8", zh, "de_DE"},
      {"en_US", zh, "en_US"},
      {"C.UTF-8", zh, "C"},
      {"", zh, "zh_CN"},
      {std::nullopt, zh, "zh_CN"},
      {"", nullptr, "C"},
      {"pt_BR.ISO-8859-1.x", nullptr, "pt_BR"},
  };
  // The code ends at the first dot: "pt_BR.ISO-8859-1.x" gives "pt_BR". An explicit "C.UTF-8"
  // gives "C" and is not replaced by the system's zh_CN.
  for (const auto& c : cases) EXPECT_EQ(ChooseLanguage(c.lang, c.system), c.code);

  // Two letters for the language and two for the region are accepted here; the other pairs give
  // "C", even "de" with an empty region, which does not become plain "de".
  EXPECT_EQ(LocaleCodeFromParts("de", "AT"), "de_AT");
  EXPECT_EQ(LocaleCodeFromParts("haw", "US"), "C");  // three-letter language
  EXPECT_EQ(LocaleCodeFromParts("es", "419"), "C");  // numeric region
  EXPECT_EQ(LocaleCodeFromParts("de", ""), "C");
}

// Untranslated texts come back with the line-end rule applied; translations get it too.
TEST_F(TranslatorTest, CarriageReturnRules) {
  // The doubled backslash leaves an \n escape for msgfmt, so the catalog's keys hold bare line
  // feeds. Texts with CR LF can match them only once their carriage returns are removed.
  MsgfmtText(Po({{"Line one\\nLine two", "Zeile eins\\nZeile zwei"}, {"\\nLeading", "\\nVorne"}}),
             CatalogPath(dir.path, "de", "default"));
  Start("de_DE");
  const std::pair<std::string, std::string> cases[] = {
      {"a\r\nb", "a\r\nb"},
      {"a\nb", "a\r\nb"},
      {"a\n\nb\n", "a\r\n\r\nb\r\n"},
      {"\nab", "\nab"},    // a first line feed gets no carriage return
      {"\r\nab", "\nab"},  // so a leading CR LF loses its CR
      {"a\rb", "ab"},      // lone carriage returns are removed
      {"Line one\r\nLine two", "Zeile eins\r\nZeile zwei"},
      {"Line one\nLine two", "Zeile eins\r\nZeile zwei"},
      {"\r\nLeading", "\nVorne"},
      {"", ""},
  };
  // For example "\r\nLeading" loses its CR, is found as "\nLeading", becomes "\nVorne", and keeps
  // its first line feed bare. "a\n\nb\n" has no entry, yet each of its line feeds gets a CR.
  for (const auto& [text, result] : cases) EXPECT_EQ(TranslateText(text), result) << text;
  EXPECT_TRUE(messages.empty());
}

TEST_F(TranslatorTest, UsesTheLanguageOnlyCatalogAfterTryingTheFullCode) {
  MsgfmtText(Po({{"Save Image", "Bild speichern"}, {"Orvanta", "Orvanta (de)"}}),
             CatalogPath(dir.path, "de", "orvanta"));
  // Where both exist, the full code wins.
  MsgfmtText(Po({{"Orvanta", "Orvanta (de_DE)"}}), CatalogPath(dir.path, "de_DE", "default"));
  MsgfmtText(Po({{"Orvanta", "Orvanta (de)"}}), CatalogPath(dir.path, "de", "default"));
  Start("de_DE.UTF-8");
  // The code stays de_DE even though the "orvanta" catalog exists only under "de"; the fallback is
  // made for each domain separately.
  EXPECT_EQ(Translator().LanguageCode(), "de_DE");
  EXPECT_EQ(Translator().CatalogFolder(), (dir.path / "locale").string());

  // The title: first in "default", then its result in the program's domain.
  const std::string title = TranslateText("Orvanta");
  EXPECT_EQ(title, "Orvanta (de_DE)");
  SetDefaultDomain("orvanta");
  EXPECT_EQ(TranslateText("Save Image"), "Bild speichern");
  // The "orvanta" catalog knows "Orvanta" but not "Orvanta (de_DE)", so the second lookup hands
  // the title back unchanged.
  EXPECT_EQ(TranslateText(title), title);
  // A named domain is searched alone: the entry in "orvanta", now the default domain, is not used
  // for "default".
  EXPECT_EQ(TranslateTextInDomain("default", "Save Image"), "Save Image");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(diagnostics.empty());
}

// An installed program (bin/orvanta) finds the catalogs installed under share/locale; a
// catalog beside the program wins over them.
TEST_F(TranslatorTest, InstalledCatalogsAreFoundAfterTheFolderBesideTheProgram) {
  // The program sits one level down, so that share/locale is found beside its folder; the
  // fixture's Start would use the temporary folder itself.
  const fs::path bin = dir.path / "bin";
  const fs::path installed = dir.path / "share" / "locale";
  MsgfmtText(Po({{"Save Image", "Bild speichern"}}), installed / "de_DE/LC_MESSAGES/orvanta.mo");
  MsgfmtText(Po({{"Orvanta", "Orvanta (installiert)"}}), installed / "de/LC_MESSAGES/default.mo");
  MsgfmtText(Po({{"Orvanta", "Orvanta (daneben)"}}), CatalogPath(bin, "de", "default"));
  TTranslatorConfig config;
  config.ExecutableFolder = bin.string();
  config.Lang = "de_DE.UTF-8";
  config.Diagnostic = [this](const std::string& line) { diagnostics.push_back(line); };
  Translator().Start(std::move(config));
  EXPECT_EQ(Translator().CatalogFolders(),
            (std::vector<std::string>{(bin / "locale").string(), installed.string()}));
  // No "orvanta" catalog lies beside the program, so the search goes on to the installed folder
  // for this domain.
  EXPECT_EQ(TranslateTextInDomain("orvanta", "Save Image"), "Bild speichern");
  EXPECT_EQ(TranslateText("Orvanta"), "Orvanta (daneben)");
  EXPECT_TRUE(diagnostics.empty());
}

// The temporary folder stays empty, and missing catalogs are no error: texts come back unchanged
// and neither list gets an entry.
TEST_F(TranslatorTest, NoLocaleFolderTranslatesNothingSilently) {
  Start("de_DE.UTF-8");
  EXPECT_EQ(TranslateText("Orvanta"), "Orvanta");
  SetDefaultDomain("orvanta");
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  EXPECT_EQ(ResStr("Stream write error"), "Stream write error");
  EXPECT_TRUE(messages.empty());
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(TranslatorTest, NonUtf8CatalogSwitchesOnlyItsDomainOffAfterOneMessage) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "d"
  // of "dt" would be one.
  MsgfmtText(Po({{"Save Image",
                  "Bild l\xe4"
                  "dt"}},
                "ISO-8859-1"),
             CatalogPath(dir.path, "de", "default"));
  MsgfmtText(Po({{"Save Image", "Bild speichern"}}), CatalogPath(dir.path, "de", "orvanta"));
  Start("de_DE.UTF-8");
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  EXPECT_EQ(TranslateTextInDomain("default", "Width:"), "Width:");
  // Three lookups, one of them with another text, still give a single message.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Localization problem|The translation for the language code de_DE (in " +
                             CatalogPath(dir.path, "de", "default").string() +
                             ") does not have charset=utf-8 in its Content-Type. Translations are "
                             "turned off.");
  EXPECT_EQ(TranslateTextInDomain("orvanta", "Save Image"), "Bild speichern");
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(TranslatorTest, ReadsBigEndianCatalogsAndDottedDomains) {
  // The byte order of a .mo file shows in its magic number, and the reader must swap the numbers
  // when it differs from the machine's.
  MsgfmtText(Po({{"Save Image", "Bild speichern"}}), CatalogPath(dir.path, "de", "orvanta"),
             {"--endianness=big"});
  MsgfmtText(Po({{"Save Image", "Speichern (x.y)"}}), CatalogPath(dir.path, "de", "x.y"));
  Start("de");
  EXPECT_EQ(TranslateTextInDomain("orvanta", "Save Image"), "Bild speichern");
  EXPECT_EQ(TranslateTextInDomain("x.y", "Save Image"), "Speichern (x.y)");
  // The dot belongs to the domain name; "x" must not pick up the catalog of "x.y".
  EXPECT_EQ(TranslateTextInDomain("x", "Save Image"), "Save Image");
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(TranslatorTest, ResourceTextsTryTheirDomainsInOrder) {
  MsgfmtText(Po({{"Stream write error", "Schreibfehler (default)"},
                 {"Same in default", "Same in default"}}),
             CatalogPath(dir.path, "de", "default"));
  MsgfmtText(Po({{"Stream write error", "Schreibfehler (orvanta)"},
                 {"Only in program", "Nur im Programm"},
                 {"Same in default", "Anders im Programm"}}),
             CatalogPath(dir.path, "de", "orvanta"));
  Start("de_DE");
  EXPECT_EQ(ResStr("Only in program"), "Only in program");  // not listed yet
  AddResourceStringDomain("orvanta");
  AddResourceStringDomain("orvanta");
  AddResourceStringDomain("default");
  // "default" is listed from the start and stays first; adding a listed domain again changes
  // neither count nor order.
  EXPECT_EQ(Translator().ResourceStringDomains(), (std::vector<std::string>{"default", "orvanta"}));
  EXPECT_EQ(ResStr("Stream write error"), "Schreibfehler (default)");
  EXPECT_EQ(ResStr("Only in program"), "Nur im Programm");
  // A translation equal to its text counts as none, so the search passes "default" and takes the
  // entry from "orvanta".
  EXPECT_EQ(ResStr("Same in default"), "Anders im Programm");  // the first that differs
  EXPECT_EQ(ResStr("Nowhere"), "Nowhere");
  EXPECT_EQ(ResStr(""), "");
  // A restart forgets the added domain.
  Start("de_DE");
  EXPECT_EQ(Translator().ResourceStringDomains(), std::vector<std::string>{"default"});
}

// Every broken fixture placed as a catalog: not used, one line naming file and defect.
TEST_F(TranslatorTest, BrokenCatalogsAreReportedAndNotUsed) {
  for (const auto& [file, defect] : kBrokenFixtures) {
    SCOPED_TRACE(file);
    const fs::path path = CatalogPath(dir.path, "de", "default");
    fs::create_directories(path.parent_path());
    fs::copy_file(kFixtures / file, path, fs::copy_options::overwrite_existing);
    // Restarting keeps the lines of the previous fixture, so they are dropped here to make the
    // count of one hold for each round.
    diagnostics.clear();
    Start("de_DE");
    EXPECT_EQ(TranslateText("Save Image"), "Save Image");
    EXPECT_EQ(TranslateText("Width:"), "Width:");
    // Two lookups, one line: the defect is not reported again for the second text. ASSERT also
    // leaves the test before an empty list is indexed.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0],
              "Translation catalog \"" + path.string() + "\" is not used: " + defect);
    EXPECT_TRUE(messages.empty());
  }

  // A folder where the catalog should be.
  fs::remove(CatalogPath(dir.path, "de", "default"));
  // The last fixture's file is removed first, since a directory cannot be created where a file of
  // that name exists.
  fs::create_directories(CatalogPath(dir.path, "de", "default"));
  diagnostics.clear();
  Start("de_DE");
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_NE(diagnostics[0].find("is not used: not a regular file"), std::string::npos);
}

TEST_F(TranslatorTest, InvalidUtf8EntryIsSkippedTheRestUsed) {
  const fs::path path = CatalogPath(dir.path, "de", "default");
  fs::create_directories(path.parent_path());
  fs::copy_file(kFixtures / "invalid-utf8.mo", path);
  Start("de_DE");
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  // Unlike a wrong charset or a broken file, a bad entry costs only itself; its neighbour is still
  // translated.
  EXPECT_EQ(TranslateText("Width:"), "Breite:");
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0], "Translation catalog \"" + path.string() +
                                "\": 1 entries that are not valid UTF-8 are ignored");
  EXPECT_TRUE(messages.empty());
}

// A language code or domain that would lead out of the catalog folder finds nothing.
TEST_F(TranslatorTest, NamesThatLeaveTheCatalogFolderFindNothing) {
  // With an empty language code the path locale/<code>/LC_MESSAGES would collapse to this place.
  MsgfmtText(Po({{"Save Image", "escaped"}}), dir.path / "locale" / "LC_MESSAGES" / "default.mo");
  // Counted from locale/de/LC_MESSAGES, three steps up lead to the temporary folder, where
  // "../../../default" would name this file.
  MsgfmtText(Po({{"Save Image", "escaped"}}), dir.path / "default.mo");
  Start(".UTF-8");  // an empty code
  EXPECT_EQ(TranslateText("Save Image"), "Save Image");
  Start("de");
  EXPECT_EQ(TranslateTextInDomain("../../../default", "Save Image"), "Save Image");
}

TEST_F(TranslatorTest, RecordsIgnoredPropertiesOnce) {
  Start("C");
  TP_GlobalIgnoreClassProperty("TWebBrowser", "StatusText");
  TP_GlobalIgnoreClassProperty("TWebBrowser", "StatusText");
  EXPECT_EQ(Translator().IgnoredClassProperties(),
            (std::vector<std::pair<std::string, std::string>>{{"TWebBrowser", "StatusText"}}));
  // Starting puts the default domain back, even if an earlier test in the same process had set
  // "orvanta".
  EXPECT_EQ(Translator().DefaultDomain(), "default");
}
