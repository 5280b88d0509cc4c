#include "startup.h"

#include <QGuiApplication>

#include "i18n/translate_component.h"
#include "i18n/translator.h"

namespace orv {

void InitializeApplication() {
  StartTranslation();
  QGuiApplication::setApplicationDisplayName(QString::fromStdString(TranslateText("Orvanta")));
}

}  // namespace orv
