// The window in another language: catalogs made by the real msgfmt beside the window's
// executable path, the layer started for German, then the real window built and driven.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QProcess>
#include <QRadioButton>
#include <QSlider>
#include <QStandardPaths>
#include <QTimer>

#include "app/save_dialog.h"
#include "app/save_options_dialog.h"
#include "app/status_bar.h"
#include "app_fixture.h"
#include "common/limits.h"
#include "i18n/translator.h"

using namespace orv;
using namespace orv::test;

namespace {

QString MsgfmtProgram() {
#ifdef ORV_MSGFMT
  return QStringLiteral(ORV_MSGFMT);
#else
  const QString found = QStandardPaths::findExecutable(QStringLiteral("msgfmt"));
  return found.isEmpty() ? QStringLiteral("/usr/bin/msgfmt") : found;
#endif
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// A catalog from pairs of C-escaped ids and translations, compiled by msgfmt into
// <folder>/locale/<code>/LC_MESSAGES/<domain>.mo.
void MakeCatalog(const QString& folder, const std::string& code, const std::string& domain,
                 const Entries& entries, const std::string& charset = "UTF-8") {
  const QString dir = folder + "/locale/" + QString::fromStdString(code) + "/LC_MESSAGES";
  ASSERT_TRUE(QDir().mkpath(dir));
  const QString po = dir + "/" + QString::fromStdString(domain) + ".po";
  {
    std::ofstream out(po.toStdString(), std::ios::binary);
    out << "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=" << charset
        << "\\n\"\n\n";
    for (const auto& [id, text] : entries)
      out << "msgid \"" << id << "\"\nmsgstr \"" << text << "\"\n\n";
  }
  const QString mo = dir + "/" + QString::fromStdString(domain) + ".mo";
  ASSERT_EQ(QProcess::execute(MsgfmtProgram(), {"-o", mo, po}), 0)
      << "msgfmt failed for " << po.toStdString();
}

const char* const kFilter =
    "Portable Network Graphics (*.png)|*.png|JPEG High Quality (*.jpg)|*.jpg|"
    "JPEG Middle Quality (*.jpg)|*.jpg|JPEG Low Quality (*.jpg)|*.jpg|Bitmaps (*.bmp)|*.bmp";
const char* const kFilterDe =
    "PNG-Grafik (*.png)|*.png|JPEG hoch (*.jpg)|*.jpg|JPEG mittel (*.jpg)|*.jpg|"
    "JPEG niedrig (*.jpg)|*.jpg|Bitmap (*.bmp)|*.bmp";

// The program's domain: every window text, the title as the "default" domain gives it
// and as it is without that catalog, a control name and a stage text of the browser
// (both must stay as they are), and two messages.
Entries ProgramCatalog() {
  return {{"MainForm", "Hauptfenster"},
          {"Image Setting", "Bildeinstellung"},
          {"Map Setting", "Karteneinstellung"},
          {"Map Select", "Kartenwahl"},
          {"Action", "Aktion"},
          {"Bird See", "Übersicht"},
          {"Save Image", "Bild speichern"},
          {"Go! POI", "Los! Ort"},
          {"Description:", "Bezeichnung:"},
          {"Width:", "Breite:"},
          {"Height:", "Höhe:"},
          {"POI or Lat/Lon", "Ort oder Breite/Länge"},
          {"Zoom Level", "Zoomstufe"},
          {"Select Locale China Ditu or Global Maps", "Kartendienst wählen"},
          {"China", "China (Ditu)"},
          {"Global", "Weltweit"},
          {"Normal(2048*1024)", "Standard(2048*1024)"},
          {kFilter, kFilterDe},
          {"Tahoma", "DejaVu Sans"},
          {"Orvanta DE", "Orvanta Kartenbild"},
          {"Orvanta", "Orvanta Programm"},
          {"btnGo", "falsch: Namen bleiben"},
          {"Done", "Fertig"},
          {"Cannot create file \\\"%s\\\". %s", "falsch: default kommt zuerst"},
          {"A map page of %d x %d pixels is too large: %s", "Kartenseite %d x %d zu groß (%s)"},
          {"at most %d device pixels on a side and %s device pixels in all (such as %d x %d) can "
           "be captured",
           "höchstens %d je Seite, %s insgesamt, etwa %d x %d"},
          {"; the command line (orvanta capture) draws pages of up to %d x %d pixels in bands",
           "; Befehlszeile bis %d x %d"}};
}

Entries DefaultCatalog() {
  return {{"Orvanta", "Orvanta DE"},
          {"Cannot create file \\\"%s\\\". %s", "Datei „%s“ kann nicht erstellt werden. %s"}};
}

// The start-up of the program in German with the window's folder as the executable's:
// the layer starts, then the title is looked up, as the program's start-up does.
struct GermanApp {
  App app;
  std::vector<std::string> messages;  // "Localization problem" boxes

  GermanApp() {
    TTranslatorConfig config;
    config.ExecutableFolder = app.dir.path().toStdString();
    config.Lang = "de_DE.UTF-8";
    config.ShowMessage = [this](const std::string& caption, const std::string& text) {
      messages.push_back(caption + ": " + text);
    };
    Translator().Start(std::move(config));
  }
  void SetTitle() {
    QGuiApplication::setApplicationDisplayName(QString::fromStdString(TranslateText("Orvanta")));
  }
  ~GermanApp() {
    app.Close();
    InitializeApplication();  // the layer and title as every other test starts with them
  }
};

// Answers the save dialog once it is open with a typed name in `folder`; the file types
// the dialog listed go to `types`.
void AnswerSaveDialog(TMainForm& f, const QString& folder, const QString& typedName,
                      QStringList* types) {
  auto* poll = new QTimer(&f);
  QObject::connect(poll, &QTimer::timeout, poll, [&f, poll, folder, typedName, types] {
    QFileDialog* dialog = f.dlgSavePicture->OpenDialog();
    if (!dialog || !dialog->isVisible()) return;
    poll->deleteLater();
    if (auto* combo = dialog->findChild<QComboBox*>("fileTypeCombo"))
      for (int i = 0; i < combo->count(); ++i) types->push_back(combo->itemText(i));
    dialog->setDirectory(folder);
    if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(typedName);
    QMetaObject::invokeMethod(dialog, "accept");
  });
  poll->start(20);
}

}  // namespace

TEST(WindowTranslation, EveryWindowTextComesFromTheCatalog) {
  GermanApp de;
  // Only the short code's folder: de_DE is tried first, then de.
  MakeCatalog(de.app.dir.path(), "de", "default", DefaultCatalog());
  MakeCatalog(de.app.dir.path(), "de", "orvanta", ProgramCatalog());
  de.SetTitle();
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Orvanta DE");  // looked up in "default"

  TMainForm& f = de.app.Start();
  EXPECT_EQ(Translator().LanguageCode(), "de_DE");
  EXPECT_EQ(Translator().DefaultDomain(), "orvanta");
  EXPECT_EQ(Translator().ResourceStringDomains(), (std::vector<std::string>{"default", "orvanta"}));

  // The title a second time, now in the program's domain; the designed caption gives way.
  EXPECT_EQ(f.windowTitle(), "Orvanta Kartenbild");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), f.windowTitle());

  const std::pair<QString, const char*> texts[] = {
      {f.grpImage->title(), "Bildeinstellung"},
      {f.grpMaps->title(), "Karteneinstellung"},
      {f.rgMapLocale->title(), "Kartenwahl"},
      {f.grpAction->title(), "Aktion"},
      {f.grpBirdSee->title(), "Übersicht"},
      {f.btnSaveImage->text(), "Bild speichern"},
      {f.btnGo->text(), "Los! Ort"},
      {f.edImageSizeName.Label->text(), "Bezeichnung:"},
      {f.edImageSizeWidth.Label->text(), "Breite:"},
      {f.edImageSizeHeight.Label->text(), "Höhe:"},
      {f.cbbPOI->toolTip(), "Ort oder Breite/Länge"},
      {f.trackbarMapZoomLevel->toolTip(), "Zoomstufe"},
      {f.rgMapLocale->toolTip(), "Kartendienst wählen"},
      {f.rgMapLocaleItems->button(0)->text(), "China (Ditu)"},
      {f.rgMapLocaleItems->button(1)->text(), "Weltweit"},
      {f.cbbImageSize->itemText(7), "Standard(2048*1024)"},
      {f.cbbImageSize->itemText(1), "VGA(640*480)"},  // not in the catalog
      {f.dlgSavePicture->Filter(), kFilterDe},
      {f.font().family(), "DejaVu Sans"},
  };
  for (const auto& [shown, expected] : texts) EXPECT_EQ(shown, QString::fromUtf8(expected));
  EXPECT_EQ(f.cbbImageSize->count(), 11);
  EXPECT_EQ(f.btnGo->objectName(), "btnGo");
  EXPECT_TRUE(de.messages.empty());
  EXPECT_TRUE(de.app.errors.empty());

  // The translated preset is still a size the box understands.
  de.app.ChooseSize("Standard(2048*1024)");
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "Standard");
  EXPECT_EQ(f.wb->size(), QSize(2048, 1024));
}

