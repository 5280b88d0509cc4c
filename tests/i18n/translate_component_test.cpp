/*
 * Compiles a small German catalog, starts the process-wide translator on it, and checks what
 * orv::TranslateComponent does to a Qt window tree. The default domain and the ignored class
 * property are set before the first call, because that call relies on both. The expectations then
 * cover changed texts, texts that must stay, fonts, and repeated calls.
 */
#include "i18n/translate_component.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/errors.h"
#include "i18n/translator.h"
#include "i18n_test_util.h"

using namespace orvtest;

// Stand-ins for the program's save dialog and browser classes; the browser lives in a
// namespace, as a class may in the program.
class TSaveDialogStandIn : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
 public:
  using QObject::QObject;
  QString Filter() const { return FFilter; }
  void SetFilter(const QString& f) { FFilter = f; }

 private:
  QString FFilter;
};

namespace mapview {
class TWebBrowser : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString StatusText READ StatusText WRITE SetStatusText)
 public:
  using QWidget::QWidget;
  QString StatusText() const { return FStatusText; }
  void SetStatusText(const QString& s) { FStatusText = s; }

 private:
  QString FStatusText;
};
// Adds no property of its own, but Q_OBJECT gives it its own class name, so a rule for
// "TWebBrowser" reaches it only through its base class, and only with the namespace disregarded.
class TDerivedBrowser : public TWebBrowser {
  Q_OBJECT
 public:
  using TWebBrowser::TWebBrowser;
};
}  // namespace mapview

namespace {
// QApplication keeps references to argc and argv, so they are static; the first call creates the
// one instance that widgets need.
QApplication& App() {
  static int argc = 1;
  static char name[] = "i18n_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}
}  // namespace

TEST(TranslateComponent, TranslatesTheWindowTreeOnce) {
  App();
  TempDir dir;
  const std::string filter = "PNG Image (*.png)|*.png|JPEG Image (*.jpg)|*.jpg";
  // Stored under "de" although the language is de_DE, so each hit also relies on the fallback to
  // the language alone. The "btnSave" entry would show up if object names were translated.
  MsgfmtText(Po({{"MainForm", "Hauptfenster"},
                 {"Image Setting", "Bildeinstellung"},
                 {"Width:", "Breite:"},
                 {"Save Image", "Bild speichern"},
                 {"Zoom Level", "Zoomstufe"},
                 {"Global", "Weltweit"},
                 {"VGA(640*480)", "VGA (640*480)"},
                 {"QVGA(320*240)", "QVGA (320*240)"},
                 {"Tahoma", "DejaVu Sans"},
                 {"Loading", "Lädt"},
                 {"btnSave", "not a name"},
                 {filter, "PNG-Bild (*.png)|*.png|JPEG-Bild (*.jpg)|*.jpg"}}),
             CatalogPath(dir.path, "de", "orvanta"));
  orv::TTranslatorConfig config;
  config.ExecutableFolder = dir.path.string();
  config.Lang = "de_DE.UTF-8";
  orv::Translator().Start(config);
  orv::SetDefaultDomain("orvanta");
  orv::TP_GlobalIgnoreClassProperty("TWebBrowser", "StatusText");

  QWidget window;
  window.setWindowTitle("MainForm");
  window.setFont(QFont("Tahoma"));
  auto* layout = new QVBoxLayout(&window);
  auto* group = new QGroupBox("Image Setting", &window);
  auto* label = new QLabel("Width:", group);
  auto* button = new QPushButton("Save Image", group);
  button->setObjectName("btnSave");
  button->setToolTip("Zoom Level");
  // An explicitly set family is not inherited from the window, so the button's font must be
  // replaced on the button itself, with size 11 kept.
  button->setFont(QFont("Tahoma", 11));  // a control with its own font object
  auto* radio = new QRadioButton("Global", group);
  auto* combo = new QComboBox(group);
  combo->addItems({"VGA(640*480)", "", "Custom", "QVGA(320*240)"});
  // A plain QObject child, not a widget: the walk must reach those too.
  auto* dialog = new TSaveDialogStandIn(&window);
  dialog->SetFilter(QString::fromStdString(filter));
  auto* browser = new mapview::TDerivedBrowser(group);
  browser->SetStatusText("Loading");
  browser->setToolTip("Zoom Level");
  layout->addWidget(group);

  orv::TranslateComponent(&window, "");

  EXPECT_EQ(window.windowTitle(), "Hauptfenster");
  EXPECT_EQ(group->title(), "Bildeinstellung");
  EXPECT_EQ(label->text(), "Breite:");
  EXPECT_EQ(button->text(), "Bild speichern");
  EXPECT_EQ(button->toolTip(), "Zoomstufe");
  EXPECT_EQ(button->objectName(), "btnSave");
  EXPECT_EQ(radio->text(), "Weltweit");
  EXPECT_EQ(combo->itemText(0), "VGA (640*480)");
  // In gettext catalogs the empty msgid holds the header, so looking up an empty item could put
  // header text into the list.
  EXPECT_EQ(combo->itemText(1), "");
  EXPECT_EQ(combo->itemText(2), "Custom");
  EXPECT_EQ(combo->itemText(3), "QVGA (320*240)");
  EXPECT_EQ(combo->currentText(), "VGA (640*480)");
  EXPECT_EQ(dialog->Filter(), "PNG-Bild (*.png)|*.png|JPEG-Bild (*.jpg)|*.jpg");
  EXPECT_EQ(browser->StatusText(), "Loading");  // excluded on the class and descendants
  EXPECT_EQ(browser->toolTip(), "Zoomstufe");   // its other texts are not
  EXPECT_EQ(window.font().family(), "DejaVu Sans");
  EXPECT_EQ(button->font().family(), "DejaVu Sans");
  EXPECT_EQ(button->font().pointSize(), 11);
  EXPECT_EQ(label->font().family(), "DejaVu Sans");

  // Translated once: texts put back later stay as they are.
  button->setText("Save Image");
  // The catalog still has an entry for this text, so a second pass, with either domain argument,
  // would turn it into "Bild speichern".
  orv::TranslateComponent(&window, "");
  orv::TranslateComponent(&window, "orvanta");
  EXPECT_EQ(button->text(), "Save Image");

  // An explicit domain; a domain without catalog changes nothing.
  QLabel other("Width:");
  // Only "orvanta" was compiled above, so "default" has nothing to offer.
  orv::TranslateComponent(&other, "default");
  EXPECT_EQ(other.text(), "Width:");
  QLabel third("Width:");
  orv::TranslateComponent(&third, "orvanta");
  EXPECT_EQ(third.text(), "Breite:");
  orv::TranslateComponent(nullptr, "");
  // The resource text translator is process-wide and would otherwise stay set for tests that run
  // later.
  orv::SetResStrTranslator(nullptr);
}

#include "translate_component_test.moc"
