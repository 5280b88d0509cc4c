#include "startup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QSvgRenderer>
#include <QTranslator>

#include "i18n/translate_component.h"
#include "i18n/translator.h"

namespace orv {

namespace {

// Qt's own texts (the file dialog's "Look in", "Save", "Cancel"...) in the language the
// program's catalogs use. Debian ships them in qt6-translations-l10n; without them Qt's
// texts stay English.
void LoadQtTranslations() {
  static QPointer<QTranslator> loaded;
  if (loaded) {
    QCoreApplication::removeTranslator(loaded);
    delete loaded;
  }
  const std::string code = Translator().LanguageCode();
  if (code.empty() || code == "C") return;
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (translator->load(QLocale(QString::fromStdString(code)), QStringLiteral("qt"),
                       QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(translator);
    loaded = translator;
  } else {
    delete translator;
  }
}

// The icon drawn from its SVG at the sizes window managers and task bars ask for.
QIcon ProgramIcon() {
  QSvgRenderer svg(QStringLiteral(":/orvanta/orvanta.svg"));
  QIcon icon;
  if (!svg.isValid()) return icon;
  for (int side : {16, 24, 32, 48, 64, 128, 256}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

void InitializeApplication() {
  StartTranslation();
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(TranslateText("Orvanta")));
  LoadQtTranslations();
  static const QIcon icon = ProgramIcon();
  QApplication::setWindowIcon(icon);
  // Lets the desktop match the windows with the installed menu entry (and its icon).
  QGuiApplication::setDesktopFileName(QStringLiteral("org.orvanta.Orvanta"));
}

}  // namespace orv