TEST(WindowTranslation, SettingsTextsAndTheBrowserStatusStayAsTheyAre) {
  GermanApp de;
  MakeCatalog(de.app.dir.path(), "de", "orvanta", ProgramCatalog());
  de.SetTitle();
  de.app.WriteSettings(
      "[POI_History]\nPOI0=Global\nPOI1=Action\n[Image_Size]\nSize0=Normal(2048*1024)\n"
      "[LastInfo]\nPOI=Global\nImageSize=Normal(2048*1024)\nSizeName=Normal\n");
  TMainForm& f = de.app.Start();

  EXPECT_EQ(f.cbbPOI->Items(), (QStringList{"Global", "Action"}));
  EXPECT_EQ(f.cbbPOI->Text(), "Global");
  EXPECT_EQ(f.rgMapLocaleItems->button(1)->text(),
            "Weltweit");  // the same id in the layout is translated
  // The stored English preset is a different text from the translated one, so it follows the
  // presets.
  EXPECT_EQ(f.cbbImageSize->count(), 12);
  EXPECT_EQ(f.cbbImageSize->itemText(7), "Standard(2048*1024)");
  EXPECT_EQ(f.cbbImageSize->itemText(11), "Normal(2048*1024)");
  EXPECT_EQ(f.cbbImageSize->Text(), "Normal(2048*1024)");
  EXPECT_EQ(f.edImageSizeName.Edit->text(), "Normal");
  // No catalog for "default": the title reaches the program's domain unchanged.
  EXPECT_EQ(f.windowTitle(), "Orvanta Programm");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), f.windowTitle());

  // The browser's status text is excluded from window translation and shown as the
  // browser gives it, though the catalog has an entry for it.
  const auto ignored = Translator().IgnoredClassProperties();
  EXPECT_NE(std::find(ignored.begin(), ignored.end(),
                      std::pair<std::string, std::string>{"TWebBrowser", "StatusText"}),
            ignored.end());
  EXPECT_FALSE(de.app.Go().isEmpty());
  EXPECT_EQ(f.wb->StatusText(), "Done");
  EXPECT_EQ(f.statubarWeb->Panel(0).Text, "Done");
  EXPECT_TRUE(de.app.errors.empty());

  // Closing writes the lists back as they are shown, untranslated entries included.
  de.app.Close();
  const std::string ini = de.app.ReadSettings();
  EXPECT_NE(ini.find("POI0=Global\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Size7=Standard(2048*1024)\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("Size11=Normal(2048*1024)\n"), std::string::npos) << ini;
}

TEST(WindowTranslation, NoLocaleFolderGivesTheBuiltInTextsSilently) {
  GermanApp de;
  de.SetTitle();
  TMainForm& f = de.app.Start();
  EXPECT_FALSE(QDir(de.app.dir.filePath("locale")).exists());
  EXPECT_EQ(f.windowTitle(), "Orvanta");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), "Orvanta");
  EXPECT_EQ(f.grpImage->title(), "Image Setting");
  EXPECT_EQ(f.btnGo->text(), "Go! POI");
  EXPECT_EQ(f.rgMapLocaleItems->button(1)->text(), "Global");
  EXPECT_EQ(f.cbbImageSize->itemText(7), "Normal(2048*1024)");
  EXPECT_EQ(f.dlgSavePicture->Filter(), kFilter);
  EXPECT_EQ(f.font().family(), "Tahoma");
  EXPECT_TRUE(de.messages.empty());
  EXPECT_TRUE(de.app.errors.empty());
}

