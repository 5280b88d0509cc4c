#include <QApplication>
#include <QMessageBox>

#include "app/main_form.h"
#include "common/guard.h"
#include "i18n/translate_component.h"
#include "i18n/translator.h"
#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  orv::StartTranslation();
  QApplication::setApplicationDisplayName(QString::fromStdString(orv::TranslateText("Orvanta")));
  orv::SetErrorReporter([](const std::string& text) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), QString::fromStdString(text));
  });
  orv::TMainForm form;
  form.show();
  return app.exec();
}
