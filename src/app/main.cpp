#include <QApplication>
#include <QMessageBox>

#include "app/main_form.h"
#include "app/startup.h"
#include "common/guard.h"
#include "common/memory.h"
#include "mapview/web_browser.h"

int main(int argc, char** argv) {
  orv::KeepLargeBlocksForReuse();
  orv::TWebBrowser::PrepareEnvironment();
  QApplication app(argc, argv);
  orv::InitializeApplication();
  orv::SetErrorReporter([](const std::string& text) {
    QMessageBox::critical(nullptr, QApplication::applicationDisplayName(),
                          QString::fromStdString(text));
  });
  orv::TMainForm form;
  form.show();
  return app.exec();
}