TEST(WindowTranslation, AProgramDomainWithoutUtf8LeavesTheWindowInEnglishAfterOneMessage) {
  GermanApp de;
  MakeCatalog(de.app.dir.path(), "de", "default", DefaultCatalog());
  MakeCatalog(de.app.dir.path(), "de", "orvanta", {{"Go! POI", "Los! Ort"}}, "ISO-8859-1");
  de.SetTitle();
  TMainForm& f = de.app.Start();
  EXPECT_EQ(f.btnGo->text(), "Go! POI");
  EXPECT_EQ(f.windowTitle(), "Orvanta DE");  // the "default" domain is unaffected
  ASSERT_EQ(de.messages.size(), 1u);
  const std::string file = de.app.dir.filePath("locale/de/LC_MESSAGES/orvanta.mo").toStdString();
  EXPECT_EQ(de.messages[0],
            "Localization problem: The translation for the language code de_DE (in " + file +
                ") does not have charset=utf-8 in its Content-Type. Translations are turned off.");
}

TEST(WindowTranslation, ErrorMessagesPassThroughTheResourceDomainsInOrder) {
  GermanApp de;
  MakeCatalog(de.app.dir.path(), "de", "default", DefaultCatalog());
  MakeCatalog(de.app.dir.path(), "de", "orvanta", ProgramCatalog());
  de.SetTitle();
  TMainForm& f = de.app.Start();

  // Found in "default" first, though the program's domain has its own entry.
  QStringList types;
  AnswerSaveDialog(f, de.app.dir.path(), "kein-ordner/karte", &types);
  QTest::mouseClick(f.btnSaveImage, Qt::LeftButton);
  // The file is written off the window's thread; its error comes when the write ends.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !de.app.errors.empty(); }, 20000));
  EXPECT_EQ(types, (QStringList{"PNG-Grafik (*.png)", "JPEG hoch (*.jpg)", "JPEG mittel (*.jpg)",
                                "JPEG niedrig (*.jpg)", "Bitmap (*.bmp)"}));
  ASSERT_EQ(de.app.errors.size(), 1u);
  const std::string prefix = "Datei „" +
                             de.app.dir.filePath("kein-ordner/karte.png").toStdString() +
                             "“ kann nicht erstellt werden. ";
  EXPECT_EQ(de.app.errors[0].substr(0, prefix.size()), prefix) << de.app.errors[0];
  EXPECT_GT(de.app.errors[0].size(), prefix.size() + 1);  // the system's reason follows
  EXPECT_EQ(QDir(de.app.dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});

  // Only in the program's domain: found there, placeholders filled in the catalog's text.
  f.edImageSizeWidth.Edit->setText("100000");
  ASSERT_EQ(de.app.errors.size(), 2u);
  // No full stop is added after a closing parenthesis.
  const std::string square = std::to_string(kMaxPictureSquare);
  EXPECT_EQ(de.app.errors[1],
            "Kartenseite 100000 x 480 zu groß (höchstens " + std::to_string(kMaxPictureSide) +
                " je Seite, " + std::to_string(kMaxPicturePixels) + " insgesamt, etwa " + square +
                " x " + square + "; Befehlszeile bis " + std::to_string(kMaxBandedWidth) + " x " +
                std::to_string(kMaxBandedWidth) + ")");
}

// The German catalog shipped for people to try: it compiles with msgfmt's checks, leaves
// no window text in English, and its button texts fit their fixed-width buttons.
TEST(WindowTranslation, ShippedGermanCatalogCoversTheWindow) {
#ifdef ORV_DOCS_LOCALE
  const QString po = QStringLiteral(ORV_DOCS_LOCALE "/de.po");
#else
  const QString po =
      QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath("../../docs/locale/de.po");
#endif
  ASSERT_TRUE(QFileInfo::exists(po)) << po.toStdString();
  GermanApp de;
  const QString dir = de.app.dir.filePath("locale/de/LC_MESSAGES");
  ASSERT_TRUE(QDir().mkpath(dir));
  for (const char* domain : {"default", "orvanta"})
    ASSERT_EQ(QProcess::execute(MsgfmtProgram(), {"-c", "-o", dir + "/" + domain + ".mo", po}), 0);
  de.SetTitle();
  TMainForm& f = de.app.Start();

  EXPECT_NE(f.windowTitle(), "Orvanta");
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), f.windowTitle());
  const std::pair<QString, const char*> texts[] = {
      {f.grpImage->title(), "Image Setting"},
      {f.grpMaps->title(), "Map Setting"},
      {f.rgMapLocale->title(), "Map Select"},
      {f.grpAction->title(), "Action"},
      {f.grpBirdSee->title(), "Bird See"},
      {f.btnSaveImage->text(), "Save Image"},
      {f.btnGo->text(), "Go! POI"},
      {f.edImageSizeName.Label->text(), "Description:"},
      {f.edImageSizeWidth.Label->text(), "Width:"},
      {f.edImageSizeHeight.Label->text(), "Height:"},
      {f.cbbPOI->toolTip(), "POI or Lat/Lon"},
      {f.trackbarMapZoomLevel->toolTip(), "Zoom Level"},
      {f.rgMapLocale->toolTip(), "Select Locale China Ditu or Global Maps"},
      {f.rgMapLocaleItems->button(1)->text(), "Global"},
      {f.dlgSavePicture->Filter(), kFilter},
      {f.btnSaveOptions->text(), "&Options..."},
      {f.dlgSaveOptions->windowTitle(), "Save Options"},
      {f.dlgSaveOptions->chkWorldFile->text(), "Write a world file"},
      {f.dlgSaveOptions->chkGeoTiff->text(), "Also save a GeoTIFF"},
      {f.dlgSaveOptions->lblArea->text(), "Area:"},
  };
  for (const auto& [shown, english] : texts) EXPECT_NE(shown, QString::fromUtf8(english));
  // Five file types still, in the same order, so that the type index keeps its meaning.
  const QStringList filter = f.dlgSavePicture->Filter().split('|');
  EXPECT_EQ(filter.size(), 10);
  EXPECT_EQ(filter.mid(1, 1) + filter.mid(9, 1), (QStringList{"*.png", "*.bmp"}));
  // A push button's size hint has a floor wider than these buttons: measure the text.
  for (QPushButton* button : {f.btnGo, f.btnSaveImage})
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 12, button->width())
        << button->text().toStdString();
  EXPECT_LE(
      f.btnSaveOptions->fontMetrics().horizontalAdvance(f.btnSaveOptions->text().remove('&')) + 4,
      f.btnSaveOptions->width())
      << f.btnSaveOptions->text().toStdString();
  for (QAbstractButton* radio : f.rgMapLocaleItems->buttons())
    EXPECT_LE(radio->sizeHint().width(), radio->width()) << radio->text().toStdString();
  EXPECT_TRUE(de.messages.empty());
  EXPECT_TRUE(de.app.errors.empty());
}
